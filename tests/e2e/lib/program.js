'use strict';
// Starts the real glimmerfold binary on a free loopback port for one test and
// talks to its API the way the browser does. Every run gets a configuration
// folder of its own, so preferences and trusted certificates never touch the
// user's.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.GF_BINARY || path.join(ROOT, 'build', 'glimmerfold');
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

class Program {
  // args: extra flags; launcher: true to let the program open its browser
  // through a stand-in xdg-open that writes the launch link to a file.
  static async start({ args = [], launcher = false, config, env = {} } = {}) {
    const p = new Program();
    p.config = config || tempDir('gf-e2e-config-');
    p.ownConfig = !config;
    p.bin = tempDir('gf-e2e-bin-');
    p.launchFile = path.join(p.bin, 'launched');
    const flags = ['-addr', '127.0.0.1:0', ...args];
    if (!launcher) flags.push('-no-browser');
    const xdg = path.join(p.bin, 'xdg-open');
    fs.writeFileSync(xdg, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$GF_LAUNCHED"\n', { mode: 0o755 });
    p.proc = spawn(BINARY, flags, {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: p.config,
        PATH: p.bin + ':' + process.env.PATH,
        GF_LAUNCHED: p.launchFile,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    p.out = '';
    p.err = '';
    p.exited = new Promise((resolve) => p.proc.on('exit', (code, signal) => resolve({ code, signal })));
    p.proc.stdout.on('data', (d) => { p.out += d; });
    p.proc.stderr.on('data', (d) => { p.err += d; });
    let ended = false;
    p.exited.then(() => { ended = true; });
    await waitFor(() => {
      if (ended) throw new Error('glimmerfold exited at start: ' + p.err);
      return p.out.includes('Press Ctrl+C to quit.\n');
    }, 'the private link', 60000);
    const m = p.out.match(/(http:\/\/127\.0\.0\.1:\d+\/)#token=([A-Za-z0-9_-]{43})\n/);
    if (!m) throw new Error('no private link in: ' + p.out);
    p.base = m[1];
    p.token = m[2];
    p.link = p.base + '#token=' + p.token;
    return p;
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
    const res = await fetch(new URL(route, this.base), { method, headers: h, body: data });
    const buf = Buffer.from(await res.arrayBuffer());
    let parsed = buf;
    if (!raw && (res.headers.get('content-type') || '').startsWith('application/json') && buf.length) {
      parsed = JSON.parse(buf.toString('utf8'));
    }
    return { status: res.status, headers: res.headers, body: parsed };
  }

  async json(method, route, body) {
    const r = await this.api(method, route, body);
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

module.exports = { Program, scanFile, waitFor, tempDir, ROOT, BINARY, GEN };
