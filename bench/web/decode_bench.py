#!/usr/bin/python3
"""The scan-file decode against simdjson on the same file, turn about.

Usage: bench/web/decode_bench.py BUILD_DIR [VMS] [ROUNDS] [BEFORE_BUILD_DIR]
Needs BUILD_DIR/bench/web/simdjson-walk, built when simdjson is installed
(Debian: apt-get install libsimdjson-dev; for this benchmark only). Uses the
estate gf-gen makes with seed 1 (50,000 VMs unless told; made when missing)
and runs, ROUNDS times (7 unless told), gf-decode (the streamed decode with
every limit and check) and then simdjson-walk (a DOM parse and a walk that
touches every value), each in a process of its own. Prints one JSON line per
round, then min/median/max of both times, of the ratio of each round and of
gf-decode's peak resident memory. With BEFORE_BUILD_DIR, each round first
runs that build's gf-decode on the same file, so that two builds are
compared turn about in the same minutes.
"""
import json
import os
import statistics
import subprocess
import sys

import gfservice


def run(build, tool, scan):
    out = subprocess.run([os.path.join(build, "bench", "web", tool), scan], capture_output=True, check=True).stdout
    return json.loads(out)


def main():
    build = sys.argv[1]
    vms = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    before = sys.argv[4] if len(sys.argv) > 4 else None
    scan = gfservice.estate(build, vms)
    rows = []
    for rnd in range(rounds):
        old = run(before, "gf-decode", scan) if before else None
        dec = run(build, "gf-decode", scan)
        ref = run(build, "simdjson-walk", scan)
        row = {"round": rnd + 1, "load": os.getloadavg()[0], "decodeS": dec["seconds"],
               "decodePeakMiB": round(dec["peakKiB"] / 1024, 1), "simdjsonS": ref["seconds"],
               "ratio": round(dec["seconds"] / ref["seconds"], 3)}
        if old:
            row["beforeS"] = old["seconds"]
            row["beforeRatio"] = round(old["seconds"] / ref["seconds"], 3)
            row["beforePeakMiB"] = round(old["peakKiB"] / 1024, 1)
        print(json.dumps(row), flush=True)
        rows.append(row)
    mib = os.path.getsize(scan) / (1 << 20)
    print("file %.1f MiB; measure min median max" % mib)
    keys = ["load", "decodeS", "simdjsonS", "ratio", "decodePeakMiB"]
    if before:
        keys += ["beforeS", "beforeRatio", "beforePeakMiB"]
    for k in keys:
        vals = [r[k] for r in rows]
        print("%s %s %s %s" % (k, min(vals), statistics.median(vals), max(vals)))


if __name__ == "__main__":
    main()
