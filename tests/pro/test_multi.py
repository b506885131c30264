"""Several vCenters in one report, schedules, and the scan and export commands,
through the real glimmerfold-pro against simulated vCenters: the merged report
with its vCenter column, a failing server beside the others, rescans and
removal; a schedule that runs, keeps its scan in the history, writes and
prunes its files and needs sign-in after a restart; the commands' files equal
to the web service's downloads; the password nowhere but in memory."""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

import openpyxl  # Debian's python3-openpyxl: an independent workbook reader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
import gfapi  # noqa: E402
import test_live  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402
from test_live import Simulator, wait_until  # noqa: E402

PRO = os.environ.get("GF_PRO_BINARY", "build/glimmerfold-pro")
FREE = gfapi.BINARY
# A password that appears nowhere else, so that finding it anywhere is a leak.
SECRET = "Gf-9q7Zk-secret-4711"
SMALL = ("-dc", "1", "-cluster", "1", "-host", "2", "-vm", "3", "-password", SECRET)


class Folder:
    """The program's configuration and data folders and a folder for files, all temporary."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="gf-pro-multi-")
        test.addCleanup(shutil.rmtree, self.path, True)
        self.config = os.path.join(self.path, "config")
        self.data = os.path.join(self.path, "data")
        self.out = os.path.join(self.path, "out")
        os.makedirs(self.out)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data)

    def trust(self, *sims):
        d = os.path.join(self.config, "glimmerfold")
        os.makedirs(d, mode=0o700, exist_ok=True)
        with open(os.path.join(d, "pins.json"), "w") as f:
            json.dump({"version": 1, "pins": {s.server: s.fingerprint for s in sims}}, f)
        os.chmod(os.path.join(d, "pins.json"), 0o600)

    def leaks(self, secret):
        """The files under the folder that hold secret."""
        found = []
        for root, _, names in os.walk(self.path):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    if secret.encode() in f.read():
                        found.append(p)
        return found


def pro(folder, *args, env=None):
    """The Pro program with the folder's stores (and env, when given, as its whole environment)."""
    gfapi.BINARY, saved = PRO, gfapi.BINARY
    try:
        return Glimmerfold(*args, env=env or folder.env)
    finally:
        gfapi.BINARY = saved


def connect(gf, sim):
    status, got = gf.json("POST", "/api/connect", {"server": sim.server, "username": "user", "password": SECRET})
    assert status == 200, (status, got)
    return got


def trusting(gf, path, sim, want, **kw):
    """Signs in to sim at path through the certificate check, as the client does; the answer."""
    body = {"server": sim.server, "username": "user", "password": SECRET}
    status, got = gf.json("POST", path, body, **kw)
    if status == 502 and "certificate" in got:
        body["fingerprint"] = got["certificate"]["fingerprint"]
        status, got = gf.json("POST", path, body, **kw)
    assert status == want, (status, got)
    return got


def add(gf, sim, **kw):
    """Adds a server; its id. kw: the request's (a team server's token)."""
    return trusting(gf, "/api/vcenters", sim, 202, **kw)["id"]


def servers(gf, **kw):
    return gf.json("GET", "/api/vcenters", **kw)[1]["vcenters"]["servers"]


def server(gf, sim):
    return next(s for s in servers(gf) if s["server"] == sim.server)


def settled(gf, what="every scan to end", **kw):
    """Waits until no server scans any more and the shown report has every finished one."""
    def done():
        status, got = gf.json("GET", "/api/vcenters", **kw)
        busy = any(s["state"] in ("queued", "scanning", "listing") for s in got["vcenters"]["servers"])
        return not busy and got["report"] == gf.json("GET", "/api/state", **kw)[1]["ext"]["report"]
    wait_until(done, 120, what)


def view(gf, vid, **kw):
    status, got = gf.json("GET", "/api/views/" + vid, **kw)
    assert status == 200, got
    return got


def lead_servers(v):
    """The vCenter of each row, from the view's lead."""
    lead = v.get("lead")
    if not lead:
        return None
    assert lead["column"] == "vCenter"
    out, runs = [], list(zip(lead["starts"], [c["t"] for c in lead["values"]]))
    for i in range(len(v["rows"])):
        out.append([name for start, name in runs if start <= i][-1])
    return out


