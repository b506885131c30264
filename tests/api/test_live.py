"""Live scans of the real program against the vCenter simulator."""
import collections
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gfapi  # noqa: E402
from gfapi import Glimmerfold, free_port  # noqa: E402

CACHE = os.environ.get("GF_VCSIM_CACHE", "/var/cache/glimmerfold-vcsim")


def vcsim_script():
    """The repository's copy of the simulator's build-and-run script."""
    src = os.environ.get("GF_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    return os.path.join(src, "tests", "live", "vcsim", "vcsim.sh")


class Trace:
    """The SOAP calls a simulator has seen, read as it writes its trace: to a
    FIFO, drained by a thread of ours, so that a wait wakes on each request
    and answer. Counts request methods ("Logout") and answers ("LogoutResponse")."""

    # The element inside the SOAP body: near the start of a request's line
    # and of an answer's envelope line, so only a line's head is kept.
    BODY = re.compile(rb"Body>\s*<(?:[\w.-]+:)?([\w.-]+)")
    HEAD = 4096

    def __init__(self):
        self._folder = tempfile.mkdtemp(prefix="gf-vcsim-trace-")
        self.path = os.path.join(self._folder, "trace")
        os.mkfifo(self.path, 0o600)
        self._cv = threading.Condition()
        self._seen = collections.Counter()
        # Blocks in open until the simulator opens its end as it starts.
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        fd = os.open(self.path, os.O_RDONLY)
        head = b""
        try:
            while True:
                data = os.read(fd, 1 << 16)
                if not data:
                    return  # the simulator has ended
                names, pos = [], 0
                while True:
                    nl = data.find(b"\n", pos)
                    end = len(data) if nl < 0 else nl
                    if len(head) < self.HEAD:
                        head += data[pos:min(end, pos + self.HEAD - len(head))]
                    if nl < 0:
                        break
                    m = self.BODY.search(head)
                    if m:
                        names.append(m.group(1).decode())
                    head, pos = b"", nl + 1
                if names:
                    with self._cv:
                        self._seen.update(names)
                        self._cv.notify_all()
        finally:
            os.close(fd)

    def count(self, name):
        with self._cv:
            return self._seen[name]

    def wait(self, name, n, timeout, what):
        """Waits until the simulator has seen name n times in all."""
        with self._cv:
            if not self._cv.wait_for(lambda: self._seen[name] >= n, timeout):
                raise AssertionError("timed out waiting for %s (%d of %d %s)" % (what, self._seen[name], n, name))

    def remove(self):
        # A reader still waiting for a simulator that never came up ends with
        # this writer's close.
        with contextlib.suppress(OSError):
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        shutil.rmtree(self._folder, ignore_errors=True)


class Simulator:
    """One vcsim on a free port, tracing its SOAP calls to trace; stop() ends it."""

    def __init__(self, *flags):
        script = vcsim_script()
        if not os.path.exists(os.path.join(CACHE, "bin", "vcsim")):
            subprocess.run([script, "build", CACHE], check=True, capture_output=True, timeout=900)
        self.port = free_port()
        self.trace = Trace()
        try:
            out = subprocess.run([script, "start", CACHE, str(self.port), "-username", "user", "-password", "pass",
                                  "-trace", "-trace-file", self.trace.path, *flags],
                                 check=True, capture_output=True, timeout=600).stdout
        except BaseException:
            self.trace.remove()
            raise
        self.pid = out.decode().split()[-1]
        env = {}
        with open(os.path.join(CACHE, "run", str(self.port), "env")) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                env[k] = v
        self.env = env
        self.fingerprint = env["VCSIM_SHA256"]
        self.server = "127.0.0.1:%d" % self.port
        self.script = script

    def sessions(self):
        """Session keys the simulator holds, as govc lists them."""
        e = dict(os.environ)
        e.update({"GOVC_URL": self.env["GOVC_URL"], "GOVC_INSECURE": "1"})
        out = subprocess.run([os.path.join(CACHE, "bin", "govc"), "session.ls"], env=e, capture_output=True,
                             check=True, timeout=60).stdout.decode().splitlines()[1:]
        return [line.split()[0] for line in out if "govc" not in line]

    def end_session(self, key):
        """Ends a session on the simulator, as vCenter does when it expires one."""
        e = dict(os.environ)
        e.update({"GOVC_URL": self.env["GOVC_URL"], "GOVC_INSECURE": "1"})
        subprocess.run([os.path.join(CACHE, "bin", "govc"), "session.rm", key], env=e, capture_output=True,
                       check=True, timeout=60)

    def wait_logouts(self, n, what):
        """Waits until the simulator has answered n logouts in all, then checks
        that it holds no session of the program's."""
        self.trace.wait("LogoutResponse", n, 60, what)
        assert self.sessions() == [], "sessions left after " + what

    def stop(self):
        if self.pid:
            subprocess.run([self.script, "stop", self.pid], capture_output=True)
            self.pid = None
            self.trace.remove()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def config_env(folder):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = folder
    return env


def connect(gf, sim, fingerprint="", password="pass", timeout=60):
    body = {"server": sim.server, "username": "user", "password": password, "fingerprint": fingerprint}
    c = gf.conn(timeout=timeout)
    try:
        return gf.json("POST", "/api/connect", body, conn=c)
    finally:
        c.close()


def wait_until(pred, timeout=60, what="condition"):
    """Asks until pred holds: only for a change that follows an event at once
    and has none of its own (the program merges the files it listed, or
    records a job's answer, just after it logs them)."""
    until = time.time() + timeout
    while not pred():
        if time.time() > until:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def wait_files(gf, after, timeout=120):
    """Waits for the background file scan to be merged: its log line, then the merge just after."""
    gf.wait_err(b'msg="datastore files ready"', timeout, after)
    wait_until(lambda: "pending" not in gf.json("GET", "/api/state")[1], 30, "the file scan's merge")


def wait_job(gf, job, after, timeout=120):
    """Waits for a scan job to end: its log line, then the answer it records just after."""
    gf.wait_err(b'msg="scan complete"', timeout, after)
    wait_until(lambda: gf.json("GET", "/api/scan?id=" + job)[0] != 202, 30, "the job's answer")


def scanned(gf, sim, fingerprint=""):
    """Connects and waits for the scan's answer: a scan of seconds can outlast
    the 20 seconds the request waits on a slow machine, and then the job is
    followed to its end."""
    mark = len(gf.err)
    status, got = connect(gf, sim, fingerprint)
    if status == 202:
        wait_job(gf, got["id"], mark)
        status, got = gf.json("GET", "/api/scan?id=" + got["id"])
    return status, got


def start_connect(gf, sim, fingerprint):
    """Starts a connect on a thread; the answer lands in the returned list."""
    got = []
    t = threading.Thread(target=lambda: got.append(connect(gf, sim, fingerprint)))
    t.start()
    return t, got


def wait_busy(gf, after=0):
    """Waits until a scan has signed in and reads the estate (its log line)."""
    gf.wait_err(b"level=INFO msg=scanning ", 60, after)
    assert gf.json("GET", "/api/state")[1]["busy"], "the scan is not running"


def trust(folder, sim):
    """Stores the simulator's certificate as trusted in the pins.json under folder."""
    path = os.path.join(folder, "glimmerfold")
    os.makedirs(path, mode=0o700, exist_ok=True)
    with open(os.path.join(path, "pins.json"), "w") as f:
        json.dump({"version": 1, "pins": {sim.server: sim.fingerprint}}, f)
    os.chmod(os.path.join(path, "pins.json"), 0o600)


class LiveScan(unittest.TestCase):
    def test_trust_scan_files_refresh_disconnect(self):
        # Listing a datastore takes seconds, so the file scan is surely still
        # running when the first revision is read, however fast the machine.
        with tempfile.TemporaryDirectory() as cfg, Simulator("-dc", "1", "-cluster", "1", "-host", "2",
                                                            "-vm", "3", "-method-delay",
                                                            "SearchDatastoreSubFolders_Task:4000") as sim, \
                Glimmerfold(env=config_env(cfg)) as gf:
            # An unknown certificate: the answer carries what the user must check.
            status, got = connect(gf, sim)
            self.assertEqual(status, 502)
            self.assertEqual(got["error"], "This computer does not trust the certificate of 127.0.0.1. Check its "
                                           "fingerprint before you trust it.")
            cert = got["certificate"]
            self.assertEqual((cert["host"], cert["fingerprint"], cert["expired"], cert["changed"]),
                             ("127.0.0.1", sim.fingerprint, False, False))
            self.assertRegex(cert["notAfter"], r"^\d{4}-\d\d-\d\d$")

            # A fingerprint that was not just shown is ignored, and the offer is used up.
            other = ":".join(["AB"] * 32)
            status, got = connect(gf, sim, other)
            self.assertEqual((status, "certificate" in got), (502, True))
            pins = os.path.join(cfg, "glimmerfold", "pins.json")
            self.assertFalse(os.path.exists(pins))

            # Confirming the certificate just shown saves the pin and scans.
            mark = len(gf.err)
            status, got = connect(gf, sim, sim.fingerprint.lower().replace(":", ""))
            self.assertEqual(status, 200, got)
            self.assertEqual((got["loaded"], got["live"], got["source"]["kind"]), (True, True, "live"))
            first = gf.json("GET", "/api/views/vms")[1]["rev"]
            self.assertEqual(gf.json("GET", "/api/state")[1].get("pending"), ["files", "orphans"],
                             "the file scan ended before the first revision was read")
            with open(pins) as f:
                self.assertEqual(json.load(f)["pins"], {sim.server: sim.fingerprint})
            self.assertEqual(stat.S_IMODE(os.stat(pins).st_mode), 0o600)
            views = {v["id"]: v for v in gf.json("GET", "/api/views")[1]}
            self.assertEqual(views["vms"]["count"], 6)
            self.assertEqual(views["hosts"]["count"], 3)

            # The file scan runs in the background and is merged as a new revision.
            wait_files(gf, mark)
            self.assertEqual(gf.json("GET", "/api/views/vms")[1]["rev"], first + 1)
            self.assertEqual(gf.json("GET", "/api/views/vms/rows/0?rev=%d" % first)[0], 412)
            files = next(v for v in gf.json("GET", "/api/views")[1] if v["id"] == "files")
            self.assertTrue(files["collected"])

            # The pin is used from now on without asking.
            self.assertEqual(len(sim.sessions()), 1)
            status, got = gf.json("POST", "/api/refresh")
            self.assertEqual((status, got["live"]), (200, True))
            self.assertEqual(len(sim.sessions()), 1)  # the same session scanned again
            status, got = gf.json("GET", "/api/scan?id=nope")
            self.assertEqual((status, got), (404, {"error": "no such scan"}))
            self.assertEqual(gf.json("POST", "/api/scan/cancel"), (409, {"error": "no scan is running"}))

            # Disconnect logs the session out and forgets the scan.
            status, got = gf.json("POST", "/api/disconnect")
            self.assertEqual((status, got["loaded"], got["live"]), (200, False, False))
            self.assertEqual(sim.sessions(), [])
            self.assertEqual(gf.json("POST", "/api/refresh"),
                             (409, {"error": "only a live connection can be refreshed"}))
            self.assertNotIn(b"pass\"", gf.err)
            self.assertEqual(gf.stop(), 0)

    def test_input_and_sign_in_errors(self):
        with tempfile.TemporaryDirectory() as cfg, Simulator("-dc", "1", "-cluster", "1", "-host", "1",
                                                            "-vm", "1") as sim, \
                Glimmerfold("-demo", env=config_env(cfg)) as gf:
            before = gf.json("GET", "/api/state")[1]["source"]
            cases = [
                ({"server": "", "username": "u", "password": "p"}, 400),
                ({"server": "a b", "username": "u", "password": "p"}, 400),
                ({"server": sim.server, "username": "  ", "password": "p"}, 400),
                ({"server": sim.server, "username": "u", "password": "p", "fingerprint": "xyz"}, 400),
                ({"server": 5, "username": "u"}, 400),
            ]
            for body, want in cases:
                status, got = gf.json("POST", "/api/connect", body)
                self.assertEqual(status, want, body)
                self.assertIn("error", got)
            self.assertEqual(gf.json("POST", "/api/connect", {"server": sim.server, "username": " "})[1],
                             {"error": "username is required"})
            status, got = connect(gf, sim)
            status, got = connect(gf, sim, sim.fingerprint, password="wrong")
            self.assertEqual(status, 502)
            self.assertNotIn("certificate", got)
            self.assertEqual(gf.json("GET", "/api/state")[1]["source"], before)
            self.assertEqual(sim.sessions(), [])

            # Opening a scan file ends a live connection.
            scan = gf.request("GET", "/api/export/json")[2]
            status, got = connect(gf, sim)  # the pin was saved by the confirmed try above
            self.assertEqual((status, got["live"]), (200, True))
            self.assertEqual(len(sim.sessions()), 1)
            logouts = sim.trace.count("LogoutResponse")
            status, _, data = gf.request("POST", "/api/import", body=scan, headers={"Content-Type": "application/json"})
            self.assertEqual(status, 200)
            self.assertEqual((json.loads(data)["live"], json.loads(data)["source"]["kind"]), (False, "imported"))
            sim.wait_logouts(logouts + 1, "the replaced session's logout")
            self.assertEqual(gf.stop(), 0)
            self.assertNotIn(b"wrong", gf.err)


class Interrupted(unittest.TestCase):
    """A scan that takes long enough to be interrupted."""

    @classmethod
    def setUpClass(cls):
        # Each property read takes a second, so every scan here runs for several
        # seconds whatever the machine's speed, and there is time to interrupt it.
        cls.sim = Simulator("-dc", "2", "-cluster", "4", "-host", "8", "-vm", "150",
                            "-method-delay", "RetrievePropertiesEx:1000")
        cls.pins = tempfile.TemporaryDirectory()
        trust(cls.pins.name, cls.sim)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.pins.cleanup()

    def test_cancel_and_two_connects(self):
        with Glimmerfold("-demo", env=config_env(self.pins.name)) as gf:
            before = gf.json("GET", "/api/state")[1]["source"]
            logouts = self.sim.trace.count("LogoutResponse")
            t, got = start_connect(gf, self.sim, "")
            wait_busy(gf)
            self.assertEqual(connect(gf, self.sim), (409, {"error": "a scan is already running"}))
            self.assertEqual(gf.json("POST", "/api/demo"), (409, {"error": "a scan is running; wait for it to finish"}))
            status, scanning = gf.json("POST", "/api/scan/cancel")
            self.assertEqual((status, scanning["scanning"], scanning["server"]), (202, True, self.sim.server))
            t.join()
            self.assertEqual(got[0], (502, {"error": "The scan was cancelled."}))
            # The finished job's answer can be fetched again.
            self.assertEqual(gf.json("GET", "/api/scan?id=" + scanning["id"]), got[0])
            state = gf.json("GET", "/api/state")[1]
            self.assertEqual((state["busy"], state["live"], state["source"]), (False, False, before))
            self.sim.wait_logouts(logouts + 1, "the cancelled scan's logout")

    def test_abandoned_request_then_poll(self):
        with Glimmerfold(env=config_env(self.pins.name)) as gf:
            # The client gives up waiting; the job goes on and is polled by its id
            # (the first job of a run is 1).
            body = json.dumps({"server": self.sim.server, "username": "user", "password": "pass"}).encode()
            s = socket.create_connection(("127.0.0.1", gf.port), timeout=30)
            s.sendall(("POST /api/connect HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                       "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                       % (gf.host, gf.token, len(body))).encode() + body)
            wait_busy(gf)
            s.close()
            # Every property read takes a second: the job surely still runs.
            self.assertEqual(gf.json("GET", "/api/scan?id=1"),
                             (202, {"scanning": True, "id": "1", "server": self.sim.server}))
            wait_job(gf, "1", 0)
            status, got = gf.json("GET", "/api/scan?id=1")
            self.assertEqual(status, 200, got)
            self.assertEqual((got["live"], got["loaded"]), (True, True))
            self.assertEqual(gf.json("GET", "/api/scan?id=1")[0], 200)  # fetched again
            self.assertEqual(gf.json("GET", "/api/scan?id=2"), (404, {"error": "no such scan"}))
            self.assertEqual(gf.json("GET", "/api/scan"), (404, {"error": "no such scan"}))
            self.assertEqual(gf.stop(), 0)

    def test_simulator_stops_mid_scan(self):
        # Every property read takes three seconds, so the scan is surely still
        # running when the simulator goes away, however fast the machine is.
        sim = Simulator("-dc", "1", "-cluster", "1", "-host", "2", "-vm", "5",
                        "-method-delay", "RetrievePropertiesEx:3000")
        with tempfile.TemporaryDirectory() as cfg, Glimmerfold("-demo", env=config_env(cfg)) as gf:
            before = gf.json("GET", "/api/state")[1]["source"]
            status, got = connect(gf, sim)
            self.assertEqual(status, 502)
            t, got = start_connect(gf, sim, got["certificate"]["fingerprint"])
            wait_busy(gf)
            sim.stop()
            t.join()
            status, body = got[0]
            self.assertEqual(status, 502)
            self.assertTrue(body["error"], body)
            state = gf.json("GET", "/api/state")[1]
            self.assertEqual((state["busy"], state["live"], state["source"]), (False, False, before))
            self.assertEqual(gf.stop(), 0)

    def test_interrupt_during_a_scan(self):
        with Glimmerfold(env=config_env(self.pins.name)) as gf:
            t, got = start_connect(gf, self.sim, "")
            wait_busy(gf)
            start = time.time()
            self.assertEqual(gf.stop(signal.SIGINT, timeout=60), 0)
            self.assertLess(time.time() - start, 45)
            t.join()
        # The interrupted scan kept no session on the server.
        self.assertEqual(self.sim.sessions(), [])

    def test_shutdown_logs_the_held_session_out(self):
        with Glimmerfold(env=config_env(self.pins.name)) as gf:
            status, got = scanned(gf, self.sim)
            self.assertEqual((status, got["live"]), (200, True), got)
            self.assertEqual(len(self.sim.sessions()), 1)
            self.assertEqual(gf.stop(signal.SIGTERM, timeout=60), 0)
        self.assertEqual(self.sim.sessions(), [])


@contextlib.contextmanager
def trusted(delay):
    """A one-VM simulator whose method calls are delayed as given, and the program, which trusts it."""
    with tempfile.TemporaryDirectory() as cfg, Simulator("-dc", "1", "-cluster", "1", "-host", "1", "-vm", "1",
                                                        "-method-delay", delay) as sim:
        trust(cfg, sim)
        with Glimmerfold(env=config_env(cfg)) as gf:
            yield sim, gf


class SlowScan(unittest.TestCase):
    def test_the_request_stops_waiting_and_the_client_polls(self):
        # Every property read takes three seconds and a scan makes more than
        # seven of them, so it surely outlasts the 20 seconds a request waits.
        with trusted("RetrievePropertiesEx:3000") as (sim, gf):
            status, got = connect(gf, sim, timeout=120)
            self.assertEqual((status, got), (202, {"scanning": True, "id": "1", "server": sim.server}))
            self.assertEqual(gf.json("GET", "/api/scan?id=2"), (404, {"error": "no such scan"}))
            wait_job(gf, "1", 0, 300)
            status, got = gf.json("GET", "/api/scan?id=1")
            self.assertEqual((status, got["live"], got["busy"], got["source"]["server"]),
                             (200, True, False, sim.server))
            self.assertEqual(gf.stop(), 0)


class DisconnectRace(unittest.TestCase):
    def test_a_scan_loaded_while_disconnecting_goes_with_it(self):
        # The logout of a disconnect takes eight seconds, long enough for a
        # connect from another page to finish in between.
        with trusted("Logout:8000") as (sim, gf):
            status, got = connect(gf, sim)
            self.assertEqual((status, got["live"]), (200, True), got)
            done = []
            t = threading.Thread(target=lambda: done.append(gf.json("POST", "/api/disconnect", conn=gf.conn(60))))
            t.start()
            # The old session is forgotten before its logout is sent; the
            # logout is still under way once the simulator has it.
            sim.trace.wait("Logout", 1, 30, "the disconnect's logout")
            self.assertFalse(gf.json("GET", "/api/state")[1]["live"])
            status, got = connect(gf, sim)
            raced = t.is_alive()
            t.join()
            self.assertEqual((status, got["live"]), (200, True), got)
            self.assertEqual(done[0][0], 200)
            state = gf.json("GET", "/api/state")[1]
            if not raced:
                self.skipTest("the connect took longer than the logout; nothing raced")
            # The disconnect ended last: nothing is held, not even the new session.
            self.assertEqual((state["loaded"], state["live"], "pending" in state), (False, False, False), state)
            self.assertEqual(gf.json("POST", "/api/refresh"),
                             (409, {"error": "only a live connection can be refreshed"}))
            sim.wait_logouts(2, "both sessions' logouts")
            self.assertEqual(gf.stop(), 0)


class PendingFiles(unittest.TestCase):
    def test_a_new_load_stops_the_file_scan(self):
        with tempfile.TemporaryDirectory() as cfg, Simulator("-dc", "1", "-cluster", "1", "-host", "1",
                                                            "-vm", "1") as sim, \
                Glimmerfold(env=config_env(cfg)) as gf:
            # Enough files that the listing is still running when the
            # simulator is frozen just after the scan.
            tmp = sim.env["VCSIM_TMPDIR"]
            folder = next(os.path.join(tmp, d) for d in sorted(os.listdir(tmp)) if os.path.isdir(os.path.join(tmp, d)))
            for k in range(80):
                sub = os.path.join(folder, "bulk%d" % k)
                os.makedirs(sub)
                for i in range(500):
                    open(os.path.join(sub, "f%d.vmdk" % i), "w").close()
            fingerprint = connect(gf, sim)[1]["certificate"]["fingerprint"]
            mark = len(gf.err)
            status, got = connect(gf, sim, fingerprint)
            os.kill(int(sim.pid), signal.SIGSTOP)
            try:
                self.assertEqual((status, got.get("pending")), (200, ["files", "orphans"]), got)
                self.assertEqual(gf.json("GET", "/api/state")[1].get("pending"), ["files", "orphans"])
                status, got = gf.json("POST", "/api/demo")
                self.assertEqual((status, got["live"], got["source"]["kind"]), (200, False, "demo"))
                self.assertNotIn("pending", got)
                rev = gf.json("GET", "/api/views/vms")[1]["rev"]
            finally:
                os.kill(int(sim.pid), signal.SIGCONT)
            # The stopped listing is never merged into the demo.
            gf.wait_err(b'msg="listing datastore files stopped"', 60, mark)
            state = gf.json("GET", "/api/state")[1]
            self.assertEqual((state["source"]["kind"], "pending" in state), ("demo", False))
            self.assertEqual(gf.json("GET", "/api/views/vms")[1]["rev"], rev)
            sim.wait_logouts(1, "the replaced session's logout")
            self.assertEqual(gf.stop(), 0)


class Expired(unittest.TestCase):
    def test_refresh_after_the_session_expired(self):
        with tempfile.TemporaryDirectory() as cfg, Simulator("-dc", "1", "-cluster", "1", "-host", "1",
                                                            "-vm", "2") as sim, \
                Glimmerfold(env=config_env(cfg)) as gf:
            fingerprint = connect(gf, sim)[1]["certificate"]["fingerprint"]
            mark = len(gf.err)
            status, got = connect(gf, sim, fingerprint)
            self.assertEqual((status, got["live"]), (200, True), got)
            wait_files(gf, mark)
            before = gf.json("GET", "/api/state")[1]["source"]
            rev = gf.json("GET", "/api/views/vms")[1]["rev"]
            keys = sim.sessions()
            self.assertEqual(len(keys), 1)
            sim.end_session(keys[0])

            status, got = gf.json("POST", "/api/refresh")
            self.assertEqual((status, got), (502, {"error": "Your vCenter session has expired, so %s can't be scanned "
                                                            "again. The scan stays open; connect again to refresh "
                                                            "it." % sim.server}))
            state = gf.json("GET", "/api/state")[1]
            self.assertEqual((state["live"], state["loaded"], state["source"]), (False, True, before))
            # The scan on show did not change.
            self.assertEqual(gf.json("GET", "/api/views/vms/rows/0?rev=%d" % rev)[0], 200)
            self.assertEqual(gf.json("POST", "/api/refresh"),
                             (409, {"error": "only a live connection can be refreshed"}))
            self.assertEqual(gf.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    unittest.main()
