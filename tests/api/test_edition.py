"""The edition hooks: the test edition (glimmerfold-testext, built beside the
program, whose extension implements every hook and records each call), its
network mode over TLS, and the shipped program, which has no extension."""
import contextlib
import http.client
import http.server
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gfapi  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402
import test_live  # noqa: E402
from test_live import Simulator  # noqa: E402

COMMANDS = ("\nCommands (glimmerfold <command> -help for theirs):\n"
            "  whoami     print the arguments and exit with status 3 (test edition)\n")
# Each flag of the test edition in the usage listing: its line and its help line.
TEST_FLAG = re.compile(r"  -test-[a-z-]+( string)?\n    \t[^\n]*\n")
NOT_SIGNED_IN = "not signed in, or your session has ended: sign in again"
WRONG = {"error": "Wrong username or password."}
SERVING = b"Sign in with an account of this server.\n"
GENERIC_CONNECT = ("Could not connect or sign in. Check the server's name and port, and the username and password; "
                   "this Glimmerfold server's log has the details.")


def testext():
    """The test edition's binary, beside the program's."""
    return os.path.join(os.path.dirname(os.path.abspath(gfapi.BINARY)), "glimmerfold-testext")


@contextlib.contextmanager
def binary(path):
    saved = gfapi.BINARY
    gfapi.BINARY = path
    try:
        yield
    finally:
        gfapi.BINARY = saved


class Calls:
    """The -test-calls file: one JSON object per hook call."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "calls.jsonl")

    def all(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as f:
            return [json.loads(line) for line in f]

    def hooks(self, after=0):
        return [c["hook"] for c in self.all()[after:]]

    def count(self):
        return len(self.all())


class Edition(Glimmerfold):
    """The test edition in local mode, started and used like the program."""

    def _start(self, *args, **kw):
        with binary(testext()):
            return super()._start(*args, **kw)


def write_json(path, value):
    """Replaces the file at path whole, as a running program may read it at any moment."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, path)


class Network(Edition):
    """The test edition in network mode on a port the system picks: HTTPS,
    verified against the certificate it made at start."""

    def __init__(self, accounts, *args):
        self._start(("-addr", "127.0.0.1:0", "-test-network", "-test-accounts", accounts, *args), None, True, None,
                    SERVING, True)
        try:
            m = re.search(rb"Glimmerfold Test v1\.0\.0 is serving at (https://127\.0\.0\.1:(\d+))\n", self.out)
            assert m, self.out
            self.url = m.group(1).decode()
            self.port = int(m.group(2))
            self.host = "127.0.0.1:%d" % self.port
            self.base = self.url + "/"
            self.pem = ssl.get_server_certificate(("127.0.0.1", self.port), timeout=30)
            self.tls = ssl.create_default_context(cadata=self.pem)
        except BaseException:
            self.__exit__()  # no with-block owns the program yet
            raise

    def conn(self, timeout=60, source=None):
        """A connection from this host's loopback address source (127.0.0.1 unless given)."""
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.tls,
                                           source_address=(source, 0) if source else None)

    def sign_in(self, username, password, want=200, answer=None, conn=None):
        """Signs in; a refusal (want other than 200) must answer the error body
        given, by default the wrong-password one."""
        status, got = self.json("POST", "/api/login", {"username": username, "password": password}, token=False,
                                conn=conn)
        assert status == want, (status, got)
        if want != 200:
            assert got == (answer or WRONG), got
        return got

    def token_for(self, username, password):
        return self.sign_in(username, password)["token"]


ACCOUNTS = {
    "alice": {"password": "wonderland", "stamp": "a1", "disabled": False},
    "bob": {"password": "builder", "stamp": "b1", "disabled": False},
    "carol": {"password": "carols", "stamp": "c1", "disabled": True},
}


