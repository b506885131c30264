"""glimmerfold-pro as a team server: the accounts its user command keeps (a
password never on the command line, never in the file or a log), and serve,
which signs those accounts in over TLS with the certificate whose fingerprint
it printed; passwd, disable and remove end the account's sessions."""
import hashlib
import http.client
import json
import os
import re
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gfapi  # noqa: E402
from test_history import demo_scan  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402

PRO = os.environ.get("GF_PRO_BINARY", "build/glimmerfold-pro")
SERVING = b"Sign in with an account of this server.\n"
WRONG = {"error": "Wrong username or password."}
PASSWORDS = {"alice": "wonderland-42", "bob": "builder-of-things"}


def pro(*args, stdin=None):
    """Runs glimmerfold-pro to its end: (exit code, stdout, stderr) as text."""
    p = subprocess.run([PRO, *args], input=stdin.encode() if stdin is not None else None,
                       capture_output=True, timeout=120, stdin=subprocess.DEVNULL if stdin is None else None)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Folder:
    """A configuration, its state folder and the accounts in it."""

    def __init__(self, test, extra=""):
        self._tmp = tempfile.TemporaryDirectory()
        test.addCleanup(self._tmp.cleanup)
        self.path = self._tmp.name
        self.config = os.path.join(self.path, "team.conf")
        self.accounts = os.path.join(self.path, "accounts")
        self.write("listen = 127.0.0.1:0\nhosts = 127.0.0.1, localhost\n"
                   "vsphere-servers = vc.example.com\n" + extra)
        self.outputs = ""  # everything the commands printed

    def write(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def user(self, *args, password=None, want=0):
        code, out, err = pro("user", "--config", self.config, *args, stdin=password)
        self.outputs += out + err
        assert code == want, (args, code, out, err)
        return out, err


class TeamServer(Glimmerfold):
    """glimmerfold-pro serve on a port the system picks, verified against the
    certificate it serves, whose fingerprint it printed."""

    def __init__(self, config, *args):
        self._config = None
        self.proc = subprocess.Popen([PRO, "serve", "--config", config, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.out = b""
        self.err = b""
        self._eof = set()
        self._cv = threading.Condition()
        self._chunks = 0
        self._reader = threading.Thread(target=self._read_pipes, daemon=True)
        self._reader.start()
        self.token = None
        try:
            self._wait_for(SERVING, 60)
            m = re.search(rb"Glimmerfold Pro v1\.0\.0 is serving at (https://127\.0\.0\.1:(\d+))\n", self.out)
            assert m, self.out
            self.port = int(m.group(2))
            self.host = "127.0.0.1:%d" % self.port
            m = re.search(rb"\nSHA-256 fingerprint ([0-9A-F:]{95})\n", self.out)
            assert m, self.out
            self.fingerprint = m.group(1).decode()
            self.pem = ssl.get_server_certificate(("127.0.0.1", self.port), timeout=30)
            self.tls = ssl.create_default_context(cadata=self.pem)
        except BaseException:
            self.__exit__()
            raise

    def served_fingerprint(self):
        digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(self.pem)).hexdigest().upper()
        return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))

    def conn(self, timeout=60):
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.tls)

    def sign_in(self, username, password, want=200):
        status, got = self.json("POST", "/api/login", {"username": username, "password": password}, token=False)
        assert status == want, (username, status, got)
        if want == 401:
            assert got == WRONG, got
        return got.get("token")

    def state(self, token):
        return self.json("GET", "/api/state", token=token)[0]


