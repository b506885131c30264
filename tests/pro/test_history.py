"""The history and comparing scans through the real glimmerfold-pro: the
compare command's JSON over prepared pairs of scan files, and the API
routes of the history (keeping what is loaded, listing, opening, deleting,
downloading, retention, trends, comparing, the tables' CSV and workbook).

The scan files are made from the demo estate as the Free program exports it,
then edited the way a changed estate would be."""
import copy
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import openpyxl  # Debian's python3-openpyxl: an independent workbook reader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
import gfapi  # noqa: E402
import test_live  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402

PRO = os.environ.get("GF_PRO_BINARY", "build/glimmerfold-pro")
KINDS = ["vms", "hosts", "clusters", "resourcePools", "datastores", "dvSwitches", "dvPortGroups", "licenses",
         "files", "findings"]

_demo = None


def demo_scan():
    """The demo estate's scan file, as the Free program writes it (once per run)."""
    global _demo
    if _demo is None:
        with Glimmerfold("-demo") as gf:
            status, _, body = gf.request("GET", "/api/export/json")
            assert status == 200, status
            _demo = json.loads(body)
    return copy.deepcopy(_demo)


def run_pro(*args, env=None):
    p = subprocess.run([PRO, *args], capture_output=True, timeout=120, env=env)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Folder:
    """A temporary folder for scan files and the program's data."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="gf-pro-history-")
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.path, "config"),
                        XDG_DATA_HOME=os.path.join(self.path, "data"))

    def write(self, name, scan):
        p = os.path.join(self.path, name)
        with open(p, "w") as f:
            json.dump(scan, f) if not isinstance(scan, str) else f.write(scan)
        return p

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- the cases: each edits a copy of the demo scan into the newer one ----

def first_vm(scan):
    return next(v for v in scan["vms"] if not v["template"])


def added_vm(scan):
    vm = copy.deepcopy(first_vm(scan))
    vm.update(moref="vm-7001", instanceUuid="5000aaaa-new", name="new-vm-01")
    scan["vms"].append(vm)


def removed_host(scan):
    del scan["hosts"][-1]


def renamed_vm(scan):
    first_vm(scan)["name"] = "renamed-01"


def reregistered_vm(scan):
    vm = first_vm(scan)
    vm["moref"] = "vm-7002"
    vm["name"] = "restored-01"


def changed_members(scan):
    vm = first_vm(scan)
    vm["memoryMb"] = vm["memoryMb"] * 2
    vm["cpuUsageMhz"] = vm["cpuUsageMhz"] + 500  # a usage figure: no change
    scan["datastores"][0]["freeBytes"] -= 1 << 30  # free space: no change
    scan["hosts"][0]["version"] = "8.0.9"
    scan["hosts"][0]["cpuUsageMhz"] += 1  # no change


def merged(scan):
    """A merged scan of two vCenters (sources, origin on every record)."""
    a = dict(scan["source"], instanceId="vc-a", server="vca.example")
    b = dict(scan["source"], instanceId="vc-b", server="vcb.example")
    out = dict(scan)
    out["sources"] = [a, b]
    for key in KINDS[:-1]:
        records = scan.get(key) or []
        out[key] = [dict(r, origin="vc-a") for r in records] + [dict(r, origin="vc-b") for r in records]
    return out


class CompareCommand(unittest.TestCase):
    """glimmerfold-pro compare FROM TO --json over prepared pairs."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Folder()

    @classmethod
    def tearDownClass(cls):
        cls.dir.close()

    def compare(self, old, new, name):
        a = self.dir.write(name + "-from.json", old)
        b = self.dir.write(name + "-to.json", new)
        code, out, err = run_pro("compare", a, b, "--json", env=self.dir.env)
        self.assertEqual(code, 0, err)
        got = json.loads(out)
        # Exactly the documented object.
        self.assertEqual(list(got), ["from", "to", "summary", "changes"])
        self.assertEqual(list(got["summary"]), KINDS)
        for ch in got["changes"]:
            want = ["kind", "key", "name", "change"] + (["members"] if ch["change"] == "changed" else [])
            self.assertEqual(list(ch), want, ch)
        return got

    def records(self, got):
        """The changes other than findings, as (kind, key, name, change, members)."""
        return [(c["kind"], c["key"], c["name"], c["change"], c.get("members"))
                for c in got["changes"] if c["kind"] != "findings"]

    def test_cases(self):
        base = demo_scan()
        vm = first_vm(base)
        host = base["hosts"][-1]
        ds = base["datastores"][0]
        h0 = base["hosts"][0]
        cases = [
            ("identical", lambda s: None, []),
            ("added", added_vm, [("vms", "vm-7001", "new-vm-01", "added", None)]),
            ("removed", removed_host, [("hosts", host["moref"], host["name"], "removed", None)]),
            ("renamed", renamed_vm,
             [("vms", vm["moref"], "renamed-01", "changed", {"name": [vm["name"], "renamed-01"]})]),
            ("re-registered", reregistered_vm,
             [("vms", "vm-7002", "restored-01", "changed",
               {"name": [vm["name"], "restored-01"], "moref": [vm["moref"], "vm-7002"]})]),
            ("changed members", changed_members,
             [("vms", vm["moref"], vm["name"], "changed", {"memoryMb": [vm["memoryMb"], vm["memoryMb"] * 2]}),
              ("hosts", h0["moref"], h0["name"], "changed", {"version": [h0["version"], "8.0.9"]})]),
        ]
        for name, edit, want in cases:
            with self.subTest(name):
                new = demo_scan()
                edit(new)
                got = self.compare(base, new, name.replace(" ", "-"))
                self.assertEqual(self.records(got), want)
                counts = {k: {"added": 0, "removed": 0, "changed": 0} for k in KINDS[:-1]}
                for kind, _, _, change, _ in want:
                    counts[kind][change] += 1
                self.assertEqual({k: v for k, v in got["summary"].items() if k != "findings"}, counts)
                self.assertEqual(got["from"], {"server": base["source"]["server"],
                                               "takenAt": base["source"]["collectedAt"]})
        self.assertNotIn("freeBytes", json.dumps(got))

    def test_merged_scans_match_records_per_vcenter(self):
        old = merged(demo_scan())
        new = copy.deepcopy(old)
        n = len(demo_scan()["vms"])
        target = new["vms"][n + 1]  # the second VM of vc-b, same moref as vc-a's
        target["name"] = "only-in-b"
        got = self.compare(old, new, "merged")
        self.assertEqual(got["from"]["server"], "vca.example, vcb.example")
        self.assertEqual(self.records(got),
                         [("vms", "vc-b/" + target["moref"], "only-in-b", "changed",
                           {"name": [old["vms"][n + 1]["name"], "only-in-b"]})])
        # A single-server scan of vc-a against the merged one: vc-b's records are new.
        single = demo_scan()
        single["source"] = dict(single["source"], instanceId="vc-a", server="vca.example")
        got = self.compare(single, old, "single-to-merged")
        self.assertEqual(got["summary"]["vms"], {"added": n, "removed": 0, "changed": 0})

    def test_unreadable_input_exits_2_with_the_readers_error(self):
        good = self.dir.write("good.json", demo_scan())
        cases = [
            ("missing", os.path.join(self.dir.path, "missing.json"), "no such file or directory"),
            ("not a scan", self.dir.write("array.json", "[]"), "not a scan: expected a JSON object"),
            ("truncated", self.dir.write("cut.json", json.dumps(demo_scan())[:5000]), "cut.json: "),
            ("old version", self.dir.write("v2.json", dict(demo_scan(), schemaVersion=2)),
             "unsupported scan file version 2 (expected 1)"),
        ]
        for name, path, text in cases:
            for args in ((path, good), (good, path)):
                with self.subTest(name, first=args[0] == path):
                    code, out, err = run_pro("compare", *args, "--json", env=self.dir.env)
                    self.assertEqual(code, 2)
                    self.assertEqual(out, "")
                    self.assertIn(text, err)
        code, _, err = run_pro("compare", good, env=self.dir.env)
        self.assertEqual(code, 2)
        self.assertIn("Usage: glimmerfold-pro compare FROM TO [--json]", err)

    def test_plain_summary(self):
        new = demo_scan()
        renamed_vm(new)
        a = self.dir.write("plain-from.json", demo_scan())
        b = self.dir.write("plain-to.json", new)
        code, out, err = run_pro("compare", a, b, env=self.dir.env)
        self.assertEqual(code, 0, err)
        self.assertIn("vms", out)
        self.assertRegex(out, r"vms\s+0 added\s+0 removed\s+1 changed")