class NetworkTest:
    """A test class's folder with the accounts file (and the calls file) for its programs."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.accounts = os.path.join(self.folder.name, "accounts.json")
        write_json(self.accounts, ACCOUNTS)
        self.calls = Calls(self.folder.name)

    def network(self, *args):
        return Network(self.accounts, "-test-calls", self.calls.path, *args)


def run_edition(path, *args, timeout=60):
    p = subprocess.run([path, *args], capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def demo_vms(gf):
    """The VMs of the inventory on show, as its scan file has them."""
    return json.loads(gf.request("GET", "/api/export/json")[2])["vms"]


class LocalHooks(unittest.TestCase):
    """Local mode: each hook is called at its call site, and what it gives is served."""

    def test_hooks_at_their_call_sites(self):
        with tempfile.TemporaryDirectory() as folder:
            calls = Calls(folder)
            with Edition("-test-calls", calls.path) as gf:
                # Start-up: the flags, the network-mode question (no), and the
                # routes and files, once, as the handler is built.
                self.assertEqual(calls.all(), [{"hook": "Flags"}, {"hook": "NetworkMode", "network": False},
                                               {"hook": "Routes"}, {"hook": "Assets"}])

                status, state = gf.json("GET", "/api/state")
                self.assertEqual(status, 200)
                self.assertEqual(state["edition"], {"name": "Test", "scripts": ["/ext/test.js"]})
                # The extension's state counts the calls so far, its own included.
                self.assertEqual(state["ext"], {"calls": calls.count()})
                self.assertEqual(calls.hooks(4), ["Scripts", "State"])

                mark = calls.count()
                self.assertEqual(gf.json("POST", "/api/demo")[0], 200)
                n = len(demo_vms(gf))
                self.assertGreater(n, 0)
                # Without -test-combine the given inventory is shown, with the engine's report.
                self.assertEqual(calls.all()[mark:mark + 2], [{"hook": "Combine", "in": n, "out": n},
                                                              {"hook": "Augment", "vms": n}])
                self.assertNotIn("CombinedReport", calls.hooks())

                mark = calls.count()
                self.assertEqual(gf.json("POST", "/api/disconnect")[0], 200)
                self.assertEqual(calls.hooks(mark)[:1], ["Reset"])

                # The extension's route sits behind the token guard.
                self.assertEqual(gf.json("GET", "/api/test/whoami"), (200, {"user": "", "acting": ""}))
                self.assertEqual(gf.request("GET", "/api/test/whoami", token=False)[0], 401)

                # Its files are served under /ext/, GET and HEAD only.
                status, headers, body = gf.request("GET", "/ext/test.js", token=False)
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-type"].startswith("text/javascript"), headers)
                self.assertIn(b"register(", body)
                self.assertEqual(gf.request("HEAD", "/ext/test.js", token=False)[0], 200)
                self.assertEqual(gf.request("POST", "/ext/test.js", token=False)[0], 405)
                self.assertEqual(gf.request("GET", "/ext/other.js", token=False)[0], 404)

                mark = calls.count()
                self.assertEqual(gf.stop(), 0)
            # Closing the extension is the last step of the shutdown.
            self.assertEqual(calls.hooks(mark), ["Close"])
            # With a console there is no idle watch, so nobody asks to keep running.
            self.assertNotIn("KeepRunning", calls.hooks())

    def test_combined_inventory_and_report(self):
        with tempfile.TemporaryDirectory() as folder:
            calls = Calls(folder)
            with Edition("-test-calls", calls.path, "-test-combine") as gf:
                mark = calls.count()
                self.assertEqual(gf.json("POST", "/api/demo")[0], 200)
                shown = demo_vms(gf)
                self.assertFalse([vm["name"] for vm in shown if vm.get("template")])
                combined = calls.all()[mark:]
                held = combined[0]["in"]
                # The demo has templates, and the shown inventory lacks them.
                self.assertGreater(held, len(shown))
                self.assertEqual(combined[:3], [{"hook": "Combine", "in": held, "out": len(shown)},
                                                {"hook": "CombinedReport", "vms": len(shown)},
                                                {"hook": "Augment", "vms": len(shown)}])
                self.check_finding(gf)

                # A scan file of the shown VMs and one template: the template is dropped.
                scan = json.loads(gf.request("GET", "/api/export/json")[2])
                template = dict(scan["vms"][0], name="test-template", moRef="vm-test-template", template=True)
                scan["vms"].append(template)
                mark = calls.count()
                status, _, data = gf.request("POST", "/api/import", body=json.dumps(scan),
                                             headers={"Content-Type": "application/json"})
                self.assertEqual(status, 200, data)
                self.assertEqual(calls.all()[mark], {"hook": "Combine", "in": len(shown) + 1, "out": len(shown)})
                self.assertNotIn("test-template", [vm["name"] for vm in demo_vms(gf)])
                self.assertEqual(gf.stop(), 0)

    def check_finding(self, gf):
        """The combined report's health view carries the test finding among the warnings."""
        status, view = gf.json("GET", "/api/views/health")
        self.assertEqual(status, 200)
        rows = [[c["t"] for c in row["cells"]] for row in view["rows"]]
        ours = [i for i, r in enumerate(rows) if r[1] == "Glimmerfold test edition"]
        self.assertEqual(len(ours), 1, rows)
        i = ours[0]
        self.assertEqual(rows[i][0], "Warning")
        self.assertEqual(view["rows"][i]["cells"][0].get("tone"), "warn")
        # Worst first: nothing milder before it, nothing worse after it.
        self.assertNotIn("Info", [r[0] for r in rows[:i]])
        self.assertNotIn("Critical", [r[0] for r in rows[i + 1:]])
        overview = gf.json("GET", "/api/overview")[1]
        self.assertEqual(overview["findings"], len(rows))


