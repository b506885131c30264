"""State, views, scan files, demo and exports of the real program."""
import gzip
import io
import json
import os
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gfapi  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402

JSON = {"Content-Type": "application/json"}
NO_SCAN = {"error": "no scan loaded"}
CHANGED = {"error": "the scan has changed since this view was loaded"}
TOO_LARGE_FILE = "this scan file is larger than Glimmerfold supports"


def config_env(folder):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = folder
    return env


def upload(gf, body, headers=None):
    h = dict(JSON)
    h.update(headers or {})
    status, hdrs, data = gf.request("POST", "/api/import", body=body, headers=h)
    return status, hdrs, json.loads(data) if data else None


def raw_upload_start(gf, length):
    """Opens a connection and sends the headers of an import with a declared length."""
    s = socket.create_connection(("127.0.0.1", gf.port), timeout=60)
    s.sendall(("POST /api/import HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
               "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (gf.host, gf.token, length)).encode())
    return s


def read_status(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return int(data.split(b" ", 2)[1]) if data else 0


class DemoFlow(unittest.TestCase):
    def test_whole_demo(self):
        with tempfile.TemporaryDirectory() as cfg, Glimmerfold("-demo", env=config_env(cfg)) as gf:
            status, state = gf.json("GET", "/api/state")
            self.assertEqual(status, 200)
            self.assertEqual(list(state), ["version", "edition", "loaded", "busy", "live", "source", "viewCount",
                                           "prefs"])
            self.assertEqual((state["loaded"], state["busy"], state["live"], state["viewCount"]), (True, False, False, 30))
            self.assertEqual(state["source"]["kind"], "demo")
            self.assertEqual(state["prefs"], {"theme": "system", "recent": []})

            status, overview = gf.json("GET", "/api/overview")
            self.assertEqual(status, 200)
            self.assertEqual(overview["server"], state["source"]["server"])
            status, views = gf.json("GET", "/api/views")
            self.assertEqual((status, len(views)), (200, 30))
            revs = set()
            for summary in views:
                status, view = gf.json("GET", "/api/views/" + summary["id"])
                self.assertEqual(status, 200, summary["id"])
                self.assertEqual(len(view["rows"]), summary["count"], summary["id"])
                self.assertEqual(list(view)[-1], "rev")
                revs.add(view["rev"])
            self.assertEqual(revs, {1})

            for vid in ("hosts", "clusters", "datastores", "snapshots"):
                count = next(v["count"] for v in views if v["id"] == vid)
                self.assertGreater(count, 0, vid)
                for n in range(count):
                    status, detail = gf.json("GET", "/api/views/%s/rows/%d?rev=1" % (vid, n))
                    self.assertEqual(status, 200, (vid, n))
                    self.assertIsInstance(detail["detail"], list)
                self.assertEqual(gf.json("GET", "/api/views/%s/rows/%d?rev=1" % (vid, count)),
                                 (404, {"error": "no such row"}))

            # Compressed answers decode to the same JSON.
            status, hdrs, data = gf.request("GET", "/api/views/vms", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((status, hdrs.get("content-encoding"), hdrs.get("vary")), (200, "gzip", "Accept-Encoding"))
            self.assertEqual(json.loads(gzip.decompress(data))["id"], "vms")

            # Exports.
            status, hdrs, csv = gf.request("GET", "/api/export/csv/vms")
            self.assertEqual(status, 200)
            self.assertEqual(hdrs["content-type"], "text/csv; charset=utf-8")
            self.assertRegex(hdrs["content-disposition"],
                             r'^attachment; filename="glimmerfold-vcsa01\.harborline\.example-vms-\d{8}-\d{4}\.csv"$')
            self.assertTrue(csv.startswith(b"\xef\xbb\xbfName,"))
            self.assertEqual(csv.count(b"\n"), 1 + views[0]["count"])
            status, hdrs, scan = gf.request("GET", "/api/export/json", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((status, hdrs["content-type"], hdrs["content-encoding"]), (200, "application/json", "gzip"))
            self.assertRegex(hdrs["content-disposition"], r'-scan-\d{8}-\d{4}\.json"$')
            self.assertEqual(json.loads(gzip.decompress(scan))["source"]["kind"], "demo")
            self.assertEqual(gf.json("GET", "/api/export/csv/nope"), (404, {"error": "no such view"}))

            # Loading again is a change: old row links go stale.
            status, _ = gf.json("POST", "/api/demo")
            self.assertEqual(status, 200)
            self.assertEqual(gf.json("GET", "/api/views/hosts/rows/0?rev=1"), (412, CHANGED))
            self.assertEqual(gf.json("GET", "/api/views/hosts/rows/0"), (412, CHANGED))
            self.assertEqual(gf.json("GET", "/api/views/hosts")[1]["rev"], 2)
            self.assertEqual(gf.json("GET", "/api/views/hosts/rows/0?rev=2")[0], 200)

            status, state = gf.json("POST", "/api/disconnect")
            self.assertEqual(status, 200)
            self.assertEqual((state["loaded"], state["live"], state["viewCount"]), (False, False, 0))
            self.assertNotIn("source", state)
            for path in ("/api/overview", "/api/views", "/api/views/vms", "/api/export/xlsx", "/api/export/json"):
                self.assertEqual(gf.json("GET", path), (409, NO_SCAN), path)
            self.assertEqual(gf.json("POST", "/api/disconnect")[0], 200)
            self.assertEqual(gf.stop(), 0)

    def test_workbook(self):
        with Glimmerfold("-demo") as gf:
            status, hdrs, data = gf.request("GET", "/api/export/xlsx", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(status, 200)
            self.assertNotIn("content-encoding", hdrs)
            self.assertEqual(hdrs["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
            self.assertRegex(hdrs["content-disposition"], r'-all-\d{8}-\d{4}\.xlsx"$')
            views = gf.json("GET", "/api/views")[1]
            vms = gf.json("GET", "/api/views/vms")[1]
        names = zipfile.ZipFile(io.BytesIO(data)).namelist()
        self.assertEqual(names[:5], ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                     "xl/_rels/workbook.xml.rels", "xl/styles.xml"])
        self.assertEqual(sorted(n for n in names if n.startswith("xl/worksheets/")),
                         sorted("xl/worksheets/sheet%d.xml" % i for i in range(1, 31)))
        with tempfile.NamedTemporaryFile(suffix=".xlsx") as f:
            f.write(data)
            f.flush()
            import subprocess
            script = r'''
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = list(ws.iter_rows(min_row=1, max_row=3))
print(json.dumps({"names": wb.sheetnames, "header": [c.value for c in rows[0]],
                  "row": [[c.value, c.number_format] for c in rows[1]], "max": ws.max_row}))
'''
            out = subprocess.run(["/usr/bin/python3", "-c", script, f.name], capture_output=True, check=True).stdout
        got = json.loads(out)
        self.assertEqual(len(got["names"]), 30)
        self.assertEqual(got["names"][0], views[0]["label"])
        self.assertEqual(len(got["header"]), len(vms["columns"]))
        self.assertEqual(got["header"][0], vms["columns"][0])
        self.assertEqual(got["row"][0][0], vms["rows"][0]["cells"][0]["t"])
        vcpu = vms["columns"].index("vCPU")
        self.assertEqual(got["row"][vcpu], [vms["rows"][0]["cells"][vcpu]["n"], "#,##0"])
        self.assertEqual(got["max"], 1 + len(vms["rows"]))


class ScanFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Glimmerfold("-demo") as gf:
            cls.scan = gf.request("GET", "/api/export/json")[2]
            cls.views = gf.json("GET", "/api/views")[1]

    def held_source(self, gf):
        return gf.json("GET", "/api/state")[1].get("source")

    def test_round_trip(self):
        with Glimmerfold() as gf:
            status, _, state = upload(gf, self.scan)
            self.assertEqual(status, 200)
            self.assertEqual(state["source"]["kind"], "imported")
            self.assertEqual(state["viewCount"], 30)
            got = gf.json("GET", "/api/views")[1]
            self.assertEqual([(v["id"], v["count"]) for v in got], [(v["id"], v["count"]) for v in self.views])
            again = json.loads(gf.request("GET", "/api/export/json")[2])
            want = json.loads(self.scan)
            want["source"]["kind"] = "imported"
            self.assertEqual(again, want)

    def test_upload_errors_leave_the_held_scan(self):
        big_value = b'{"schemaVersion":1,"source":{"server":"' + b"a" * (17 << 20) + b'"}}'
        cases = [
            ("file over the reading limits", big_value, 413, TOO_LARGE_FILE),
            ("schema version", b'{"schemaVersion":2,"source":{"server":"x"}}', 400,
             "unsupported scan file version 2 (expected 1)"),
            ("malformed", b'{"schemaVersion":1,', 400, "invalid JSON body"),
            ("truncated", self.scan[: len(self.scan) // 2], 400, "invalid JSON body"),
            ("empty", b"", 400, "invalid JSON body"),
            ("not an object", b"[1,2,3]", 400, "invalid JSON body"),
            ("deeply nested", b'{"vms":[' + b"[" * 100000 + b"]" * 100000 + b"]}", 400, "invalid JSON body"),
            ("invalid UTF-8", b'{"schemaVersion":1,"source":{"server":"\xff\xfe"}}', 400, "invalid JSON body"),
        ]
        with Glimmerfold("-demo") as gf:
            before = self.held_source(gf)
            for name, body, status, message in cases:
                got = upload(gf, body)
                self.assertEqual((got[0], got[2]), (status, {"error": message}), name)
                self.assertEqual(self.held_source(gf), before, name)
            # A client that hangs up mid-upload.
            s = raw_upload_start(gf, len(self.scan))
            s.sendall(self.scan[:1000])
            s.close()
            self.assertEqual(gf.request("POST", "/api/ping")[0], 204)
            self.assertEqual(self.held_source(gf), before)
            self.assertEqual(gf.stop(), 0)

    def test_body_over_the_limit(self):
        # Valid JSON that runs past 2 GiB: blanks between the elements of a
        # top-level list, each run within the reader's own allowance.
        run = b" " * (15 << 20)
        head = b'{"schemaVersion":1,"source":{"server":"x"},"vms":['

        with Glimmerfold("-demo") as gf:
            before = self.held_source(gf)
            s = socket.create_connection(("127.0.0.1", gf.port), timeout=300)  # 2 GiB go first
            s.sendall(("POST /api/import HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                       % (gf.host, gf.token)).encode())

            def chunk(data):
                return b"%x\r\n" % len(data) + data + b"\r\n"

            def send():
                try:
                    s.sendall(chunk(head))
                    sent = len(head)
                    piece = chunk(b"{}," + run)
                    while sent <= (1 << 31):
                        s.sendall(piece)
                        sent += 3 + len(run)
                    s.sendall(chunk(b"{}]}") + b"0\r\n\r\n")
                except OSError:
                    pass  # the service may stop reading once it has answered

            sender = threading.Thread(target=send)
            sender.start()
            response = b""
            while b"\r\n\r\n" not in response or not response.rstrip().endswith(b"}"):
                data = s.recv(65536)
                if not data:
                    break
                response += data
            s.close()
            sender.join()
            head_part, _, body = response.partition(b"\r\n\r\n")
            self.assertTrue(head_part.startswith(b"HTTP/1.1 413 "), head_part)
            self.assertIn(b'{"error":"request body too large"}', body)
            self.assertEqual(self.held_source(gf), before)

    def test_two_slots(self):
        with Glimmerfold("-demo", "-verbose") as gf:
            # The two slow uploads hold both slots once the service has
            # started reading each (its debug line); then the third is refused.
            reading = b'msg="reading a scan file"'
            seen = len(gf.err)
            slow = [raw_upload_start(gf, len(self.scan)) for _ in range(2)]
            for s in slow:
                s.sendall(self.scan[:100])
            for _ in slow:
                gf.wait_err(reading, 60, seen)
                seen = gf.err.find(reading, seen) + len(reading)
            status, hdrs, got = upload(gf, self.scan)
            self.assertEqual(status, 503)
            self.assertEqual(hdrs.get("retry-after"), "5")
            self.assertEqual(got, {"error": "Other scan files are being opened right now; try again in a moment."})
            # One finishes, the other hangs up: both slots come back. The
            # hung-up one's read fails a moment after the close (its debug
            # line), and its slot is given back just after that; one upload
            # that succeeds shows only that one slot is free, so two at once
            # are tried until both are taken.
            slow[0].sendall(self.scan[100:])
            self.assertEqual(read_status(slow[0]), 200)
            seen = len(gf.err)
            slow[1].close()
            slow[0].close()
            gf.wait_err(b'msg="scan file refused"', 60, seen)

            def two_at_once():
                results = []
                threads = [threading.Thread(target=lambda: results.append(upload(gf, self.scan)[0])) for _ in range(2)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                return results

            deadline = time.time() + 60
            while two_at_once() != [200, 200]:
                self.assertLess(time.time(), deadline, "import slots were not given back")
                time.sleep(0.05)

    def test_import_body_must_be_json(self):
        with Glimmerfold() as gf:
            status, _, data = gf.request("POST", "/api/import", body=self.scan, headers={"Content-Type": "text/plain"})
            self.assertEqual((status, json.loads(data)), (415, {"error": "request body must be application/json"}))


class Preferences(unittest.TestCase):
    def test_saved_owner_only_and_replaced_whole(self):
        with tempfile.TemporaryDirectory() as cfg:
            folder = os.path.join(cfg, "glimmerfold")
            with Glimmerfold(env=config_env(cfg)) as gf:
                self.assertEqual(gf.json("GET", "/api/prefs"), (200, {"theme": "system", "recent": []}))
                body = {"theme": "dark", "recent": [{"server": "vc1.example.com", "username": "alice"}]}
                self.assertEqual(gf.json("POST", "/api/prefs", body), (200, body))
                path = os.path.join(folder, "prefs.json")
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
                first = os.stat(path).st_ino
                self.assertEqual(gf.json("POST", "/api/prefs", {"recent": []}), (200, {"theme": "dark", "recent": []}))
                self.assertNotEqual(os.stat(path).st_ino, first)  # renamed into place, not rewritten
                self.assertEqual(os.listdir(folder), ["prefs.json"])
                with open(path) as f:
                    self.assertEqual(json.load(f)["theme"], "dark")
                cases = [
                    ({"theme": "blue"}, 400, "unknown theme"),
                    ({"theme": "dark", "extra": 1}, 400,
                     "preferences must be a theme and a Recent list of server and username"),
                    ({"theme": 3}, 400, "preferences must be a theme and a Recent list of server and username"),
                    ({"recent": [{"server": "vc", "username": "u"}] * 6}, 400, "too many Recent connections"),
                    ({"recent": [{"server": "vc", "username": " u"}]}, 400,
                     "a Recent connection is not a server and username"),
                    ({"recent": [{"server": "a b", "username": "u"}]}, 400,
                     "a Recent connection is not a server and username"),
                    ({"recent": [None]}, 400, "a Recent connection is not a server and username"),
                    ({"recent": [{"server": "vc", "username": None}]}, 400,
                     "a Recent connection is not a server and username"),
                    ({"recent": [{"server": "vc", "username": "u", "password": "p"}]}, 400,
                     "preferences must be a theme and a Recent list of server and username"),
                    ({"recent": [{"server": "vc", "username": 5}]}, 400,
                     "preferences must be a theme and a Recent list of server and username"),
                    ({"recent": ["vc"]}, 400, "preferences must be a theme and a Recent list of server and username"),
                ]
                for body, status, message in cases:
                    self.assertEqual(gf.json("POST", "/api/prefs", body), (status, {"error": message}), body)
                status, _, data = gf.request("POST", "/api/prefs", body="{" + " " * 20000 + "}", headers=JSON)
                self.assertEqual((status, json.loads(data)), (413, {"error": "request body too large"}))
                # null names no member, so nothing changes.
                status, _, data = gf.request("POST", "/api/prefs", body="null", headers=JSON)
                self.assertEqual((status, json.loads(data)), (200, {"theme": "dark", "recent": []}))
                self.assertEqual(gf.json("GET", "/api/prefs")[1], {"theme": "dark", "recent": []})
                status, _, page = gf.request("GET", "/")
                self.assertIn(b'<html lang="en" data-prefs="server" data-theme="dark">', page)

    def test_damaged_file(self):
        with tempfile.TemporaryDirectory() as cfg:
            folder = os.path.join(cfg, "glimmerfold")
            os.makedirs(folder, mode=0o700)
            path = os.path.join(folder, "prefs.json")
            with open(path, "w") as f:
                f.write("{not json")
            with Glimmerfold(env=config_env(cfg)) as gf:
                self.assertEqual(gf.json("GET", "/api/prefs"), (200, {"theme": "system", "recent": []}))
                self.assertEqual(gf.json("GET", "/api/state")[1]["prefs"], {"theme": "system", "recent": []})
                self.assertEqual(gf.json("POST", "/api/prefs", {"theme": "light"})[0], 200)
                with open(path) as f:
                    self.assertEqual(json.load(f)["theme"], "light")
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                gf.stop()
            self.assertIn(b"could not read the preferences file", gf.err)

    def test_without_a_store(self):
        env = dict(os.environ)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("HOME", None)
        with Glimmerfold(env=env) as gf:
            msg = {"error": "preferences are kept by the browser here"}
            self.assertEqual(gf.json("GET", "/api/prefs"), (404, msg))
            self.assertEqual(gf.json("POST", "/api/prefs", {"theme": "dark"}), (404, msg))
            self.assertNotIn("prefs", gf.json("GET", "/api/state")[1])


class Logs(unittest.TestCase):
    def test_pages(self):
        with Glimmerfold("-demo", "-verbose") as gf:
            gf.json("GET", "/api/state")
            status, page = gf.json("GET", "/api/logs?after=abc")
            self.assertEqual(status, 200)
            self.assertEqual(page["entries"][0]["seq"], 1)
            last = page["last"]
            self.assertEqual(page["entries"][-1]["seq"], last)
            later = gf.json("GET", "/api/logs?after=%d" % (last + 1000))[1]
            self.assertEqual(later["entries"], [])
            self.assertGreaterEqual(later["last"], last + 1000)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    unittest.main()