class HistoryAPI(unittest.TestCase):
    """The history's routes and commands through the running program."""

    def setUp(self):
        self.dir = Folder()
        self.saved = gfapi.BINARY
        gfapi.BINARY = PRO

    def tearDown(self):
        gfapi.BINARY = self.saved
        self.dir.close()

    def start(self, *args):
        return Glimmerfold(*args, env=self.dir.env)

    def imported(self, gf, scan, n):
        """Opens a scan file and waits until the program has logged its n-th keep."""
        status, _, body = gf.request("POST", "/api/import", json.dumps(scan), {"Content-Type": "application/json"})
        self.assertEqual(status, 200, body)
        kept = (b'msg="scan kept in the history"', b'msg="scan already in the history"',
                b'msg="scan completed in the history"')
        while sum(gf.err.count(k) for k in kept) < n:
            self.assertIsNone(gf.proc.poll(), gf.err)
            gf._pump(1)
        return json.loads(body)

    def history(self, gf):
        status, got = gf.json("GET", "/api/history")
        self.assertEqual(status, 200, got)
        return got

    def test_keep_list_open_download_delete(self):
        older = demo_scan()
        older["source"]["collectedAt"] = "2026-01-01T10:00:00Z"
        newer = demo_scan()
        newer["source"]["collectedAt"] = "2026-01-02T10:00:00Z"
        renamed_vm(newer)
        with self.start("-demo") as gf:
            self.assertEqual(self.history(gf)["scans"], [], "the demo is not kept")
            self.imported(gf, older, 1)
            self.imported(gf, newer, 2)
            self.imported(gf, newer, 3)  # the same scan again: not stored twice
            got = self.history(gf)
            scans = got["scans"]
            self.assertEqual([s["takenAt"] for s in scans], ["2026-01-02T10:00:00Z", "2026-01-01T10:00:00Z"])
            top = scans[0]
            self.assertEqual(top["server"], older["source"]["server"])
            self.assertEqual(top["kind"], "imported")
            self.assertEqual(top["vms"], len(newer["vms"]))
            self.assertEqual(top["hosts"], len(newer["hosts"]))
            self.assertGreater(top["findings"], 0)
            self.assertNotIn("damaged", top)
            self.assertEqual(got["shown"], top["id"])
            self.assertEqual(got["space"]["scans"], 2)
            self.assertEqual(got["retention"], {"mode": "size", "maxBytes": 5 << 30, "days": 90})
            status, state = gf.json("GET", "/api/state")
            self.assertEqual(state["ext"]["history"], {"shown": top["id"]})

            # Download: the scan file as it was opened.
            status, headers, body = gf.request("GET", "/api/history/%d/scan" % scans[1]["id"])
            self.assertEqual(status, 200)
            self.assertIn("attachment; filename=\"glimmerfold-", headers["content-disposition"])
            saved = json.loads(body)
            self.assertEqual(saved["vms"], older["vms"])

            # Open the older one: it is shown, and not kept again.
            status, state = gf.json("POST", "/api/history/%d/open" % scans[1]["id"])
            self.assertEqual(status, 200, state)
            self.assertEqual(state["source"]["collectedAt"], "2026-01-01T10:00:00Z")
            self.assertEqual(state["ext"]["history"]["shown"], scans[1]["id"])
            self.assertEqual(len(self.history(gf)["scans"]), 2)

            # Compare the shown (older) scan with the kept newer one.
            status, cmp = gf.json("POST", "/api/compare/history/%d" % top["id"])
            self.assertEqual(status, 200, cmp)
            self.assertEqual(cmp["from"]["takenAt"], "2026-01-01T10:00:00Z")
            self.assertEqual(cmp["summary"]["vms"], {"added": 0, "removed": 0, "changed": 1})
            self.assertEqual([t["id"] for t in cmp["tables"]], KINDS)
            self.assertEqual(cmp["deltas"]["vms"], {"from": len(older["vms"]), "to": len(newer["vms"]), "delta": 0})
            vms_table = cmp["tables"][0]
            self.assertEqual(vms_table["columns"], ["Change", "Name", "Key", "Changed members"])
            self.assertEqual(vms_table["rows"][0]["cells"][0]["t"], "Changed")
            status, headers, body = gf.request("GET", "/api/compare/%s/csv/vms" % cmp["id"])
            self.assertEqual(status, 200)
            self.assertTrue(headers["content-disposition"].endswith("-changes-vms-" + headers["content-disposition"]
                                                                   .rsplit("-changes-vms-", 1)[1]))
            self.assertIn("renamed-01", body.decode("utf-8-sig"))
            status, headers, body = gf.request("GET", "/api/compare/%s/xlsx" % cmp["id"])
            self.assertEqual(status, 200)
            book = openpyxl.load_workbook(io.BytesIO(body), read_only=True)
            self.assertEqual(book.sheetnames[:2], ["VMs", "Hosts"])
            rows = list(book["VMs"].iter_rows(values_only=True))
            self.assertEqual(rows[0][:4], ("Change", "Name", "Key", "Changed members"))
            self.assertEqual(rows[1][:2], ("Changed", "renamed-01"))
            self.assertEqual(gf.request("GET", "/api/compare/nope/xlsx")[0], 404)

            # Compare with an uploaded scan file.
            other = demo_scan()
            other["source"]["collectedAt"] = "2026-01-05T10:00:00Z"
            del other["vms"][0]
            status, _, body = gf.request("POST", "/api/compare/file", json.dumps(other),
                                         {"Content-Type": "application/json"})
            self.assertEqual(status, 200, body)
            cmp = json.loads(body)
            self.assertEqual(cmp["to"]["takenAt"], "2026-01-05T10:00:00Z")
            self.assertEqual(cmp["summary"]["vms"]["removed"], 1)
            status, _, body = gf.request("POST", "/api/compare/file", "[]", {"Content-Type": "application/json"})
            self.assertEqual(status, 400)

            # The shown scan is not deleted; another is.
            self.assertEqual(gf.json("POST", "/api/history/%d/delete" % scans[1]["id"])[0], 409)
            status, got = gf.json("POST", "/api/history/%d/delete" % top["id"])
            self.assertEqual(status, 200, got)
            self.assertEqual(got["space"]["scans"], 1)
            self.assertEqual(gf.json("POST", "/api/history/%d/delete" % top["id"])[0], 404)
            self.assertEqual(gf.json("GET", "/api/history/%d" % top["id"])[0], 404)
            self.assertEqual(gf.json("GET", "/api/history/x")[0], 404)

            # The command reads the same rows.
            code, out, err = run_pro("history", "list", "--json", env=self.dir.env)
            self.assertEqual(code, 0, err)
            rows = json.loads(out)
            self.assertEqual([r["id"] for r in rows], [s["id"] for s in self.history(gf)["scans"]])
            kept = os.path.join(self.dir.path, "data", "glimmerfold", "history", "scans")
            zst = os.path.join(kept, os.listdir(kept)[0])
            plain = self.dir.write("plain.json", newer)
            code, out, err = run_pro("compare", zst, plain, "--json", env=self.dir.env)
            self.assertEqual(code, 0, err)
            self.assertEqual(json.loads(out)["summary"]["vms"]["changed"], 1)

    def test_retention_and_trends(self):
        with self.start() as gf:
            for day in range(1, 4):
                scan = demo_scan()
                scan["source"]["collectedAt"] = "2026-01-0%dT10:00:00Z" % day
                scan["vms"] = scan["vms"][:40 + day]
                self.imported(gf, scan, day)
            status, got = gf.json("GET", "/api/history/trends?period=all")
            self.assertEqual(status, 200, got)
            self.assertEqual(got["server"], demo_scan()["source"]["server"])
            self.assertEqual(got["servers"], [demo_scan()["source"]["server"]])
            self.assertEqual([p["vms"] for p in got["points"]], [41, 42, 43])
            self.assertIn("byRule", got["points"][0])
            self.assertEqual(gf.json("GET", "/api/history/trends?period=30d")[1]["points"], [])
            self.assertEqual(gf.json("GET", "/api/history/trends?period=week")[0], 400)
            self.assertEqual(gf.json("GET", "/api/history/trends?period=all&server=other")[1]["points"], [])

            # Keep 1 day: everything but the shown scan is pruned at once.
            status, got = gf.json("POST", "/api/history/retention", {"mode": "days", "maxBytes": 1 << 30, "days": 1})
            self.assertEqual(status, 200, got)
            self.assertEqual(len(got["pruned"]), 2)
            self.assertEqual(got["space"]["scans"], 1)
            self.assertEqual(gf.json("GET", "/api/history/space")[1]["retention"],
                             {"mode": "days", "maxBytes": 1 << 30, "days": 1})
            for body in ({"mode": "weeks"}, {"mode": "size", "maxBytes": 5}, {"mode": "days", "days": 0},
                         {"mode": "size", "color": 1}, [1]):
                with self.subTest(body=body):
                    status, got = gf.json("POST", "/api/history/retention", body)
                    self.assertEqual(status, 400, got)

    def test_damaged_entries_are_listed_and_deletable(self):
        with self.start() as gf:
            for day in (1, 2):
                scan = demo_scan()
                scan["source"]["collectedAt"] = "2026-01-0%dT10:00:00Z" % day
                self.imported(gf, scan, day)
            scans = self.history(gf)["scans"]
            db = os.path.join(self.dir.path, "data", "glimmerfold", "history", "history.db")
            with sqlite3.connect(db, timeout=30) as c:
                c.execute("UPDATE scans SET hosts = 'x' WHERE id = ?", (scans[1]["id"],))
            damaged = self.history(gf)["scans"][1]
            self.assertIn("damaged", damaged)
            self.assertEqual(gf.json("POST", "/api/history/%d/open" % damaged["id"])[0], 422)
            self.assertEqual(gf.json("POST", "/api/compare/history/%d" % damaged["id"])[0], 422)
            self.assertEqual(gf.json("POST", "/api/history/%d/delete" % damaged["id"])[0], 200)
            self.assertEqual(len(self.history(gf)["scans"]), 1)

    def test_a_scan_that_cannot_be_kept_is_told_once_and_the_report_still_loads(self):
        # The data folder is a file: nothing can be kept there.
        with open(os.path.join(self.dir.path, "data"), "w") as f:
            f.write("not a folder")
        with self.start() as gf:
            scan = demo_scan()
            status, _, body = gf.request("POST", "/api/import", json.dumps(scan), {"Content-Type": "application/json"})
            self.assertEqual(status, 200, body)
            gf.wait_err(b"could not keep the scan in the history")
            status, state = gf.json("GET", "/api/state")
            self.assertTrue(state["loaded"])
            failed = state["ext"]["history"]["keepFailed"]
            self.assertEqual(failed["seq"], 1)
            self.assertTrue(failed["message"].startswith("This scan could not be kept in the history: "), failed)
            self.assertEqual(gf.json("GET", "/api/history")[0], 500)