class Accounts(unittest.TestCase):
    """The user command and the file it keeps."""

    def test_add_list_change_and_the_file(self):
        f = Folder(self)
        out, _ = f.user("list")
        self.assertEqual(out, "No accounts yet: add one with glimmerfold-pro user add NAME.\n")
        self.assertEqual(f.user("add", "Alice", password=PASSWORDS["alice"] + "\n")[0], "Added the account alice.\n")
        f.user("add", "bob", password=PASSWORDS["bob"])
        out, _ = f.user("list")
        self.assertRegex(out, r"^NAME   STATE     CHANGED\nalice  enabled   \d{4}-\d\d-\d\d \d\d:\d\d UTC\n"
                              r"bob    enabled   ")

        # Owner-only, Argon2id at the interactive cost at least, no password.
        self.assertEqual(stat.S_IMODE(os.stat(f.accounts).st_mode), 0o600)
        with open(f.accounts) as fh:
            text = fh.read()
        accounts = json.loads(text)["accounts"]
        self.assertEqual([a["name"] for a in accounts], ["alice", "bob"])
        for a in accounts:
            self.assertRegex(a["hash"], r"^\$argon2id\$v=19\$m=65536,t=2,p=1\$")
        for pw in PASSWORDS.values():
            self.assertNotIn(pw, text)
            self.assertNotIn(pw, f.outputs)
        stamps = {a["name"]: a["stamp"] for a in accounts}

        f.user("disable", "bob")
        self.assertIn("bob    disabled  ", f.user("list")[0])
        f.user("enable", "bob")
        f.user("passwd", "alice", password="a-new-password\n")
        with open(f.accounts) as fh:
            now = {a["name"]: a["stamp"] for a in json.load(fh)["accounts"]}
        self.assertNotEqual(now["alice"], stamps["alice"])
        self.assertNotEqual(now["bob"], stamps["bob"])
        f.user("remove", "bob")
        self.assertNotIn("bob", f.user("list")[0])

        # Refusals: an account there already or not there, a short password,
        # and nothing read from the command line.
        self.assertIn("there is an account \"alice\" already", f.user("add", "alice", password="x" * 12, want=1)[1])
        self.assertIn("there is no account \"carol\"", f.user("passwd", "carol", password="x" * 12, want=1)[1])
        self.assertIn("at least 8 characters", f.user("add", "carol", password="short\n", want=1)[1])
        self.assertIn("no password given on standard input", f.user("add", "carol", password="", want=1)[1])
        self.assertIn("user add: unexpected \"carols-password\"",
                      f.user("add", "carol", "carols-password", want=2)[1])
        self.assertIn("flag provided but not defined: -password",
                      f.user("--password", "carols-password", "add", "carol", want=2)[1])
        self.assertNotIn("carol", f.user("list")[0])

    def test_file_others_can_read_is_refused(self):
        f = Folder(self)
        f.user("add", "alice", password=PASSWORDS["alice"])
        os.chmod(f.accounts, 0o644)
        self.assertIn("chmod 600", f.user("list", want=1)[1])
        _, _, err = pro("serve", "--config", f.config)
        self.assertIn("chmod 600", err)


class Serve(unittest.TestCase):
    """The team server: sign-in over TLS against the accounts file."""

    def test_sign_in_and_every_change_ends_the_sessions(self):
        f = Folder(self)
        f.user("add", "alice", password=PASSWORDS["alice"])
        f.user("add", "bob", password=PASSWORDS["bob"])
        with TeamServer(f.config) as gf:
            # The certificate served is the one whose fingerprint was printed,
            # self-signed and kept beside the configuration, its key owner-only.
            self.assertEqual(gf.fingerprint, gf.served_fingerprint())
            self.assertIn(b"TLS certificate %s (self-signed, made now)\n" %
                          os.path.join(f.path, "self-signed.crt").encode(), gf.out)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(f.path, "self-signed.key")).st_mode), 0o600)
            self.assertEqual(gf.json("GET", "/api/auth", token=False), (200, {"edition": "Pro", "mode": "login"}))
            status, headers, _ = gf.request("GET", "/api/auth", token=False)
            self.assertNotIn("strict-transport-security", headers)

            gf.sign_in("alice", "wrong-password", want=401)
            gf.sign_in("nobody", PASSWORDS["alice"], want=401)
            alice = gf.sign_in("Alice", PASSWORDS["alice"])
            bob = gf.sign_in("bob", PASSWORDS["bob"])
            self.assertEqual(gf.state(alice), 200)

            # A new password ends alice's sessions, not bob's.
            f.user("passwd", "alice", password="alices-new-password")
            self.assertEqual(gf.state(alice), 401)
            self.assertEqual(gf.state(bob), 200)
            gf.sign_in("alice", PASSWORDS["alice"], want=401)
            alice = gf.sign_in("alice", "alices-new-password")

            # Disabled: the session ends and sign-in fails; enabled again: it works.
            f.user("disable", "bob")
            self.assertEqual(gf.state(bob), 401)
            gf.sign_in("bob", PASSWORDS["bob"], want=401)
            f.user("enable", "bob")
            bob = gf.sign_in("bob", PASSWORDS["bob"])
            f.user("remove", "bob")
            self.assertEqual(gf.state(bob), 401)
            self.assertEqual(gf.state(alice), 200)

            # Only the permitted vSphere servers.
            status, got = gf.json("POST", "/api/connect", {"server": "elsewhere.example", "username": "u",
                                                           "password": "p"}, token=alice)
            self.assertEqual((status, got), (403, {"error": "This Glimmerfold server only connects to: "
                                                            "vc.example.com."}))
            tokens = [alice, bob]
            self.assertEqual(gf.stop(signal.SIGTERM), 0)

        # The log: level first, one line per event; no password, no token.
        log = gf.err.decode()
        self.assertIn("level=INFO ", log)
        for line in log.splitlines():
            self.assertTrue(line.startswith("level="), line)
        self.assertRegex(log, r"level=WARN time=\S+ msg=\"sign-in failed\" user=alice from=127\.0\.0\.1")
        for secret in list(PASSWORDS.values()) + ["alices-new-password", "wrong-password"] + tokens:
            self.assertNotIn(secret, log)

        # Started again: the kept certificate.
        with TeamServer(f.config) as again:
            self.assertEqual(again.fingerprint, gf.fingerprint)
            self.assertIn(b"(self-signed)\n", again.out)
            self.assertEqual(again.stop(), 0)


