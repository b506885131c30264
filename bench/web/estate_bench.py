#!/usr/bin/python3
"""Large estates on the service side: memory, import time and first view requests.

Usage: bench/web/estate_bench.py BUILD_DIR [--before BEFORE_DIR] [--vms 50000,200000]
                                 [--rounds 3] [--no-nginx]

For each estate (gf-gen -vms N -seed 1, made in BUILD_DIR/bench/web when
missing) and each round, every build (BEFORE_DIR first when given, then
BUILD_DIR: turn about, in the same minutes) is measured in a fresh service
process of its own:
  - POST /api/import of the scan file (upload start to answer), then the
    resident size once the service has settled (no change of more than
    1 MiB for a second, background work done): what holding the estate costs;
  - a second import of the same file replacing it, with the peak resident
    size (VmHWM, reset through clear_refs) from just before it until the
    service has settled again, and a GET /api/views/vms sent the moment its
    answer arrives (the first plain request after an import);
  - a third import, and a GET /api/views/vms with Accept-Encoding: gzip the
    moment its answer arrives (the first gzip request);
  - gf-decode of the same file (the streamed decode in a process of its
    own).
Each round also runs the bare references once per estate: gf-sax (RapidJSON's
SAX reader with an empty handler over the file) and simdjson-walk (a DOM
parse and a walk of every value; built when libsimdjson-dev is installed),
and, unless --no-nginx, a single GET of the same answer bytes from nginx
(gzip_static for the gzip form, files on tmpfs, a new connection per
request as for the service; the median of five). nginx is Debian's
nginx-light, installed for this benchmark only.

Prints one JSON line per measurement, then per estate the medians of every
build side by side in the form of the table in bench/README.md.
"""
import argparse
import gzip
import hashlib
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import gfservice


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return -1


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def settle(pid, limit=30.0):
    """Waits until the resident size has stayed within 1 MiB for a second."""
    end = time.monotonic() + limit
    last, since = status(pid, "VmRSS"), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.1)
        now = status(pid, "VmRSS")
        if abs(now - last) > 1:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            break
    return status(pid, "VmRSS")


def get(port, path, headers):
    """One request on a new connection: (seconds to the last byte, body)."""
    start = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("GET", path, headers=headers)
    r = c.getresponse()
    body = r.read()
    took = time.perf_counter() - start
    c.close()
    assert r.status == 200, (path, r.status, body[:200])
    return took, body


def tool(build, name, scan):
    path = os.path.join(build, "bench", "web", name)
    if not os.path.exists(path):
        return None
    return json.loads(subprocess.run([path, scan], capture_output=True, check=True).stdout)


def measure(build, scan, body):
    proc, port, token = gfservice.start(build)
    auth = {"Authorization": "Bearer " + token}
    pid = proc.pid

    def load():
        start = time.perf_counter()
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        c.request("POST", "/api/import", body=body, headers=dict(auth, **{"Content-Type": "application/json"}))
        r = c.getresponse()
        r.read()
        c.close()
        assert r.status == 200, r.status
        return time.perf_counter() - start

    try:
        row = {"startMiB": round(status(pid, "VmRSS"), 1)}
        row["importS"] = round(load(), 3)
        row["heldMiB"] = round(settle(pid), 1)
        reset_peak(pid)
        row["replaceS"] = round(load(), 3)
        first, plain = get(port, "/api/views/vms", auth)
        row["replacedHeldMiB"] = round(settle(pid), 1)
        row["replacePeakMiB"] = round(status(pid, "VmHWM"), 1)
        row["firstPlainMs"] = round(1000 * first, 2)
        load()
        firstGz, gz = get(port, "/api/views/vms", dict(auth, **{"Accept-Encoding": "gzip"}))
        row["firstGzipMs"] = round(1000 * firstGz, 2)
        again, _ = get(port, "/api/views/vms", auth)
        row["repeatPlainMs"] = round(1000 * again, 2)
        row["plainBytes"], row["gzipBytes"] = len(plain), len(gz)
        row["plainSHA256"] = hashlib.sha256(plain).hexdigest()[:16]  # the same bytes from every build
        return row, plain
    finally:
        proc.terminate()
        proc.wait()