class Commands(unittest.TestCase):
    """The edition's commands and flags on the command line."""

    def test_command(self):
        code, out, err = run_edition(testext(), "whoami", "a b", "-x")
        self.assertEqual((code, json.loads(out), err), (3, {"command": "whoami", "args": ["a b", "-x"]}, ""))
        # A first argument that is a flag is never a command.
        code, out, err = run_edition(testext(), "-whoami")
        self.assertEqual((code, out), (1, ""))
        self.assertIn("flag provided but not defined: -whoami\n", err)

    def test_usage(self):
        free = run_edition(gfapi.BINARY, "-h")
        ext = run_edition(testext(), "-h")
        self.assertEqual((free[0], ext[0]), (0, 0))
        self.assertNotIn("Commands", free[2])
        # The edition adds its commands after the introduction and its flags
        # to the listing; the rest is the program's own.
        intro = "Starts Glimmerfold and opens it in your default browser.\n"
        self.assertIn(intro + COMMANDS + "\nFlags:\n", ext[2])
        self.assertEqual(len(TEST_FLAG.findall(ext[2])), 13, ext[2])
        self.assertEqual(TEST_FLAG.sub("", ext[2].replace(COMMANDS, "")), free[2])

    def test_usage_lists_the_commands_hook(self):
        # The usage asks for the commands, after the flags hook added its flags.
        with tempfile.TemporaryDirectory() as folder:
            calls = Calls(folder)
            code, _, _ = run_edition(testext(), "-test-calls", calls.path, "-h")
            self.assertEqual(code, 0)
            self.assertEqual(calls.hooks(), ["Flags", "Commands"])

    def test_version(self):
        code, out, _ = run_edition(testext(), "-version")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^glimmerfold Test v1\.0\.0 \([0-9a-f]+\)\n$")