class Histories(unittest.TestCase):
    """Each account keeps its own history in the server's state folder: what
    one account scanned the others neither list nor open, download, compare
    with or delete."""

    def test_each_account_its_own_history(self):
        f = Folder(self)
        f.user("add", "alice", password=PASSWORDS["alice"])
        f.user("add", "bob", password=PASSWORDS["bob"])
        scan = demo_scan()
        scan["source"]["collectedAt"] = "2026-03-01T09:00:00Z"
        with TeamServer(f.config) as gf:
            alice = gf.sign_in("alice", PASSWORDS["alice"])
            bob = gf.sign_in("bob", PASSWORDS["bob"])
            status, _, body = gf.request("POST", "/api/import", json.dumps(scan),
                                         {"Content-Type": "application/json"}, token=alice)
            self.assertEqual(status, 200, body)
            while b'msg="scan kept in the history"' not in gf.err:
                self.assertIsNone(gf.proc.poll(), gf.err)
                gf._pump(1)

            status, mine = gf.json("GET", "/api/history", token=alice)
            self.assertEqual(status, 200, mine)
            self.assertEqual([s["takenAt"] for s in mine["scans"]], ["2026-03-01T09:00:00Z"])
            kept = mine["scans"][0]["id"]
            status, theirs = gf.json("GET", "/api/history", token=bob)
            self.assertEqual((status, theirs["scans"], theirs["shown"]), (200, [], None))
            for method, path in [("GET", "/api/history/%d" % kept), ("GET", "/api/history/%d/scan" % kept),
                                 ("POST", "/api/history/%d/open" % kept),
                                 ("POST", "/api/history/%d/delete" % kept)]:
                status, _, body = gf.request(method, path, token=bob)
                self.assertEqual(status, 404, (path, body))
            status, _, body = gf.request("POST", "/api/compare/history/%d" % kept, token=bob)
            self.assertNotEqual(status, 200, body)
            self.assertEqual(gf.json("GET", "/api/history/%d" % kept, token=alice)[0], 200, "still hers")

            # Kept in alice's own folder beside the configuration; none in bob's.
            folder = os.path.join(f.path, "history")
            self.assertEqual(len(os.listdir(os.path.join(folder, "alice", "scans"))), 1)
            self.assertEqual(os.listdir(os.path.join(folder, "bob", "scans")), [])
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "alice")).st_mode), 0o700)
            self.assertEqual(gf.stop(signal.SIGTERM), 0)


class StartUp(unittest.TestCase):
    """What stops the team server before it serves, each said plainly."""

    def test_refusals(self):
        f = Folder(self)
        cases = [
            ("listen = 127.0.0.1:0\nhosts = localhost\n",
             f.config + ": vsphere-servers is required: list the vCenter Servers and ESXi hosts"),
            ("vsphere-servers = vc.example.com\ncolour = teal\n", f.config + ":2: unknown key \"colour\""),
            ("vsphere-servers = vc.example.com\nlisten = 127.0.0.1:0\ntls-cert = a.pem\ntls-key = b.pem\n",
             "read " + os.path.join(f.path, "a.pem")),
        ]
        for text, want in cases:
            f.write(text)
            code, out, err = pro("serve", "--config", f.config)
            self.assertEqual((code, out), (1, ""), err)
            self.assertTrue(err.splitlines()[-1].startswith("glimmerfold-pro: " + want), err)
        code, _, err = pro("serve", "--config", os.path.join(f.path, "none.conf"))
        self.assertEqual(code, 1)
        self.assertIn("none.conf", err)
        code, _, err = pro("serve", "--tls-cert", "a.pem")
        self.assertEqual((code, err), (2, "serve: --tls-cert and --tls-key go together\n"))
        code, _, err = pro("serve", "-h")
        self.assertEqual(code, 0)
        self.assertTrue(err.startswith("Usage: glimmerfold-pro serve [--config FILE]"), err)
        # The commands are in the program's usage.
        code, _, err = pro("-h")
        self.assertIn("\n  serve      run the team server", err)
        self.assertIn("\n  user       add, list, change", err)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PRO = sys.argv.pop(1)
    unittest.main()