class Nginx:
    """nginx serving one file plain and gzip_static from tmpfs."""

    def __init__(self, plain):
        self.share = tempfile.mkdtemp(prefix="gf-estate-bench-", dir="/dev/shm")
        self.prefix = tempfile.mkdtemp(prefix="gf-estate-nginx-")
        path = os.path.join(self.share, "vms")
        with open(path, "wb") as f:
            f.write(plain)
        with open(path + ".gz", "wb") as f:
            f.write(gzip.compress(plain, 1))
        for p in (self.share,):
            os.chmod(p, 0o755)
        os.chmod(path, 0o644)
        os.chmod(path + ".gz", 0o644)
        conf, self.port = gfservice.nginx_conf(self.prefix, self.share, extra="gzip_static on;")
        self.proc = subprocess.Popen(["nginx", "-p", self.prefix, "-c", conf], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def single(self, headers):
        times = []
        for _ in range(5):
            took, _ = get(self.port, "/vms", headers)
            times.append(took)
        return 1000 * statistics.median(times)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.share, ignore_errors=True)
        shutil.rmtree(self.prefix, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--before")
    ap.add_argument("--vms", default="50000,200000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-nginx", action="store_true")
    args = ap.parse_args()
    builds = ([("before", args.before)] if args.before else []) + [("after", args.build)]
    if not args.no_nginx and not shutil.which("nginx"):
        sys.exit("estate_bench: nginx is missing (apt-get install nginx-light), or pass --no-nginx")

    results = {}
    for vms in [int(v) for v in args.vms.split(",")]:
        scan = gfservice.estate(args.build, vms)
        with open(scan, "rb") as f:
            body = f.read()
        fileMiB = len(body) / (1 << 20)
        for rnd in range(args.rounds):
            refs = {"sax": tool(args.build, "gf-sax", scan), "simdjson": tool(args.build, "simdjson-walk", scan)}
            for name, build in builds:
                row, plain = measure(build, scan, body)
                dec = tool(build, "gf-decode", scan)
                row["decodeS"] = dec["seconds"]
                row["decodePeakMiB"] = round(dec["peakKiB"] / 1024, 1)
                row["saxS"] = refs["sax"]["seconds"]
                if refs["simdjson"]:
                    row["simdjsonS"] = refs["simdjson"]["seconds"]
                if not args.no_nginx:
                    ngx = Nginx(plain)
                    try:
                        row["nginxPlainMs"] = round(ngx.single({}), 2)
                        row["nginxGzipMs"] = round(ngx.single({"Accept-Encoding": "gzip"}), 2)
                    finally:
                        ngx.close()
                row.update({"vms": vms, "round": rnd + 1, "build": name, "load": os.getloadavg()[0],
                            "fileMiB": round(fileMiB, 1)})
                print(json.dumps(row), flush=True)
                results.setdefault((vms, name), []).append(row)

    def med(rows, k):
        vals = [r[k] for r in rows if k in r]
        return statistics.median(vals) if vals else float("nan")

    for vms in [int(v) for v in args.vms.split(",")]:
        print("\n%d VMs" % vms)
        print("| Measure | " + " | ".join(n for n, _ in builds) + " |")
        print("|---|" + "---|" * len(builds))
        lines = [
            ("scan file", lambda r: "%.0f MiB" % med(r, "fileMiB")),
            ("service RSS holding it", lambda r: "%.0f MiB (%.2fx)" % (med(r, "heldMiB"), med(r, "heldMiB") / med(r, "fileMiB"))),
            ("peak while a second import replaces it", lambda r: "%.0f MiB (%.2fx held)" % (
                med(r, "replacePeakMiB"), med(r, "replacePeakMiB") / med(r, "heldMiB"))),
            ("RSS after the replacing import", lambda r: "%.0f MiB" % med(r, "replacedHeldMiB")),
            ("import, upload start to answer, vs gf-sax", lambda r: "%.2f s (%.2fx; per round %s)" % (
                med(r, "importS"), med(r, "importS") / med(r, "saxS"),
                "/".join("%.2f" % (x["importS"] / x["saxS"]) for x in r))),
            ("replacing import vs gf-sax", lambda r: "%.2f s (%.2fx)" % (med(r, "replaceS"), med(r, "replaceS") / med(r, "saxS"))),
            ("first plain GET /api/views/vms after an import", lambda r: "%.1f ms (%.2fx nginx %.1f ms)" % (
                med(r, "firstPlainMs"), med(r, "firstPlainMs") / med(r, "nginxPlainMs"), med(r, "nginxPlainMs"))),
            ("first gzip GET /api/views/vms after an import", lambda r: "%.1f ms (nginx gzip_static %.1f ms)" % (
                med(r, "firstGzipMs"), med(r, "nginxGzipMs"))),
            ("a repeated plain GET", lambda r: "%.1f ms" % med(r, "repeatPlainMs")),
            ("gf-decode vs gf-sax / simdjson-walk", lambda r: "%.2f s (%.2fx / %.2fx)" % (
                med(r, "decodeS"), med(r, "decodeS") / med(r, "saxS"), med(r, "decodeS") / med(r, "simdjsonS"))),
            ("gf-decode peak RSS", lambda r: "%.0f MiB" % med(r, "decodePeakMiB")),
            ("load average while measuring", lambda r: "%.1f-%.1f" % (min(x["load"] for x in r), max(x["load"] for x in r))),
        ]
        for label, fmt in lines:
            print("| %s | %s |" % (label, " | ".join(fmt(results[(vms, n)]) for n, _ in builds)))


if __name__ == "__main__":
    main()