class FreeEdition(unittest.TestCase):
    """The shipped program has no extension: nothing of the test edition."""

    def test_nothing_of_an_extension(self):
        with Glimmerfold() as gf:
            status, state = gf.json("GET", "/api/state")
            self.assertEqual(status, 200)
            self.assertEqual(state["edition"], {"name": "Free"})
            self.assertNotIn("ext", state)
            self.assertEqual(gf.request("GET", "/ext/test.js", token=False)[0], 404)
            self.assertEqual(gf.json("GET", "/api/test/whoami"), (404, {"error": "no such endpoint"}))
            self.assertEqual(gf.stop(), 0)

    def test_no_argument_is_a_command(self):
        # "whoami" first: the program starts (and ignores it) instead of running a command.
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, XDG_CONFIG_HOME=folder, PATH=folder)  # no browser launcher to be found
            p = subprocess.Popen([gfapi.BINARY, "whoami", "-no-browser"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env)
            try:
                out = b""
                while b"Press Ctrl+C to quit.\n" not in out:
                    line = p.stdout.readline()
                    self.assertTrue(line, "the program ended: %r" % (out,))
                    out += line
                self.assertIn(b"Glimmerfold Free v1.0.0 is running at http://127.0.0.1:", out)
                p.send_signal(signal.SIGINT)
                self.assertEqual(p.wait(60), 0)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                p.stdout.close()
                p.stderr.close()


def trusted_folder(sim):
    folder = tempfile.TemporaryDirectory()
    test_live.trust(folder.name, sim)
    return folder


class LiveHooks(unittest.TestCase):
    """A refresh against the simulator calls Rescan before the new inventory is loaded."""

    def test_rescan_on_refresh(self):
        with Simulator("-dc", "1", "-cluster", "1", "-host", "1", "-vm", "2") as sim, \
                trusted_folder(sim) as cfg, tempfile.TemporaryDirectory() as folder:
            calls = Calls(folder)
            with Edition("-test-calls", calls.path, env=test_live.config_env(cfg)) as gf:
                mark, err = calls.count(), len(gf.err)
                status, got = test_live.connect(gf, sim)
                self.assertEqual((status, got["live"]), (200, True), got)
                test_live.wait_files(gf, err)
                # A new connection is no rescan.
                self.assertNotIn("Rescan", calls.hooks(mark))

                mark = calls.count()
                status, got = gf.json("POST", "/api/refresh")
                self.assertEqual((status, got["live"]), (200, True), got)
                # Rescan first, then the load's build (the file scan's merge may follow).
                self.assertEqual(calls.hooks(mark)[:3], ["Rescan", "Combine", "Augment"])
                self.assertEqual(gf.stop(), 0)


class NetworkStart(NetworkTest, unittest.TestCase):
    """A network configuration the program refuses ends the start-up before anything is served."""

    def test_bad_permitted_server(self):
        code, out, err = run_edition(testext(), "-no-browser", "-addr", "127.0.0.1:0", "-test-network",
                                     "-test-accounts", self.accounts, "-test-servers", "vc.example, bad host")
        self.assertEqual((code, out, err), (1, "", 'glimmerfold: allowed vCenters: "bad host" is not a server name '
                                                   "or address (host, or host:port)\n"))


class NetworkSignIn(NetworkTest, unittest.TestCase):
    """Network mode: sign-in, the session's token, its users and sign-out."""

    def test_sign_in_state_and_out(self):
        with self.network() as gf:
            self.assertEqual(self.calls.hooks()[:2], ["Flags", "NetworkMode"])
            self.assertEqual(self.calls.all()[1], {"hook": "NetworkMode", "network": True})
            self.assertEqual(gf.json("GET", "/api/auth", token=False), (200, {"edition": "Test", "mode": "login"}))
            # Network mode has no launch link: the path is one of the guarded API's.
            self.assertEqual(gf.json("POST", "/api/session", {"boot": "x"}, token=False),
                             (401, {"error": NOT_SIGNED_IN}))

            gf.sign_in("alice", "wrong", want=401)
            for bad in (" ", "al ice", "a" * 65):
                gf.sign_in(bad, "wonderland", want=400, answer={"error": "enter your username and password"})
            got = gf.sign_in("Alice", "wonderland")
            self.assertEqual(got["user"], "alice")
            self.assertRegex(got["token"], r"^[A-Za-z0-9_-]{43}$")
            alice = got["token"]
            bob = gf.token_for("bob", "builder")

            status, state = gf.json("GET", "/api/state", token=alice)
            self.assertEqual(status, 200)
            # Who else is signed in is not told unless the team may see it.
            self.assertEqual((state["network"], state["user"], state["users"]), (True, "alice", ["alice"]))
            self.assertEqual(state["edition"], {"name": "Test", "scripts": ["/ext/test.js"]})
            self.assertNotIn("prefs", state)
            self.assertEqual(gf.json("GET", "/api/test/whoami", token=bob), (200, {"user": "bob", "acting": "bob"}))
            self.assertEqual(gf.json("GET", "/api/logs", token=alice),
                             (200, {"entries": [], "last": 0, "serverLog": True}))
            self.assertEqual(gf.json("POST", "/api/quit", token=alice),
                             (403, {"error": "a network service can't be quit from the browser; stop the service on "
                                             "the server"}))

            # A token that is no session: 401, and the connection is closed.
            for token in ("x" * 43, ""):
                status, headers, body = gf.request("GET", "/api/state", token=token)
                self.assertEqual((status, json.loads(body)), (401, {"error": NOT_SIGNED_IN}), token)
                self.assertEqual(headers.get("connection"), "close")

            status, _, body = gf.request("POST", "/api/logout", token=bob)
            self.assertEqual((status, body), (204, b""))
            self.assertEqual(gf.json("GET", "/api/state", token=bob)[0], 401)
            self.assertEqual(gf.stop(), 0)
        self.assertEqual(self.calls.hooks()[-1], "Close")

    def test_the_team_may_see_who_is_signed_in(self):
        with self.network("-test-list-users") as gf:
            alice = gf.token_for("alice", "wonderland")
            bob = gf.token_for("bob", "builder")
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[1]["users"], ["alice", "bob"])
            gf.request("POST", "/api/logout", token=bob)
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[1]["users"], ["alice"])
            self.assertEqual(gf.stop(), 0)

    def test_a_cross_site_sign_in_is_refused_and_not_counted(self):
        # What a page elsewhere makes a visitor's browser send: a no-cors
        # POST of plain text from another origin.
        cross_site = {"Content-Type": "text/plain;charset=UTF-8", "Origin": "https://intranet.example",
                      "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors"}
        body = json.dumps({"username": "alice", "password": "guess"})
        with self.network() as gf:
            for i in range(6):
                status, _, _ = gf.request("POST", "/api/login", body, headers=cross_site, token=False)
                self.assertEqual(status, 403, i)
            for i in range(4):
                gf.sign_in("alice", "wrong", want=401)
            # Four failures counted, not ten: the right password still gets in.
            gf.sign_in("alice", "wonderland")
            self.assertEqual(gf.stop(), 0)

    def test_stamp_and_disabled_accounts(self):
        with self.network() as gf:
            alice = gf.token_for("alice", "wonderland")
            bob = gf.token_for("bob", "builder")
            gf.sign_in("carol", "carols", want=401)  # disabled
            gf.sign_in("nobody", "x", want=401)

            # A changed stamp (a new password, say) ends that account's sessions only.
            write_json(self.accounts, dict(ACCOUNTS, alice={"password": "new", "stamp": "a2"}))
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 401)
            self.assertEqual(gf.json("GET", "/api/state", token=bob)[0], 200)
            gf.sign_in("alice", "wonderland", want=401)
            alice = gf.token_for("alice", "new")
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 200)

            # A disabled account's session ends at its next request.
            write_json(self.accounts, dict(ACCOUNTS, alice={"password": "new", "stamp": "a2"},
                                           bob={"password": "builder", "stamp": "b1", "disabled": True}))
            self.assertEqual(gf.json("GET", "/api/state", token=bob)[0], 401)
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[1]["users"], ["alice"])
            self.assertEqual(gf.stop(), 0)

    def test_blocked_after_five_failures(self):
        with self.network() as gf:
            for _ in range(5):
                gf.sign_in("alice", "wrong", want=401)
            # Blocked for this address, even with the right password.
            status, headers, body = gf.request("POST", "/api/login", {"username": "bob", "password": "builder"},
                                               token=False)
            # The block ends 15 minutes after the fifth failure, a moment ago.
            self.assertEqual((status, json.loads(body)),
                             (429, {"error": "Too many failed sign-ins. Try again in 15 minutes."}))
            self.assertIn(int(headers["retry-after"]), range(840, 901))
            self.assertEqual(gf.stop(), 0)


def wait_past(t, seconds):
    """Waits until the monotonic clock is seconds past t: the event a
    session's expiry waits on is the passing of time."""
    left = t + seconds - time.monotonic()
    if left > 0:
        time.sleep(left)


