#!/usr/bin/python3
"""Digests of the service's answers on a generated estate, to compare builds.

Usage: bench/web/answers_digest.py BUILD_DIR [VMS] > answers.txt
Starts BUILD_DIR/glimmerfold, imports the estate gf-gen makes with seed 1
(BUILD_DIR/bench/web/estate-VMS.json, made when missing; 2,000 VMs unless
told), and prints one line per answer with its status, content type,
content encoding and the SHA-256 of its body: every view plain and gzip, each
asked twice (the second answer comes from what the first one kept), the
overview, the view list, the first and the middle row's detail of every view,
the scan-file export and, after a second import of the same file, every view
again at the new revision. Two builds whose outputs are the same file give
the same answers byte for byte.
"""
import hashlib
import http.client
import json
import sys

import gfservice


def main():
    build = sys.argv[1]
    vms = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    with open(gfservice.estate(build, vms), "rb") as f:
        body = f.read()
    proc, port, token = gfservice.start(build)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)

    def get(method, path, data=None, headers=None):
        h = {"Authorization": "Bearer " + token}
        h.update(headers or {})
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        got = r.read()
        return r, got

    def show(label, path, headers=None):
        r, got = get("GET", path, headers=headers)
        print("%s %s %d %s %s %s" % (label, path, r.status, r.getheader("Content-Type"),
                                     r.getheader("Content-Encoding") or "-", hashlib.sha256(got).hexdigest()))
        return got

    def views(label):
        ids = [v["id"] for v in json.loads(show(label, "/api/views"))]
        for vid in ids:
            for gz in ({}, {"Accept-Encoding": "gzip"}):
                for _ in range(2):
                    show(label, "/api/views/" + vid, gz)
        return ids

    try:
        r, _ = get("POST", "/api/import", body, {"Content-Type": "application/json"})
        assert r.status == 200, r.status
        ids = views("first")
        show("first", "/api/overview")
        show("first", "/api/overview", {"Accept-Encoding": "gzip"})
        rev = json.loads(get("GET", "/api/views/vms")[1])["rev"]
        for vid in ids:
            count = len(json.loads(get("GET", "/api/views/" + vid)[1])["rows"])
            for n in sorted({0, count // 2}):
                show("first", "/api/views/%s/rows/%d?rev=%d" % (vid, n, rev))
        show("first", "/api/export/json")
        r, _ = get("POST", "/api/import", body, {"Content-Type": "application/json"})
        assert r.status == 200, r.status
        views("second")
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
