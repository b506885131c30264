#!/usr/bin/python3
"""Scans of several simulated vCenters side by side against each one alone,
through glimmerfold-pro's scan command (the same collection and the same
bounded side-by-side scans as Add vCenter…).

Usage: scan_bench.py [--servers N] [--vms PER_SERVER] [--runs R] [--pro BINARY]

Starts N simulators of PER_SERVER VMs each (tests/live/vcsim/vcsim.sh, the
cache the live tests use), then, R times over, scans each one alone and all
of them into one merged scan file, turn about so that each sees the same load.
Prints the median of each and the ratio of the merged scan to the slowest one
alone (the goal: at most 1.3)."""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "tests", "live", "vcsim", "vcsim.sh")
CACHE = os.environ.get("GF_VCSIM_CACHE", "/var/cache/glimmerfold-vcsim")
PASSWORD = "bench-password"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    def __init__(self, vms):
        self.port = free_port()
        # One datacenter, one cluster of 8 hosts, no standalone host: every VM in the cluster.
        out = subprocess.run([SCRIPT, "start", CACHE, str(self.port), "-username", "user", "-password", PASSWORD,
                              "-dc", "1", "-cluster", "1", "-host", "8", "-standalone-host", "0", "-vm", str(vms)],
                             check=True, capture_output=True, timeout=900).stdout
        self.pid = out.decode().split()[-1]
        with open(os.path.join(CACHE, "run", str(self.port), "env")) as f:
            env = dict(line.strip().partition("=")[::2] for line in f if "=" in line)
        self.fingerprint = env["VCSIM_SHA256"]
        self.server = "127.0.0.1:%d" % self.port

    def stop(self):
        subprocess.run([SCRIPT, "stop", self.pid], capture_output=True)


def scan(pro, sims, out, env):
    args = [pro, "scan"]
    for s in sims:
        args += ["--server", s.server, "--username", "user", "--fingerprint", s.fingerprint]
    start = time.monotonic()
    p = subprocess.run(args + ["--out", out], env=env, capture_output=True, timeout=1800)
    took = time.monotonic() - start
    if p.returncode != 0:
        sys.exit("scan failed: " + p.stderr.decode().strip())
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--servers", type=int, default=3)
    ap.add_argument("--vms", type=int, default=3000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pro", default=os.path.join(ROOT, "build", "glimmerfold-pro"))
    a = ap.parse_args()

    sims = []
    try:
        for _ in range(a.servers):
            sims.append(Simulator(a.vms))
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, GLIMMERFOLD_PASSWORD=PASSWORD, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                       XDG_DATA_HOME=os.path.join(tmp, "data"))
            alone = [[] for _ in sims]
            together = []
            out = os.path.join(tmp, "scan.json")
            scan(a.pro, sims[:1], out, env)  # warm-up: the simulators' first answers
            for _ in range(a.runs):
                for i, s in enumerate(sims):
                    alone[i].append(scan(a.pro, [s], out, env))
                together.append(scan(a.pro, sims, out, env))
        med = [statistics.median(t) for t in alone]
        both = statistics.median(together)
        print("%d simulated vCenters of %d VMs each, %d runs (medians)" % (a.servers, a.vms, a.runs))
        for s, t in zip(sims, med):
            print("  %s alone  %6.2f s" % (s.server, t))
        print("  all %d side by side, one merged scan file  %6.2f s" % (a.servers, both))
        print("  ratio to the slowest alone  %.2f  (goal: at most 1.3)" % (both / max(med)))
    finally:
        for s in sims:
            s.stop()


if __name__ == "__main__":
    main()