class LiveKeep(unittest.TestCase):
    """A live scan, its file listing and a refresh against the simulator."""

    def test_live_scan_and_refresh_are_kept(self):
        d = Folder()
        self.addCleanup(d.close)
        saved, gfapi.BINARY = gfapi.BINARY, PRO
        self.addCleanup(lambda: setattr(gfapi, "BINARY", saved))
        with test_live.Simulator("-dc", "1", "-cluster", "1", "-host", "2", "-vm", "3") as sim:
            test_live.trust(d.env["XDG_CONFIG_HOME"], sim)
            with Glimmerfold(env=d.env) as gf:
                err = len(gf.err)
                status, got = test_live.connect(gf, sim)
                self.assertEqual((status, got["live"]), (200, True), got)
                test_live.wait_files(gf, err)
                # The scan, then the same scan completed by its file listing in its place.
                gf.wait_err(b'msg="scan completed in the history"', 60, err)
                status, got = gf.json("GET", "/api/history")
                self.assertEqual(len(got["scans"]), 1, got)
                first = got["scans"][0]
                self.assertEqual((first["kind"], first["server"]), ("live", sim.server))
                self.assertGreater(first["vms"], 0)
                self.assertEqual(got["shown"], first["id"])

                err = len(gf.err)
                status, got = gf.json("POST", "/api/refresh")
                self.assertEqual((status, got["live"]), (200, True), got)
                test_live.wait_files(gf, err)
                gf.wait_err(b'msg="scan completed in the history"', 60, err)
                scans = self.history_of(gf)
                self.assertEqual(len(scans), 2)
                self.assertEqual(scans[1]["id"], first["id"])
                self.assertGreater(scans[0]["takenAt"], first["takenAt"])
                self.assertEqual(gf.stop(), 0)

    def history_of(self, gf):
        status, got = gf.json("GET", "/api/history")
        self.assertEqual(status, 200, got)
        return got["scans"]


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PRO = sys.argv.pop(1)
    unittest.main()
