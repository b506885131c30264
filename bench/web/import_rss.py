#!/usr/bin/python3
"""The service's resident memory over many imports of the same scan file.

Usage: bench/web/import_rss.py BUILD_DIR [VMS] [IMPORTS]
Generates BUILD_DIR/bench/web/estate-VMS.json with gf-gen (seed 1) when it is
missing (default 10,000 VMs), starts the real binary, then POSTs the file to
/api/import IMPORTS times (default 400), one after the other. Each import
replaces the held estate, so the service holds one estate throughout; its
resident size (VmRSS, read from /proc a moment after each answer) should
follow that, not the number of estates it has freed. Prints the RSS after
imports 1, 5, 50, 200 and the last, and the ratio last / fifth.
"""
import http.client
import sys
import time

import gfservice


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def main():
    build = sys.argv[1]
    vms = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    imports = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    with open(gfservice.estate(build, vms), "rb") as f:
        body = f.read()
    proc, port, token = gfservice.start(build)
    headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
    marks = {1, 5, 50, 200, imports}
    seen = {}
    start = time.perf_counter()
    try:
        for i in range(1, imports + 1):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            c.request("POST", "/api/import", body=body, headers=headers)
            r = c.getresponse()
            r.read()
            c.close()
            assert r.status == 200, r.status
            if i in marks:
                time.sleep(0.5)  # the replaced estate is freed on a thread of its own
                seen[i] = rss_mib(proc.pid)
                print("after import %d: %.0f MiB" % (i, seen[i]), flush=True)
    finally:
        proc.terminate()
        proc.wait()
    print("file %.1f MiB, %d imports in %.0f s; RSS after the last / after the fifth: %.2f"
          % (len(body) / 2**20, imports, time.perf_counter() - start, seen[imports] / seen[5]))


if __name__ == "__main__":
    main()
