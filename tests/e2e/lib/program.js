'use strict';
// Starts the real glimmerfold binary on a free loopback port for one test and
// talks to its API the way the browser does. Every run gets a configuration
// folder of its own, so preferences and trusted certificates never touch the
// user's.
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.GF_BINARY || path.join(ROOT, 'build', 'glimmerfold');
const TESTEXT = process.env.GF_TESTEXT || path.join(path.dirname(BINARY), 'glimmerfold-testext');
const PRO = process.env.GF_PRO || path.join(path.dirname(BINARY), 'glimmerfold-pro');
const GEN = process.env.GF_GEN || path.join(path.dirname(BINARY), 'bench', 'inventory', 'gf-gen');
const SCANS = process.env.GF_E2E_SCANS || path.join(path.dirname(BINARY), 'e2e', 'scans');

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Waits until test() holds, polling; a ceiling for a loaded machine.
async function waitFor(test, what, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    const got = await test();
    if (got) return got;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The certificate a TLS server offers, as PEM and as the base64 SHA-256 of
// its public key (what Chromium's --ignore-certificate-errors-spki-list takes).
function peerCertificate(base) {
  const u = new URL(base);
  return new Promise((resolve, reject) => {
    const sock = tls.connect({ host: u.hostname, port: Number(u.port), rejectUnauthorized: false }, () => {
      const cert = sock.getPeerX509Certificate();
      sock.end();
      const key = cert.publicKey.export({ type: 'spki', format: 'der' });
      resolve({
        pem: cert.toString(),
        spki: crypto.createHash('sha256').update(key).digest('base64'),
        fingerprint: cert.fingerprint256,
      });
    });
    sock.on('error', reject);
  });
}

// One HTTPS request that trusts exactly the given certificate.
function tlsRequest(method, url, headers, body, ca) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca, agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({
        status: res.statusCode,
        headers: new Headers(Object.entries(res.headers).map(([k, v]) => [k, [].concat(v).join(', ')])),
        buf: Buffer.concat(parts),
      }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

class Program {
  constructor(config) {
    this.config = config || tempDir('gf-e2e-config-');
    this.ownConfig = !config;
    this.bin = tempDir('gf-e2e-bin-');
    this.launchFile = path.join(this.bin, 'launched');
  }

  // args: extra flags; launcher: true to let the program open its browser
  // through a stand-in xdg-open that writes the launch link to a file;
  // binary: another edition's program (PRO).
  static async start({ args = [], launcher = false, config, env = {}, binary = BINARY } = {}) {
    const p = new Program(config);
    const flags = ['-addr', '127.0.0.1:0', ...args];
    if (!launcher) flags.push('-no-browser');
    await p.run(binary, flags, env, 'Press Ctrl+C to quit.\n', 'the private link');
    const m = p.out.match(/(http:\/\/127\.0\.0\.1:\d+\/)#token=([A-Za-z0-9_-]{43})\n/);
    if (!m) throw new Error('no private link in: ' + p.out);
    p.base = m[1];
    p.token = m[2];
    p.link = p.base + '#token=' + p.token;
    return p;
  }

  // The test edition in network mode: served over TLS with a throwaway
  // certificate, signing in the accounts (name → {password, stamp,
  // disabled}) of a file that setAccounts rewrites while it runs.
  static async startNetwork({ accounts, args = [], env = {} } = {}) {
    const p = new Program();
    p.accountsFile = path.join(p.bin, 'accounts.json');
    p.setAccounts(accounts);
    const flags = ['-addr', '127.0.0.1:0', '-test-network', '-test-accounts', p.accountsFile, ...args];
    await p.run(TESTEXT, flags, env, 'Sign in with an account of this server.\n', 'the network address');
    const m = p.out.match(/ is serving at (https:\/\/127\.0\.0\.1:\d+)\n/);
    if (!m) throw new Error('no address in: ' + p.out);
    p.base = m[1] + '/';
    p.link = p.base;
    p.certificate = await peerCertificate(p.base);
    return p;
  }

  // Glimmerfold Pro's team server ("serve") on a free loopback port, with
  // its own configuration folder and the accounts (name → password) added
  // through its user command; the self-signed certificate it makes and the
  // fingerprint it printed.
  static async startTeam({ accounts = {}, env = {} } = {}) {
    const p = new Program();
    p.teamConfig = path.join(p.config, 'team.conf');
    fs.writeFileSync(p.teamConfig, 'listen = 127.0.0.1:0\nhosts = 127.0.0.1\nvsphere-servers = vc.example.com\n');
    for (const [name, password] of Object.entries(accounts)) p.user(['add', name], password);
    await p.run(PRO, ['serve', '--config', p.teamConfig], env, 'Sign in with an account of this server.\n',
      'the team server');
    const m = p.out.match(/ is serving at (https:\/\/127\.0\.0\.1:\d+)\n/);
    const f = p.out.match(/\nSHA-256 fingerprint ([0-9A-F:]{95})\n/);
    if (!m || !f) throw new Error('no address or fingerprint in: ' + p.out);
    p.base = m[1] + '/';
    p.link = p.base;
    p.fingerprint = f[1];
    p.certificate = await peerCertificate(p.base);
    return p;
  }

  // "glimmerfold-pro user ARGS..." on the team server's configuration, with
  // the new password (when there is one) on its standard input.
  user(args, password = '') {
    return execFileSync(PRO, ['user', '--config', this.teamConfig, ...args],
      { input: password && password + '\n', env: { ...process.env, XDG_CONFIG_HOME: this.config } }).toString();
  }

  async run(binary, flags, env, ready, what) {
    const xdg = path.join(this.bin, 'xdg-open');
    fs.writeFileSync(xdg, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$GF_LAUNCHED"\n', { mode: 0o755 });
    this.proc = spawn(binary, flags, {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: this.config,
        XDG_DATA_HOME: path.join(this.config, 'data'),
        PATH: this.bin + ':' + process.env.PATH,
        GF_LAUNCHED: this.launchFile,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.out = '';
    this.err = '';
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.proc.stdout.on('data', (d) => { this.out += d; });
    this.proc.stderr.on('data', (d) => { this.err += d; });
    let ended = false;
    this.exited.then(() => { ended = true; });
    await waitFor(() => {
      if (ended) throw new Error(path.basename(binary) + ' exited at start: ' + this.err);
      return this.out.includes(ready);
    }, what, 60000);
  }

  // Rewrites the accounts file whole, so the program, which reads it at every
  // check, never sees half of it.
  setAccounts(accounts) {
    const next = this.accountsFile + '.next';
    fs.writeFileSync(next, JSON.stringify(accounts));
    fs.renameSync(next, this.accountsFile);
  }

  // The "#boot=" launch link the program handed to its browser.
  async launchLink() {
    return waitFor(() => {
      if (!fs.existsSync(this.launchFile)) return null;
      const line = fs.readFileSync(this.launchFile, 'utf8').split('\n')[0];
      return /#boot=[A-Za-z0-9_-]{43}$/.test(line) ? line : null;
    }, 'the program to open its browser');
  }

  // One API request with the current token: { status, headers, body } with
  // the body parsed when it is JSON (unless raw).
  async api(method, route, body, { token = this.token, headers = {}, raw = false } = {}) {
    const h = { ...headers };
    if (token) h.Authorization = 'Bearer ' + token;
    let data = body;
    if (body !== undefined && !(body instanceof Uint8Array) && typeof body !== 'string') {
      data = JSON.stringify(body);
      h['Content-Type'] = 'application/json';
    }
    const url = new URL(route, this.base);
    const res = this.certificate ? await tlsRequest(method, url, h, data, this.certificate.pem)
      : await fetch(url, { method, headers: h, body: data })
        .then(async (r) => ({ status: r.status, headers: r.headers, buf: Buffer.from(await r.arrayBuffer()) }));
    let parsed = res.buf;
    if (!raw && (res.headers.get('content-type') || '').startsWith('application/json') && res.buf.length) {
      parsed = JSON.parse(res.buf.toString('utf8'));
    }
    return { status: res.status, headers: res.headers, body: parsed };
  }

  // Network mode: a session token for the account, as the sign-in form gets it.
  async signIn(username, password) {
    const r = await this.api('POST', '/api/login', { username, password });
    if (r.status !== 200) throw new Error(`sign-in of ${username}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body.token;
  }

  async json(method, route, body, opts) {
    const r = await this.api(method, route, body, opts);
    if (r.status >= 300) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  }

  // Ends the program as Ctrl+C does and returns its exit code.
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGINT');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 60000);
    const { code } = await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.bin, { recursive: true, force: true });
    if (this.ownConfig) fs.rmSync(this.config, { recursive: true, force: true });
    return code;
  }
}

// A generated scan file of the given size, made once per build folder (the
// generator gives the same bytes for the same flags).
function scanFile(vms, seed = 1) {
  if (!fs.existsSync(GEN)) return null;
  fs.mkdirSync(SCANS, { recursive: true });
  const file = path.join(SCANS, `estate-${vms}-${seed}.json`);
  if (!fs.existsSync(file)) {
    const tmp = file + '.' + process.pid;
    execFileSync(GEN, ['-vms', String(vms), '-seed', String(seed), '-o', tmp], { stdio: 'inherit' });
    fs.renameSync(tmp, file);
  }
  return file;
}

module.exports = { Program, scanFile, waitFor, tempDir, ROOT, BINARY, TESTEXT, GEN, PRO };