class NetworkExpiry(NetworkTest, unittest.TestCase):
    """Sessions end after their life and after their idle time."""

    def test_session_life(self):
        with self.network("-test-session-ttl", "2s") as gf:
            alice = gf.token_for("alice", "wonderland")
            signed_in = time.monotonic()  # the session was made before this
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 200)
            wait_past(signed_in, 2.5)
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 401)
            self.assertEqual(gf.stop(), 0)

    def test_idle_time(self):
        # Alice's requests come half the idle time apart, so a request may
        # take up to the other half on a slow machine; bob's session ages
        # past the idle time meanwhile.
        idle = 5
        with self.network("-test-idle-ttl", "%ds" % idle) as gf:
            alice = gf.token_for("alice", "wonderland")
            bob = gf.token_for("bob", "builder")
            # Each request keeps alice's session alive for the idle time; bob's ages.
            for _ in range(3):
                last = time.monotonic()
                self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 200)
                wait_past(last, idle / 2)
            self.assertEqual(gf.json("GET", "/api/state", token=bob)[0], 401)
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 200)
            last = time.monotonic()
            wait_past(last, idle + 0.3)
            self.assertEqual(gf.json("GET", "/api/state", token=alice)[0], 401)
            self.assertEqual(gf.stop(), 0)


class NetworkSlowSignIn(NetworkTest, unittest.TestCase):
    """An account check that takes longer than its 10 seconds is given up: 503."""

    def test_authenticate_time_limit(self):
        with self.network("-test-auth-delay", "60s") as gf:
            started = time.monotonic()
            status, got = gf.json("POST", "/api/login", {"username": "alice", "password": "wonderland"}, token=False)
            took = time.monotonic() - started
            self.assertEqual((status, got),
                             (503, {"error": "The server is busy signing people in. Try again in a moment."}))
            # The check was given its 10 seconds, and stopped when they ran out.
            self.assertGreater(took, 9.9)
            self.assertLess(took, 30)
            self.assertEqual(gf.stop(), 0)


