'use strict';
// The vCenter simulator (tests/live/vcsim), built once into a cache folder
// outside the work tree and started on a free port per test.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { promisify } = require('node:util');
const { ROOT } = require('./program');

const run = promisify(execFile);
const SCRIPT = process.env.GF_VCSIM || path.join(ROOT, 'tests', 'live', 'vcsim', 'vcsim.sh');
const CACHE = process.env.GF_VCSIM_CACHE || '/var/cache/glimmerfold-vcsim';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

class Simulator {
  // flags: vcsim flags such as -vm 3 or -method-delay NAME:MS.
  static async start(...flags) {
    if (!fs.existsSync(path.join(CACHE, 'bin', 'vcsim'))) {
      await run(SCRIPT, ['build', CACHE], { timeout: 900000 });
    }
    const sim = new Simulator();
    sim.port = await freePort();
    const { stdout } = await run(SCRIPT, ['start', CACHE, String(sim.port), '-username', 'user', '-password',
      'pass', ...flags], { timeout: 600000 });
    sim.pid = stdout.trim().split(/\s+/).pop();
    const env = {};
    for (const line of fs.readFileSync(path.join(CACHE, 'run', String(sim.port), 'env'), 'utf8').split('\n')) {
      const i = line.indexOf('=');
      if (i > 0) env[line.slice(0, i)] = line.slice(i + 1);
    }
    sim.env = env;
    sim.fingerprint = env.VCSIM_SHA256;
    sim.server = '127.0.0.1:' + sim.port;
    return sim;
  }

  async stop() {
    if (!this.pid) return;
    await run(SCRIPT, ['stop', this.pid]).catch(() => {});
    this.pid = null;
  }
}

// Saves the simulator's certificate as trusted in the pins.json of a
// configuration folder, as an earlier confirmed connection would have.
function trust(config, sim) {
  const dir = path.join(config, 'glimmerfold');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dir, 'pins.json'), JSON.stringify({ version: 1, pins: { [sim.server]: sim.fingerprint } }),
    { mode: 0o600 });
}

module.exports = { Simulator, trust };