class Simulated(unittest.TestCase):
    """SIMULATORS simulated vCenters shared by the class's tests (cls.sims)."""
    SIMULATORS = 0

    @classmethod
    def setUpClass(cls):
        cls.sims = [Simulator(*SMALL) for _ in range(cls.SIMULATORS)]

    @classmethod
    def tearDownClass(cls):
        for s in cls.sims:
            s.stop()


class Combined(Simulated):
    """Two and three vCenters in one report."""
    SIMULATORS = 3

    def test_two_then_three_servers_in_one_report(self):
        one, two, three = self.sims
        folder = Folder(self)
        folder.trust(one)
        with pro(folder) as gf:
            connect(gf, one)
            self.assertNotIn("lead", view(gf, "vms"))
            add(gf, two)
            settled(gf)
            # Every view names each row's vCenter, the live connection's rows first.
            for v in gf.json("GET", "/api/views")[1]:
                got = view(gf, v["id"])
                names = lead_servers(got)
                self.assertIsNotNone(names, v["id"])
                self.assertEqual(names, sorted(names, key=[one.server, two.server].index), v["id"])
            vms = view(gf, "vms")
            self.assertEqual(lead_servers(vms), [one.server] * 6 + [two.server] * 6)
            state = gf.json("GET", "/api/state")[1]
            self.assertEqual(state["source"]["server"], one.server + ", " + two.server)
            # The scan file is the merged form, which the Free edition opens.
            merged = gf.request("GET", "/api/export/json")[2]
            doc = json.loads(merged)
            self.assertEqual([s["server"] for s in doc["sources"]], [one.server, two.server])
            self.assertEqual({v["origin"] for v in doc["vms"]}, {s["instanceId"] or s["server"] for s in doc["sources"]})
            with Glimmerfold() as free:
                status, _, body = free.request("POST", "/api/import", body=merged,
                                               headers={"Content-Type": "application/json"})
                self.assertEqual(status, 200, body)
                self.assertEqual(len(free.json("GET", "/api/views/vms")[1]["rows"]), 12)
            # A CSV names the vCenter first.
            text = gf.request("GET", "/api/export/csv/vms")[2].decode("utf-8-sig")
            rows = list(csv.reader(io.StringIO(text)))
            self.assertEqual(rows[0][0], "vCenter")
            self.assertEqual({r[0] for r in rows[1:]}, {one.server, two.server})
            # The merged report is kept in the history as one scan of both, which
            # opens with its vCenter column again; its PDF report names both.
            def kept():
                scans = gf.json("GET", "/api/history")[1]["scans"]
                return next((h for h in scans if one.server in h["server"] and two.server in h["server"]), None)
            wait_until(kept, 60, "the merged scan kept")
            both = kept()["id"]
            status, headers, pdf = gf.request("GET", "/api/export/pdf")
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "application/pdf")
            text = subprocess.run(["pdftotext", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
            self.assertIn(one.server, text)
            self.assertIn(two.server, text)
            self.assertIn("2 vCenter servers", text)

            add(gf, three)
            settled(gf)
            self.assertEqual(len(servers(gf)), 3)
            # The kept two-server scan, opened from the history, is that report again.
            status, got = gf.json("POST", "/api/history/%d/open" % both, {})
            self.assertEqual(status, 200, got)
            self.assertEqual(lead_servers(view(gf, "vms")), [one.server] * 6 + [two.server] * 6)
            self.assertEqual(servers(gf), [])  # a kept scan is not live: the added servers ended
            connect(gf, one)
            add(gf, two)
            add(gf, three)
            settled(gf)
            self.assertEqual(lead_servers(view(gf, "hosts")), [one.server] * 3 + [two.server] * 3 + [three.server] * 3)
            tiles = gf.json("GET", "/api/state")[1]["ext"]["vcenters"]["servers"]
            self.assertEqual([(t["server"], t["state"], t["vms"]) for t in tiles],
                             [(s.server, "scanned", 6) for s in self.sims])
            self.assertEqual(gf.stop(), 0)
            self.assertNotIn(SECRET.encode(), gf.err)
        self.assertEqual(folder.leaks(SECRET), [])

    def test_rescan_one_rescan_all_and_remove(self):
        one, two, three = self.sims
        folder = Folder(self)
        folder.trust(one, two, three)
        with pro(folder) as gf:
            connect(gf, one)
            ids = [add(gf, two), add(gf, three)]
            settled(gf)
            before = {s["server"]: s["scannedAt"] for s in servers(gf)}
            # One added server alone: the live connection is not refreshed.
            self.assertEqual(gf.json("POST", "/api/vcenters/rescan", {"ids": [ids[0]]}), (200, {"refresh": False}))
            wait_until(lambda: server(gf, two)["scannedAt"] != before[two.server] and
                       server(gf, two)["state"] == "scanned", 60, "the rescan of one server")
            settled(gf)
            self.assertEqual(server(gf, one)["scannedAt"], before[one.server])
            self.assertEqual(server(gf, three)["scannedAt"], before[three.server])
            # Every server: the others start at once, and the refresh of the
            # live connection waits for them before it loads the report.
            again = {s["server"]: s["scannedAt"] for s in servers(gf)}
            self.assertEqual(gf.json("POST", "/api/vcenters/rescan", {}), (200, {"refresh": True}))
            status, got = gf.json("POST", "/api/refresh")
            self.assertEqual(status, 200, got)
            now = {s["server"]: s for s in servers(gf)}
            for s in self.sims:
                self.assertNotEqual(now[s.server]["scannedAt"], again[s.server], s.server)
            self.assertEqual(len(view(gf, "vms")["rows"]), 18)
            # Removing one leaves the others; with one left the report is a single server's again.
            logouts = three.trace.count("LogoutResponse")
            status, got = gf.json("DELETE", "/api/vcenters/" + ids[1])
            self.assertEqual(status, 200, got)
            self.assertEqual([s["server"] for s in got["servers"]], [one.server, two.server])
            self.assertEqual(lead_servers(view(gf, "vms")), [one.server] * 6 + [two.server] * 6)
            three.wait_logouts(logouts + 1, "the removed server's logout")
            self.assertEqual(gf.json("DELETE", "/api/vcenters/" + ids[0])[0], 200)
            self.assertNotIn("lead", view(gf, "vms"))
            self.assertEqual(gf.json("GET", "/api/state")[1]["source"]["server"], one.server)

    def test_refusals(self):
        one, two, _ = self.sims
        folder = Folder(self)
        folder.trust(one, two)
        with pro(folder, "-demo") as gf:
            body = {"server": two.server, "username": "user", "password": SECRET}
            self.assertEqual(gf.json("POST", "/api/vcenters", body)[0], 409)  # the demo is not live
            connect(gf, one)
            cases = [
                ({"server": one.server, "username": "user", "password": SECRET}, 409),  # the live one again
                ({"server": "a b", "username": "user", "password": "x"}, 400),
                ({"server": two.server, "username": " ", "password": "x"}, 400),
                ({"server": two.server, "username": "user", "password": "wrong"}, 502),
                ({"server": 7}, 400),
            ]
            for b, want in cases:
                status, got = gf.json("POST", "/api/vcenters", b)
                self.assertEqual(status, want, (b, got))
                self.assertIn("error", got)
            add(gf, two)
            self.assertEqual(gf.json("POST", "/api/vcenters", body)[0], 409)  # in the report already
            self.assertEqual(gf.json("DELETE", "/api/vcenters/live")[0], 409)
            self.assertEqual(gf.json("DELETE", "/api/vcenters/99")[0], 404)
            self.assertEqual(gf.json("POST", "/api/vcenters/rescan", {"ids": ["99"]})[0], 404)
            settled(gf)
            # Opening a scan file ends the added servers with the live one.
            scan = gf.request("GET", "/api/export/json")[2]
            status, _, _ = gf.request("POST", "/api/import", body=scan, headers={"Content-Type": "application/json"})
            self.assertEqual(status, 200)
            self.assertEqual(servers(gf), [])
            two.wait_logouts(1, "the added server's logout")


class Failing(unittest.TestCase):
    def test_a_failing_server_keeps_its_error_while_the_others_show(self):
        with Simulator(*SMALL) as one, Simulator(*SMALL, "-method-delay", "RetrievePropertiesEx:2000") as slow:
            folder = Folder(self)
            folder.trust(one, slow)
            with pro(folder) as gf:
                connect(gf, one)
                add(gf, slow)
                wait_until(lambda: server(gf, slow)["state"] == "scanning", 60, "the slow scan")
                slow.stop()
                wait_until(lambda: server(gf, slow)["state"] == "failed", 120, "the failure")
                settled(gf)
                failed = server(gf, slow)
                self.assertTrue(failed["error"], failed)
                self.assertNotIn("vms", failed)
                vms = view(gf, "vms")
                self.assertEqual(lead_servers(vms), [one.server] * 6)
                self.assertIn("Not collected from " + slow.server + ": " + failed["error"], vms["partial"])
                status, headers, _ = gf.request("GET", "/api/export/csv/vms")
                self.assertEqual(status, 200)
                self.assertIn("-vms-partial-", headers["content-disposition"])
                self.assertTrue(next(v for v in gf.json("GET", "/api/views")[1] if v["id"] == "hosts")["partial"])


class TeamServers(unittest.TestCase):
    """On a team server each account's report has vCenters of its own."""

    def test_each_accounts_servers_are_its_own(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "team"))
        import test_team  # noqa: E402
        test_team.PRO = PRO
        with Simulator(*SMALL) as one, Simulator(*SMALL) as two, Simulator(*SMALL) as three:
            f = test_team.Folder(self)
            f.write("listen = 127.0.0.1:0\nhosts = 127.0.0.1, localhost\nvsphere-servers = %s\n"
                    % ", ".join(s.server for s in (one, two, three)))
            f.user("add", "alice", password="alice-password-1")
            f.user("add", "bob", password="bob-password-22")
            # The program's own stores (the certificates trusted) in a folder of the test's.
            folder = Folder(self)
            with unittest.mock.patch.dict(os.environ, folder.env), test_team.TeamServer(f.config) as gf:
                alice = gf.sign_in("alice", "alice-password-1")
                bob = gf.sign_in("bob", "bob-password-22")
                trusting(gf, "/api/connect", one, 200, token=alice)
                trusting(gf, "/api/connect", three, 200, token=bob)
                first = add(gf, two, token=alice)
                settled(gf, token=alice)
                settled(gf, token=bob)
                self.assertEqual([s["server"] for s in servers(gf, token=alice)], [one.server, two.server])
                self.assertEqual([s["server"] for s in servers(gf, token=bob)], [three.server])
                self.assertEqual(lead_servers(view(gf, "vms", token=alice)), [one.server] * 6 + [two.server] * 6)
                self.assertNotIn("lead", view(gf, "vms", token=bob))
                # Another account's server is unknown here, whatever its id.
                self.assertEqual(gf.json("DELETE", "/api/vcenters/" + first, token=bob)[0], 404)
                self.assertEqual(gf.json("POST", "/api/vcenters/rescan", {"ids": [first]}, token=bob)[0], 404)
                # Bob adds the server alice added: his own sign-in and scan.
                add(gf, two, token=bob)
                settled(gf, token=bob)
                self.assertEqual(lead_servers(view(gf, "vms", token=bob)), [three.server] * 6 + [two.server] * 6)
                self.assertEqual(gf.json("DELETE", "/api/vcenters/" + first, token=alice)[0], 200)
                settled(gf, token=alice)
                self.assertNotIn("lead", view(gf, "vms", token=alice))
                self.assertEqual(len(servers(gf, token=bob)), 2)
                self.assertEqual(gf.stop(), 0)
            self.assertNotIn(SECRET.encode(), gf.err)
            self.assertEqual(Folder.leaks(f, SECRET) + folder.leaks(SECRET), [])


def run_pro(*args, env=None, timeout=300):
    p = subprocess.run([PRO, *args], capture_output=True, timeout=timeout, env=env)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Commands(Simulated):
    SIMULATORS = 2

    def password_file(self, folder):
        p = os.path.join(folder.path, "password")
        with open(p, "w") as f:
            f.write(SECRET + "\n")
        os.chmod(p, 0o600)
        return p

    def test_scan_merged_and_single_and_what_fails(self):
        one, two = self.sims
        folder = Folder(self)
        pw = self.password_file(folder)
        merged = os.path.join(folder.out, "merged.json")
        code, out, err = run_pro("scan", "--password-file", pw, "--server", one.server, "--username", "user",
                                 "--fingerprint", one.fingerprint, "--server", two.server, "--username", "user",
                                 "--fingerprint", two.fingerprint, "--files", "--out", merged, env=folder.env)
        self.assertEqual((code, out, err), (0, "", ""))  # no progress: the error stream is no terminal
        with open(merged) as f:
            doc = json.load(f)
        self.assertEqual([s["server"] for s in doc["sources"]], [one.server, two.server])
        self.assertEqual(len(doc["vms"]), 12)
        self.assertTrue(doc["files"], "the datastore files were listed")
        self.assertEqual(oct(os.stat(merged).st_mode & 0o777), "0o600")
        # The Free edition opens it.
        with Glimmerfold() as free:
            with open(merged, "rb") as f:
                status, _, body = free.request("POST", "/api/import", body=f.read(),
                                               headers={"Content-Type": "application/json"})
            self.assertEqual(status, 200, body)
            self.assertEqual(len(json.loads(body)["source"]["server"].split(", ")), 2)

        # One server, its password from the environment and its pin from an earlier connection.
        folder.trust(one)
        single = os.path.join(folder.out, "single.json")
        env = dict(folder.env, GLIMMERFOLD_PASSWORD=SECRET)
        self.assertEqual(run_pro("scan", "--server", one.server, "--username", "user", "--out", single, env=env)[0], 0)
        with open(single) as f:
            doc = json.load(f)
        self.assertNotIn("sources", doc)
        self.assertEqual((doc["source"]["server"], doc["source"]["kind"]), (one.server, "live"))

        # An unknown certificate fails with its fingerprint; bad usage is 2.
        code, _, err = run_pro("scan", "--server", two.server, "--username", "user", "--out", single, env=env)
        self.assertEqual(code, 1)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn(two.fingerprint, err)
        code, _, err = run_pro("scan", "--password-file", pw, "--server", one.server, "--username", "user",
                               "--fingerprint", one.fingerprint, "--server", "127.0.0.1:1", "--username", "user",
                               "--out", single, env=folder.env)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("glimmerfold-pro scan: 127.0.0.1:1: "), err)
        usage = [
            ["scan", "--server", one.server, "--username", "user"],  # no --out
            ["scan", "--server", one.server, "--username", "user", "--password", SECRET, "--out", single],
            ["scan", "--username", "user", "--server", one.server, "--out", single],
            ["scan", "--server", one.server, "--out", single],
            ["scan", "--server", one.server, "--username", "user", "--out", single, "--bogus", "1"],
            ["scan", "--server", one.server, "--username", "user", "--out", single],  # no password at all
            ["scan", "--server", one.server, "--username", "u", "--server", one.server, "--username", "u",
             "--out", single, "--password-file", pw],
        ]
        for args in usage:
            code, _, err = run_pro(*args, env=folder.env)
            self.assertEqual(code, 2, (args, err))
            self.assertNotIn(SECRET, err)

    def test_password_in_neither_ps_nor_environment(self):
        with Simulator(*SMALL, "-method-delay", "RetrievePropertiesEx:1500") as slow:
            folder = Folder(self)
            env = dict(folder.env, GLIMMERFOLD_PASSWORD=SECRET)
            out = os.path.join(folder.out, "slow.json")
            p = subprocess.Popen([PRO, "scan", "--server", slow.server, "--username", "user", "--fingerprint",
                                  slow.fingerprint, "--out", out], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            try:
                # While it reads the estate (every read takes 1.5 s).
                slow.trace.wait("RetrievePropertiesEx", 1, 60, "the scan's first read")
                with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                    self.assertNotIn(SECRET.encode(), f.read())
                with open("/proc/%d/environ" % p.pid, "rb") as f:
                    self.assertNotIn(SECRET.encode(), f.read())
                ps = subprocess.run(["ps", "eww", "-o", "args", "-p", str(p.pid)], capture_output=True).stdout
                self.assertNotIn(SECRET.encode(), ps)
            finally:
                _, err = p.communicate(timeout=300)
            self.assertEqual(p.returncode, 0, err)
            self.assertEqual(folder.leaks(SECRET), [])

    def test_exports_equal_the_web_services_downloads(self):
        one, two = self.sims
        folder = Folder(self)
        pw = self.password_file(folder)
        scans = {}
        scans["merged"] = os.path.join(folder.out, "merged.json")
        self.assertEqual(run_pro("scan", "--password-file", pw, "--server", one.server, "--username", "user",
                                 "--fingerprint", one.fingerprint, "--server", two.server, "--username", "user",
                                 "--fingerprint", two.fingerprint, "--out", scans["merged"], env=folder.env)[0], 0)
        scans["single"] = os.path.join(folder.out, "single.json")
        self.assertEqual(run_pro("scan", "--password-file", pw, "--server", one.server, "--username", "user",
                                 "--fingerprint", one.fingerprint, "--out", scans["single"], env=folder.env)[0], 0)
        with Glimmerfold("-demo") as free:
            scans["demo"] = os.path.join(folder.out, "demo.json")
            with open(scans["demo"], "wb") as f:
                f.write(free.request("GET", "/api/export/json")[2])
        for name, path in scans.items():
            with self.subTest(scan=name), pro(folder) as gf:
                with open(path, "rb") as f:
                    status, _, body = gf.request("POST", "/api/import", body=f.read(),
                                                 headers={"Content-Type": "application/json"})
                self.assertEqual(status, 200, body)
                files = os.path.join(folder.out, name)
                os.makedirs(files)
                code, out, err = run_pro("export", path, "--xlsx", os.path.join(files, "all.xlsx"), "--csv", files,
                                         "--json", os.path.join(files, "scan.json"), env=folder.env)
                self.assertEqual(code, 0, err)
                written = out.split()
                with open(os.path.join(files, "all.xlsx"), "rb") as f:
                    self.assertEqual(f.read(), gf.request("GET", "/api/export/xlsx")[2])
                with open(os.path.join(files, "scan.json"), "rb") as f:
                    self.assertEqual(f.read(), gf.request("GET", "/api/export/json")[2])
                collected = [v for v in gf.json("GET", "/api/views")[1] if v["collected"]]
                csvs = [p for p in written if p.endswith(".csv")]
                self.assertEqual(len(csvs), len(collected))
                for v in collected:
                    status, headers, body = gf.request("GET", "/api/export/csv/" + v["id"])
                    name_ = headers["content-disposition"].split('filename="')[1].rstrip('"')
                    with open(os.path.join(files, name_), "rb") as f:
                        self.assertEqual(f.read(), body, v["id"])
                # An independent reader opens the workbook.
                wb = openpyxl.load_workbook(os.path.join(files, "all.xlsx"), read_only=True)
                self.assertEqual(len(wb.sheetnames), 30)
        # Chosen views only; unknown views and unreadable files are bad input.
        code, out, _ = run_pro("export", scans["merged"], "--csv", folder.out, "--views", "vms,hosts", env=folder.env)
        self.assertEqual((code, len(out.split())), (0, 2))
        for args in (["export", scans["merged"], "--csv", folder.out, "--views", "nope"],
                     ["export", os.path.join(folder.out, "missing.json"), "--json", "x.json"],
                     ["export", scans["merged"]],
                     ["export", scans["merged"], "--views", "vms", "--json", "x.json"]):
            code, _, err = run_pro(*args, env=folder.env)
            self.assertEqual(code, 2, (args, err))
            self.assertEqual(err.count("\n") >= 1, True)
        bad = os.path.join(folder.out, "bad.json")
        with open(bad, "w") as f:
            f.write("[]")
        code, _, err = run_pro("export", bad, "--json", os.path.join(folder.out, "x.json"), env=folder.env)
        self.assertEqual(code, 2)
        self.assertIn("not a scan: expected a JSON object", err)


class Schedules(unittest.TestCase):
    def test_a_schedule_runs_keeps_history_writes_prunes_and_needs_sign_in_after_a_restart(self):
        with Simulator(*SMALL) as one, Simulator(*SMALL) as two:
            folder = Folder(self)
            folder.trust(one, two)
            env = dict(folder.env, GLIMMERFOLD_TEST_HOUR_SECONDS="2")
            stale = []
            with pro(folder, env=env) as gf:
                connect(gf, one)
                add(gf, two)
                settled(gf)
                part = json.loads(gf.request("GET", "/api/export/json")[2])["source"]["server"]
                part = "".join(c if c.isalnum() or c in "-." else "_" for c in part)
                # Older files of the same kinds, and one that is not the program's.
                for stamp in ("20200101-0000", "20200102-0000"):
                    for name in ("glimmerfold-%s-all-%s.xlsx", "glimmerfold-%s-vms-%s.csv",
                                 "glimmerfold-%s-vms-partial-%s.csv"):
                        p = os.path.join(folder.out, name % (part, stamp))
                        open(p, "w").close()
                        stale.append(p)
                mine = os.path.join(folder.out, "notes-20200101-0000.xlsx")
                open(mine, "w").close()
                cases = [({"every": "sometimes", "folder": folder.out, "xlsx": True}, 400),
                         ({"every": "daily", "at": "25:00", "folder": folder.out, "xlsx": True}, 400),
                         ({"every": "hourly", "folder": "relative/path", "xlsx": True}, 400),
                         ({"every": "hourly", "folder": folder.out + "/missing", "xlsx": True}, 400),
                         ({"every": "hourly", "folder": folder.out, "csv": ["nope"]}, 400),
                         ({"every": "hourly", "folder": folder.out, "keep": 0}, 400)]
                for body, want in cases:
                    self.assertEqual(gf.json("POST", "/api/schedules", body)[0], want, body)
                status, made = gf.json("POST", "/api/schedules", {"every": "hourly", "minute": 0, "folder": folder.out,
                                                                   "xlsx": True, "csv": ["vms"], "scan": True,
                                                                   "keep": 2})
                self.assertEqual(status, 200, made)
                self.assertEqual([s["server"] for s in made["servers"]], [one.server, two.server])

                seen = set()

                def two_runs():
                    s = gf.json("GET", "/api/schedules")[1]["schedules"][0]
                    if s.get("last"):
                        seen.add(s["last"]["at"])
                    return len(seen) >= 2
                wait_until(two_runs, 120, "two scheduled runs")
                s = gf.json("GET", "/api/schedules")[1]["schedules"][0]
                self.assertTrue(s["last"]["ok"], s)
                files = s["last"]["files"]
                self.assertEqual(len(files), 3)
                wb = openpyxl.load_workbook(next(f for f in files if f.endswith(".xlsx")), read_only=True)
                self.assertIn("vCenter", [c.value for c in next(wb.worksheets[0].iter_rows(max_row=1))])
                with open(next(f for f in files if f.endswith(".json"))) as f:
                    self.assertEqual(len(json.load(f)["sources"]), 2)
                # The newest two of each kind stay; the program's older files go, others stay.
                left = set(os.listdir(folder.out))
                self.assertIn(os.path.basename(mine), left)
                for p in stale:
                    if "20200101" in p:
                        self.assertNotIn(os.path.basename(p), left)
                # Every run's scan is in the history.
                history = gf.json("GET", "/api/history")[1]["scans"]
                self.assertTrue(any(h["server"].startswith(one.server) for h in history), history)
                # A run that cannot write is logged and shown.
                status, _ = gf.json("POST", "/api/schedules/" + made["id"],
                                    {"every": "daily", "at": "03:00", "folder": folder.out, "xlsx": True})
                self.assertEqual(status, 200)
                shutil.rmtree(folder.out)
                self.assertEqual(gf.json("POST", "/api/schedules/" + made["id"] + "/run", {})[0], 202)
                wait_until(lambda: gf.json("GET", "/api/schedules")[1]["failures"] == 1, 120, "the failed run")
                got = gf.json("GET", "/api/schedules")[1]
                self.assertFalse(got["schedules"][0]["last"]["ok"])
                self.assertIn("failed", got["failure"])
                self.assertEqual(gf.json("GET", "/api/state")[1]["ext"]["schedules"]["failures"], 1)
                gf.wait_err(b'msg="scheduled scan failed"')
                self.assertEqual(gf.stop(), 0)
            path = os.path.join(folder.data, "glimmerfold", "schedules.json")
            self.assertEqual(oct(os.stat(path).st_mode & 0o777), "0o600")
            self.assertEqual(folder.leaks(SECRET), [])

            # After a restart nothing is signed in: the schedule waits for it.
            with pro(folder, env=env) as gf:
                s = gf.json("GET", "/api/schedules")[1]["schedules"][0]
                self.assertEqual((s["state"], s["missing"]), ("needs sign-in", [one.server, two.server]))
                self.assertEqual(s["describe"], "Every day at 03:00")
                connect(gf, one)
                s = gf.json("GET", "/api/schedules")[1]["schedules"][0]
                self.assertEqual((s["state"], s["missing"]), ("needs sign-in", [two.server]))
                add(gf, two)
                self.assertEqual(gf.json("GET", "/api/schedules")[1]["schedules"][0]["state"], "scheduled")
                self.assertEqual(gf.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = FREE = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PRO = sys.argv.pop(1)
    unittest.main()