class NetworkTransport(NetworkTest, unittest.TestCase):
    """The listener: TLS with a certificate for the address and localhost,
    the accepted Host values, and Strict-Transport-Security."""

    def test_certificate_hosts_and_hsts(self):
        with self.network() as gf:
            # The certificate verifies for the address and for localhost.
            for name, host in (("127.0.0.1", gf.host), ("localhost", "localhost:%d" % gf.port)):
                with socket.create_connection(("127.0.0.1", gf.port), 30) as raw, \
                        gf.tls.wrap_socket(raw, server_hostname=name) as s:
                    s.sendall(("GET /api/auth HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host).encode())
                    answer = b""
                    while chunk := s.recv(65536):
                        answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), (name, answer))
            for host in ("other:1", "127.0.0.1", "LOCALHOST:%d" % gf.port):
                status, headers, body = gf.request("GET", "/api/auth", token=False, headers={"Host": host})
                self.assertEqual((status, body), (421, b"unexpected Host header\n"), host)
            # The accepted origins are the hosts after https://.
            token = gf.token_for("alice", "wonderland")
            for origin, want in (("https://" + gf.host, 204), ("https://localhost:%d" % gf.port, 204),
                                 ("http://" + gf.host, 403), ("https://127.0.0.1", 403)):
                status, _, body = gf.request("POST", "/api/ping", token=token, headers={"Origin": origin})
                self.assertEqual(status, want, origin)
                if want == 403:
                    self.assertEqual(json.loads(body), {"error": "cross-origin request refused"})
            # Self-signed: no Strict-Transport-Security.
            status, headers, _ = gf.request("GET", "/api/auth", token=False)
            self.assertEqual(status, 200)
            self.assertNotIn("strict-transport-security", headers)
            self.assertEqual(gf.stop(), 0)
        with self.network("-test-ca-signed") as gf:
            status, headers, _ = gf.request("GET", "/api/auth", token=False)
            self.assertEqual((status, headers.get("strict-transport-security")), (200, "max-age=31536000"))
            self.assertEqual(gf.stop(), 0)

    def test_tls_1_2_only_with_forward_secrecy_and_aead(self):
        with self.network() as gf:
            def handshake(ciphers, tls12=True):
                ctx = ssl.create_default_context(cadata=gf.pem)
                if tls12:
                    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
                    ctx.set_ciphers(ciphers)
                with socket.create_connection(("127.0.0.1", gf.port), 30) as raw, \
                        ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                    return s.version(), s.cipher()[0]
            for cbc in ("ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "AES128-SHA", "AES256-GCM-SHA384"):
                with self.assertRaises(ssl.SSLError, msg=cbc):
                    handshake(cbc)
            for aead in ("ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                         "ECDHE-ECDSA-CHACHA20-POLY1305"):
                self.assertEqual(handshake(aead), ("TLSv1.2", aead))
            self.assertEqual(handshake(None, tls12=False)[0], "TLSv1.3")
            self.assertEqual(gf.stop(), 0)

    def test_a_connection_not_signed_in_is_let_go_soon(self):
        # The usual idle time is two minutes; a connection on which nobody
        # signed in gets five seconds, one that did keeps its time.
        with self.network() as gf:
            token = gf.token_for("alice", "wonderland")
            signed = gf.conn()
            self.assertEqual(gf.request("GET", "/api/state", token=token, conn=signed)[0], 200)
            anonymous = gf.conn()
            self.assertEqual(gf.request("GET", "/api/auth", token=False, conn=anonymous)[0], 200)
            started = time.monotonic()
            anonymous.sock.settimeout(60)
            self.assertEqual(anonymous.sock.recv(1), b"")  # the server's close
            self.assertLess(time.monotonic() - started, 60)
            self.assertEqual(gf.request("GET", "/api/state", token=token, conn=signed)[0], 200)
            signed.close()
            anonymous.close()
            self.assertEqual(gf.stop(), 0)


class NetworkCrowd(NetworkTest, unittest.TestCase):
    """One host holding sockets open takes only its share of the connections."""

    def test_held_sockets_leave_room_for_others(self):
        with self.network() as gf:
            held = []
            began = time.monotonic()
            try:
                for _ in range(300):
                    held.append(socket.create_connection(("127.0.0.1", gf.port), 30))
                started = time.monotonic()
                c = gf.conn(source="127.0.0.2")
                got = gf.sign_in("alice", "wonderland", conn=c)
                took = time.monotonic() - started
                c.close()
                self.assertEqual(got["user"], "alice")
                # Signed in while the 300 were still held (a connection that
                # sends nothing is let go after five seconds).
                self.assertLess(took, 5)
            finally:
                for s in held:
                    s.close()
            # The refusals are told in the log at most once a second, with their number.
            gf.wait_err(b"http: refused ")
            seconds = time.monotonic() - began
            lines = re.findall(rb"http: refused \d+ connections?[^\n]*, (\d+) over an address's share of 32", gf.err)
            self.assertTrue(lines, gf.err[-2000:])
            self.assertLessEqual(len(lines), int(seconds) + 2)
            self.assertEqual(gf.stop(), 0)


NO_SCAN = (409, {"error": "no scan loaded"})


def export(gf, token):
    status, _, body = gf.request("GET", "/api/export/json", token=token)
    assert status == 200, (status, body[:200])
    return json.loads(body)


class NetworkWorkspaces(NetworkTest, unittest.TestCase):
    """Each account has a workspace of its own: what one opens the others
    neither read nor change, through any route; a workspace goes with its
    user's last session, and only so many are held at once."""

    def setUp(self):
        super().setUp()
        write_json(self.accounts, dict(ACCOUNTS, dave={"password": "diver", "stamp": "d1"}))

    def reads(self, gf, token):
        """What each reading route answers the user: (status, what it holds)."""
        got = {}
        status, state = gf.json("GET", "/api/state", token=token)
        got["state"] = (status, state["loaded"])
        status, view = gf.json("GET", "/api/views/vms", token=token)
        got["view"] = (status, len(view["rows"]) if status == 200 else view)
        rev = view.get("rev", 0)
        status, row = gf.json("GET", "/api/views/vms/rows/0?rev=%d" % rev, token=token)
        got["row"] = (status, "detail" in row if status == 200 else row)
        for name, path in (("overview", "/api/overview"), ("views", "/api/views")):
            status, body = gf.json("GET", path, token=token)
            got[name] = (status, status == 200 or body)
        status, _, body = gf.request("GET", "/api/export/csv/vms", token=token)
        got["csv"] = (status, body.count(b"\n") - 1 if status == 200 else json.loads(body))
        status, _, body = gf.request("GET", "/api/export/json", token=token)
        got["json"] = (status, len(json.loads(body)["vms"]) if status == 200 else json.loads(body))
        status, _, body = gf.request("GET", "/api/export/xlsx", token=token)
        got["xlsx"] = (status, body.startswith(b"PK") if status == 200 else json.loads(body))
        return got

    def holding(self, vms):
        return {"state": (200, True), "view": (200, vms), "row": (200, True), "overview": (200, True),
                "views": (200, True), "csv": (200, vms), "json": (200, vms), "xlsx": (200, True)}

    NOTHING = {"state": (200, False), "view": NO_SCAN, "row": NO_SCAN, "overview": NO_SCAN, "views": NO_SCAN,
               "csv": NO_SCAN, "json": NO_SCAN, "xlsx": NO_SCAN}

    def test_side_by_side(self):
        with self.network() as gf:
            alice, bob, dave = (gf.token_for(u, p) for u, p in
                                (("alice", "wonderland"), ("bob", "builder"), ("dave", "diver")))
            mark = self.calls.count()
            self.assertEqual(gf.json("POST", "/api/demo", token=alice)[0], 200)
            scan = export(gf, alice)
            n = len(scan["vms"])
            self.assertGreater(n, 3)
            status, _, body = gf.request("POST", "/api/import", json.dumps(dict(scan, vms=scan["vms"][:3])),
                                         headers={"Content-Type": "application/json"}, token=bob)
            self.assertEqual(status, 200, body)
            # The hooks acted for the user whose workspace they served.
            augmented = [(c.get("user"), c["vms"]) for c in self.calls.all()[mark:] if c["hook"] == "Augment"]
            self.assertEqual(augmented, [("alice", n), ("bob", 3)])

            self.assertEqual(self.reads(gf, alice), self.holding(n))
            self.assertEqual(self.reads(gf, bob), self.holding(3))
            self.assertEqual(self.reads(gf, dave), self.NOTHING)
            self.assertEqual(gf.json("GET", "/api/test/whoami", token=bob),
                             (200, {"user": "bob", "acting": "bob", "vms": 3}))

            # Nobody changes another's: dave's refresh, cancel, scan, disconnect
            # and bob's disconnect touch only their own.
            rev = gf.json("GET", "/api/views/vms", token=alice)[1]["rev"]
            self.assertEqual(gf.json("POST", "/api/refresh", token=dave),
                             (409, {"error": "only a live connection can be refreshed"}))
            self.assertEqual(gf.json("POST", "/api/scan/cancel", token=dave), (409, {"error": "no scan is running"}))
            self.assertEqual(gf.json("GET", "/api/scan?id=1", token=dave), (404, {"error": "no such scan"}))
            mark = self.calls.count()
            for token in (dave, bob):
                status, state = gf.json("POST", "/api/disconnect", token=token)
                self.assertEqual((status, state["loaded"]), (200, False))
            resets = [c.get("user") for c in self.calls.all()[mark:] if c["hook"] == "Reset"]
            self.assertEqual(resets, ["dave", "bob"])
            self.assertEqual(self.reads(gf, bob), self.NOTHING)
            self.assertEqual(self.reads(gf, alice), self.holding(n))
            self.assertEqual(gf.json("GET", "/api/views/vms", token=alice)[1]["rev"], rev, "alice's scan is as it was")
            self.assertEqual(gf.stop(), 0)

    def test_freed_with_the_last_session_and_capped(self):
        full = {"error": "This Glimmerfold server is already holding the work of as many people as it may. Try "
                         "again once someone has signed out."}
        with self.network("-test-workspaces", "2") as gf:
            alice1, alice2 = gf.token_for("alice", "wonderland"), gf.token_for("alice", "wonderland")
            bob, dave = gf.token_for("bob", "builder"), gf.token_for("dave", "diver")
            self.assertEqual(gf.json("POST", "/api/demo", token=alice1)[0], 200)
            self.assertEqual(gf.json("GET", "/api/state", token=bob)[0], 200)
            self.assertEqual(gf.json("GET", "/api/state", token=dave), (503, full))
            self.assertEqual(gf.json("POST", "/api/demo", token=dave), (503, full))

            gf.request("POST", "/api/logout", token=alice1)
            self.assertTrue(gf.json("GET", "/api/state", token=alice2)[1]["loaded"], "alice is still signed in")
            gf.request("POST", "/api/logout", token=alice2)
            # Her workspace is freed: its estate dropped, for her.
            test_live.wait_until(lambda: {"hook": "Reset", "user": "alice"} in self.calls.all(), 30,
                                 "alice's workspace to be freed")
            self.assertEqual(gf.json("GET", "/api/state", token=dave)[0], 200)

            alice = gf.token_for("alice", "wonderland")
            self.assertEqual(gf.json("GET", "/api/state", token=alice), (503, full))
            gf.request("POST", "/api/logout", token=bob)
            status, state = gf.json("GET", "/api/state", token=alice)
            self.assertEqual((status, state["loaded"]), (200, False), "a new workspace: her old scan is gone")
            self.assertEqual(gf.stop(), 0)


class NetworkProbes(NetworkTest, unittest.TestCase):
    """Without permitted servers, connect cannot tell what answers behind the
    service: a closed port, a plain HTTP service and a TLS service all fail
    alike, after the same wait, with no certificate shown."""

    def test_connection_failures_look_alike(self):
        class Hello(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"hello")

            def log_message(self, *args):
                pass

        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hello)
        serving = threading.Thread(target=plain.serve_forever, daemon=True)
        serving.start()
        try:
            with self.network("-test-unlisted-wait", "2s") as gf:
                token = gf.token_for("alice", "wonderland")
                targets = (("a closed port", "127.0.0.1:%d" % gfapi.free_port()),
                           ("a plain HTTP service", "127.0.0.1:%d" % plain.server_address[1]),
                           ("a TLS service", gf.host))  # the service itself
                for name, server in targets:
                    started = time.monotonic()
                    got = gf.json("POST", "/api/connect", {"server": server, "username": "u", "password": "p"},
                                  token=token)
                    took = time.monotonic() - started
                    self.assertEqual(got, (502, {"error": GENERIC_CONNECT}), name)
                    self.assertGreaterEqual(took, 2, name)
                # The details are in the service's log.
                gf.wait_err(b'level=INFO msg="vSphere connect failed" server=' + gf.host.encode())
                self.assertEqual(gf.stop(), 0)
        finally:
            plain.shutdown()
            plain.server_close()


class NetworkConnect(NetworkTest, unittest.TestCase):
    """The permitted vSphere servers of network mode, against the simulator."""

    def test_permitted_servers(self):
        with Simulator("-dc", "1", "-cluster", "1", "-host", "1", "-vm", "1") as sim, \
                self.network("-test-servers", "vc.example, %s" % sim.server) as gf:
            gf.token = gf.token_for("alice", "wonderland")
            body = {"server": "elsewhere.example", "username": "user", "password": "pass"}
            self.assertEqual(gf.json("POST", "/api/connect", body),
                             (403, {"error": "This Glimmerfold server only connects to: vc.example, %s." %
                                             sim.server}))
            # A permitted server: its certificate is offered to the user who asked.
            status, got = test_live.connect(gf, sim)
            self.assertEqual((status, got["certificate"]["fingerprint"]), (502, sim.fingerprint), got)
            # A failed sign-in is told in one sentence; the details stay in the log.
            status, got = test_live.connect(gf, sim, sim.fingerprint, password="wrong")
            self.assertEqual((status, got), (502, {"error": GENERIC_CONNECT}))
            self.assertEqual(test_live.connect(gf, sim)[0], 502)  # offered again
            # Another user cannot confirm what alice was shown.
            alice, gf.token = gf.token, gf.token_for("bob", "builder")
            status, got = test_live.connect(gf, sim, sim.fingerprint)
            self.assertEqual((status, got["certificate"]["fingerprint"]), (502, sim.fingerprint), got)
            gf.token = alice
            status, got = test_live.connect(gf, sim, sim.fingerprint)
            self.assertEqual((status, got["live"], got["user"]), (200, True, "alice"), got)
            self.assertEqual(gf.stop(), 0)


class NetworkLiveWorkspaces(NetworkTest, unittest.TestCase):
    """Live scans against the simulator, one per account: neither account can
    refresh, disconnect, cancel or follow the other's, and an account's live
    session goes with its last session here."""

    def live(self, gf, token, sim):
        """Connects the account to the simulator: its certificate offered, then confirmed."""
        gf.token = token
        status, got = test_live.connect(gf, sim)
        self.assertEqual((status, got["certificate"]["fingerprint"]), (502, sim.fingerprint), got)
        status, got = test_live.scanned(gf, sim, sim.fingerprint)
        self.assertEqual((status, got["live"]), (200, True), got)

    def test_live_scans_side_by_side(self):
        # Each property read takes a second, so a scan runs long enough to be
        # interrupted whatever the machine's speed.
        with Simulator("-dc", "1", "-cluster", "1", "-host", "1", "-vm", "2",
                       "-method-delay", "RetrievePropertiesEx:1000") as sim, \
                self.network("-test-servers", sim.server) as gf:
            alice, bob = gf.token_for("alice", "wonderland"), gf.token_for("bob", "builder")
            state = lambda token: gf.json("GET", "/api/state", token=token)[1]
            self.live(gf, alice, sim)

            self.assertEqual((state(bob)["live"], state(bob)["loaded"]), (False, False))
            self.assertEqual(gf.json("POST", "/api/refresh", token=bob),
                             (409, {"error": "only a live connection can be refreshed"}))
            self.assertEqual(gf.json("POST", "/api/scan/cancel", token=bob), (409, {"error": "no scan is running"}))
            self.assertEqual(gf.json("POST", "/api/disconnect", token=bob)[0], 200)
            self.assertEqual((state(alice)["live"], state(alice)["loaded"]), (True, True))

            # Alice refreshes; bob's cancel, with or without her job's id, does nothing to it.
            mark = len(gf.err)
            refreshed = []
            t = threading.Thread(target=lambda: refreshed.append(gf.json("POST", "/api/refresh", token=alice)))
            t.start()
            gf.wait_err(b"level=INFO msg=scanning ", 60, mark)
            self.assertTrue(state(alice)["busy"])
            self.assertEqual(gf.json("POST", "/api/scan/cancel", token=bob), (409, {"error": "no scan is running"}))
            self.assertFalse(state(bob)["busy"])
            self.assertTrue(state(alice)["busy"], "bob's cancel left alice's scan running")
            status, job = gf.json("POST", "/api/scan/cancel", token=alice)
            self.assertEqual((status, job["server"]), (202, sim.server))
            t.join()
            self.assertEqual(refreshed[0], (502, {"error": "The scan was cancelled."}))
            self.assertEqual(gf.json("GET", "/api/scan?id=" + job["id"], token=bob), (404, {"error": "no such scan"}))
            self.assertEqual(gf.json("POST", "/api/scan/cancel?id=" + job["id"], token=bob),
                             (409, {"error": "no scan is running"}))
            self.assertEqual(gf.json("GET", "/api/scan?id=" + job["id"], token=alice), refreshed[0])
            self.assertTrue(state(alice)["live"])

            # Bob's own live scan; his disconnect ends his session only.
            self.live(gf, bob, sim)
            logouts = sim.trace.count("LogoutResponse")
            status, got = gf.json("POST", "/api/disconnect", token=bob)
            self.assertEqual((status, got["live"]), (200, False))
            sim.trace.wait("LogoutResponse", logouts + 1, 60, "bob's logout")
            self.assertEqual(len(sim.sessions()), 1)
            # Alice's session is still hers to refresh (a slow machine's scan
            # outlasts the request's wait: then the job is followed).
            gf.token = alice
            mark = len(gf.err)
            status, got = gf.json("POST", "/api/refresh")
            if status == 202:
                test_live.wait_job(gf, got["id"], mark)
                status, got = gf.json("GET", "/api/scan?id=" + got["id"])
            self.assertEqual((status, got["live"]), (200, True), got)

            # Alice signs out: what she held goes, her vCenter session with it.
            logouts = sim.trace.count("LogoutResponse")
            self.assertEqual(gf.request("POST", "/api/logout", token=alice)[0], 204)
            sim.wait_logouts(logouts + 1, "alice's vCenter session after she signed out")
            self.assertEqual(gf.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    unittest.main()
