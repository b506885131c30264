#!/usr/bin/python3
"""GET /api/views/vms under load against nginx serving the same bytes.

Usage: bench/web/views_bench.py BUILD_DIR [VMS] [ROUNDS] [SECONDS]
Needs wrk and nginx (Debian: apt-get install wrk nginx-light; for this
benchmark only). Generates BUILD_DIR/bench/web/estate-VMS.json with gf-gen
(seed 1, 50,000 VMs unless told) when missing, starts BUILD_DIR/glimmerfold,
and in each of ROUNDS rounds (5 unless told):
  - imports the scan file again (a new revision, so nothing is kept) and
    times the first GET /api/views/vms with curl;
  - runs wrk (keep-alive, SECONDS each, 8 unless told) with 1 and with 4
    connections, against the service and then against nginx serving the
    answer's bytes from tmpfs (/dev/shm) with 4 worker processes, turn about.
CPU per request is the service's (or nginx's master and workers') user and
system time over the run divided by the requests wrk completed. Prints one
JSON line per run, then min/median/max per measure and the ratios.
"""
import hashlib
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import gfservice

CLK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except FileNotFoundError:
            pass
    return total / CLK


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def wrk(url, conns, seconds, headers):
    cmd = ["wrk", "-t", str(conns), "-c", str(conns), "-d", "%ds" % seconds, "--latency"]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    reqs = int(re.search(r"(\d+) requests in", out).group(1))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    assert not errors, out
    return reqs, rps


def main():
    build = sys.argv[1]
    vms = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool):
            sys.exit("views_bench: %s is missing (apt-get install wrk nginx-light)" % tool)
    with open(gfservice.estate(build, vms), "rb") as f:
        body = f.read()
    proc, port, token = gfservice.start(build)
    auth = "Authorization: Bearer " + token
    service = "http://127.0.0.1:%d/api/views/vms" % port

    def load():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        c.request("POST", "/api/import", body=body,
                  headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        c.close()
        assert r.status == 200, r.status

    def curl(url, dest=os.devnull):
        t = subprocess.run(["curl", "-sf", "-H", auth, "-o", dest, "-w", "%{time_total}", url],
                           capture_output=True, text=True, check=True).stdout
        return float(t)

    share = tempfile.mkdtemp(prefix="gf-views-bench-", dir="/dev/shm")
    prefix = tempfile.mkdtemp(prefix="gf-nginx-")
    nginx = None
    try:
        load()
        os.makedirs(os.path.join(share, "api", "views"))
        served = os.path.join(share, "api", "views", "vms")
        curl(service, served)
        # nginx's workers may run as another user.
        for d in (share, os.path.join(share, "api"), os.path.join(share, "api", "views")):
            os.chmod(d, 0o755)
        os.chmod(served, 0o644)
        # The answer names its revision, which every import moves on: nginx
        # serves the bytes of the first one (the same length up to rev 9).
        conf, nport = gfservice.nginx_conf(prefix, share, workers=4, extra="keepalive_requests 1000000;")
        nginx = subprocess.Popen(["nginx", "-p", prefix, "-c", conf], stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        ngx = "http://127.0.0.1:%d/api/views/vms" % nport
        got = os.path.join(prefix, "check")
        curl(ngx, got)
        with open(got, "rb") as a, open(served, "rb") as b:
            assert hashlib.sha256(a.read()).digest() == hashlib.sha256(b.read()).digest()

        runs = []
        for rnd in range(rounds):
            load()
            first = curl(service)
            again = curl(service)
            row = {"round": rnd + 1, "load": os.getloadavg()[0], "firstS": first, "secondS": again}
            for conns in (1, 4):
                for name, url, pids in (("service", service, lambda: [proc.pid]),
                                        ("nginx", ngx, lambda: [nginx.pid] + children(nginx.pid))):
                    before = cpu_seconds(pids())
                    reqs, rps = wrk(url, conns, seconds, [auth] if name == "service" else [])
                    cpu = cpu_seconds(pids()) - before
                    row["%s%d_rps" % (name, conns)] = rps
                    row["%s%d_cpuMsPerReq" % (name, conns)] = round(1000 * cpu / reqs, 2)
            print(json.dumps(row), flush=True)
            runs.append(row)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        proc.terminate()
        proc.wait()
        shutil.rmtree(share, ignore_errors=True)
        shutil.rmtree(prefix, ignore_errors=True)

    print("measure min median max")
    for k in runs[0]:
        if k == "round":
            continue
        vals = [r[k] for r in runs]
        print("%s %s %s %s" % (k, min(vals), statistics.median(vals), max(vals)))
    for conns in (1, 4):
        ratios = [r["service%d_rps" % conns] / r["nginx%d_rps" % conns] for r in runs]
        print("service/nginx requests/s, %d connection(s): min %.2f median %.2f max %.2f" % (
            conns, min(ratios), statistics.median(ratios), max(ratios)))


if __name__ == "__main__":
    main()
