#!/usr/bin/python3
"""Import, view and export figures of the real binary on a generated estate.

Usage: bench/web/web_bench.py BUILD_DIR [VMS] [RUNS]
Generates BUILD_DIR/bench/web/estate-VMS.json with gf-gen (seed 1) when it is
missing, then for RUNS rounds: the bare decode (gf-decode, its own process),
POST /api/import (time, and the service's peak RSS during the import),
GET /api/views/vms with and without gzip (time, bytes), the CSV export of
vms and the XLSX workbook (time, bytes, peak RSS during the export).
Prints one JSON line per round and the medians.
"""
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

import service


def rss(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def main():
    build = sys.argv[1]
    vms = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    scan = service.scan_file(build, vms)
    with open(scan, "rb") as f:
        body = f.read()
    proc, port, token = service.start(build, "-verbose")
    auth = {"Authorization": "Bearer " + token}

    def decode_ms():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("GET", "/api/logs", headers=auth)
        entries = json.loads(c.getresponse().read())["entries"]
        c.close()
        took = [e["attrs"] for e in entries if e["msg"] == "scan file read"][-1]
        m = re.search(r"took=(?:(\d+)m)?([\d.]+)(ms|s)", took)
        secs = float(m.group(2)) / (1000 if m.group(3) == "ms" else 1)
        return round(secs + 60 * int(m.group(1) or 0), 3)

    def request(method, path, data=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        h = dict(auth)
        h.update(headers or {})
        start = time.perf_counter()
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        got = r.read()
        took = time.perf_counter() - start
        c.close()
        assert r.status == 200, (path, r.status, got[:200])
        return took, len(got)

    rounds = []
    try:
        for _ in range(runs):
            bare = json.loads(subprocess.run([os.path.join(build, "bench", "web", "gf-decode"), scan],
                                             capture_output=True, check=True).stdout)
            reset_peak(proc.pid)
            before = rss(proc.pid, "VmRSS")
            imp, _ = request("POST", "/api/import", body, {"Content-Type": "application/json"})
            imp_peak = rss(proc.pid, "VmHWM")
            imp_decode = decode_ms()
            view, view_bytes = request("GET", "/api/views/vms")
            gz, gz_bytes = request("GET", "/api/views/vms", headers={"Accept-Encoding": "gzip"})
            csv, csv_bytes = request("GET", "/api/export/csv/vms")
            reset_peak(proc.pid)
            held = rss(proc.pid, "VmRSS")
            xlsx, xlsx_bytes = request("GET", "/api/export/xlsx")
            xlsx_peak = rss(proc.pid, "VmHWM")
            r = {"bareDecodeS": bare["seconds"], "bareDecodePeakMiB": bare["peakKiB"] / 1024,
                 "importS": round(imp, 3), "importDecodeS": imp_decode, "importPeakMiB": imp_peak / 1024, "rssBeforeImportMiB": before / 1024,
                 "viewS": round(view, 3), "viewBytes": view_bytes, "viewGzipS": round(gz, 3),
                 "viewGzipBytes": gz_bytes, "csvS": round(csv, 3), "csvBytes": csv_bytes,
                 "xlsxS": round(xlsx, 3), "xlsxBytes": xlsx_bytes, "rssHeldMiB": held / 1024,
                 "xlsxPeakMiB": xlsx_peak / 1024}
            print(json.dumps(r))
            rounds.append(r)
    finally:
        proc.terminate()
        proc.wait()
    med = {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}
    print("median", json.dumps(med))
    print("import/bare decode %.2f, decode inside the import/bare decode %.2f, xlsx/csv %.2f" % (
        med["importS"] / med["bareDecodeS"], med["importDecodeS"] / med["bareDecodeS"], med["xlsxS"] / med["csvS"]))


if __name__ == "__main__":
    main()
