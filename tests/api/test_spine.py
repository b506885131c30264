"""Start-up, command line, guards, launch link and shutdown of the real program."""
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gfapi  # noqa: E402
from gfapi import Glimmerfold, free_port, run  # noqa: E402

NOT_SIGNED_IN = "not signed in: open Glimmerfold with the link printed in its terminal window"
USED = ("this link was already used, possibly by someone else; access has been reset: use the new link "
        "printed in Glimmerfold's terminal window")
USAGE = (
    "Usage: glimmerfold [flags]\n\nStarts Glimmerfold and opens it in your default browser.\n\nFlags:\n"
    "  -addr string\n"
    "    \tloopback address to listen on (127.0.0.1, ::1 or localhost, with port) (default: a random free port "
    "on 127.0.0.1, different each run; 7600 with -container)\n"
    "  -container\n"
    "    \trun inside a container: listen on all of the container's interfaces at the -addr port, and don't open "
    "a browser (refused outside a container)\n"
    "  -demo\n    \tstart with demo data loaded\n"
    "  -no-browser\n    \tdo not open a web browser; print the link instead\n"
    "  -verbose\n    \tlog debug detail, including every HTTP request\n"
    "  -version\n    \tprint the version and exit\n")


class CommandLine(unittest.TestCase):
    def test_version(self):
        code, out, err = run("-version")
        self.assertEqual((code, out, err), (0, "glimmerfold Free v1.0.0 (9e53d4d)\n", ""))

    def test_help(self):
        for flag in ("-h", "-help"):
            code, out, err = run(flag)
            self.assertEqual((code, out, err), (0, "", USAGE), flag)

    def test_unknown_flag(self):
        code, out, err = run("-bogus")
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "flag provided but not defined: -bogus\n" + USAGE +
                         "glimmerfold: flag provided but not defined: -bogus\n")

    def test_refused_addresses(self):
        never = "): Glimmerfold is never exposed to the network\n"
        cases = [
            ("0.0.0.0:8080", 'glimmerfold: -addr must be 127.0.0.1, ::1 or localhost (got "0.0.0.0"' + never),
            (":8080", 'glimmerfold: -addr must be 127.0.0.1, ::1 or localhost (got ""' + never),
            ("127.0.0.1", 'glimmerfold: invalid -addr "127.0.0.1": address 127.0.0.1: missing port in address\n'),
        ]
        for addr, want in cases:
            code, out, err = run("-addr", addr, "-no-browser")
            self.assertEqual((code, out, err), (1, "", want), addr)

    def test_link_names_the_listening_address(self):
        cases = [("localhost:%d", "http://127.0.0.1:%d/")]
        try:
            socket.socket(socket.AF_INET6).bind(("::1", 0))
            cases.append(("[::1]:%d", "http://[::1]:%d/"))
        except OSError:
            pass
        for addr, link in cases:
            port = free_port()
            with Glimmerfold("-addr", addr % port, port=port) as gf:
                self.assertTrue(gf.out.startswith(b"Glimmerfold Free v1.0.0 is running at %s\n" %
                                                  (link % port).encode()), gf.out)
                self.assertIn(b"\n  %s#token=" % (link % port).encode(), gf.out)
                self.assertEqual(gf.stop(), 0)

    def test_container_refused_outside(self):
        env = dict(os.environ)
        env.pop("GLIMMERFOLD_CONTAINER", None)
        code, out, err = run("-container", env=env)
        self.assertEqual(code, 1)
        self.assertEqual(err, "glimmerfold: -container is only for the Glimmerfold container image (Docker or "
                              "Podman, with GLIMMERFOLD_CONTAINER=1); on a desktop, run Glimmerfold without it\n")

    def test_no_config_folder(self):
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME")}
        with Glimmerfold(env=env) as gf:
            for what in (b"trusted certificates are kept until Glimmerfold quits",
                         b"the theme and Recent are kept by the browser for this run only"):
                gf.wait_err(b'level=WARN msg="no config folder: ' + what +
                            b'" err="neither $XDG_CONFIG_HOME nor $HOME are defined"\n', 30)
            # Without a preferences store the page is served as it is, and the browser keeps them.
            status, _, body = gf.request("GET", "/", token=False)
            self.assertEqual(status, 200)
            self.assertIn(b'<html lang="en">', body)
            self.assertEqual(gf.request("POST", "/api/ping")[0], 204)
            self.assertEqual(gf.stop(), 0)

    def test_second_instance_on_the_same_port(self):
        with Glimmerfold() as first:
            code, out, err = run("-addr", first.host, "-no-browser")
            self.assertEqual(code, 1)
            self.assertEqual(err, "glimmerfold: listen on %s: listen tcp %s: bind: address already in use\n"
                             % (first.host, first.host))
            self.assertEqual(first.request("POST", "/api/ping")[0], 204)
            self.assertEqual(first.stop(), 0)


@unittest.skipUnless(os.path.exists("/.dockerenv") or os.path.exists("/run/.containerenv"),
                     "needs a container marker file")
class Container(unittest.TestCase):
    def test_container_mode(self):
        env = dict(os.environ, GLIMMERFOLD_CONTAINER="1")
        code, _, err = run("-container", "-addr", "127.0.0.1:0", env=env)
        self.assertEqual((code, err), (1, "glimmerfold: -container needs a fixed port, so it can be published\n"))
        port = free_port()
        with Glimmerfold("-container", env=env, no_browser=False, port=port, wait_for=b"Stop the container to quit.\n") as gf:
            base = "http://127.0.0.1:%d/" % port
            self.assertEqual(gf.out.decode(), "Glimmerfold Free v1.0.0 is running at %s\n"
                             "Publish port %d to the host's loopback only, at the same number "
                             "(docker run -p 127.0.0.1:%d:%d).\n"
                             "Your private link (keep it to yourself):\n\n  %s#token=%s\n\nStop the container to quit.\n"
                             % (base, port, port, port, base, gf.token))
            # No preferences store in a container: the page is served unchanged.
            status, _, body = gf.request("GET", "/", token=False)
            self.assertEqual(status, 200)
            self.assertIn(b'<html lang="en">', body)
            self.assertNotIn(b"could not open a browser", gf.err)
            self.assertEqual(gf.stop(signal.SIGTERM), 0)


class Running(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gf = Glimmerfold("-verbose", "extra-positional-argument")

    @classmethod
    def tearDownClass(cls):
        code = cls.gf.stop()
        cls.gf.__exit__()
        assert code == 0, code
        # Nothing of the token ever reaches a log line, even with -verbose.
        assert cls.gf.token.encode() not in cls.gf.err, cls.gf.err

    def test_link_lines(self):
        self.assertEqual(self.gf.out.decode(), "Glimmerfold Free v1.0.0 is running at %s\n"
                         "Your private link (keep it to yourself):\n\n  %s#token=%s\n\nPress Ctrl+C to quit.\n"
                         % (self.gf.base, self.gf.base, self.gf.token))

    def test_security_headers(self):
        want = {
            "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                                       "data:; connect-src 'self'; font-src 'self'; manifest-src 'self'; "
                                       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
            "x-content-type-options": "nosniff",
            "x-frame-options": "DENY",
            "referrer-policy": "no-referrer",
            "cross-origin-opener-policy": "same-origin",
            "cross-origin-resource-policy": "same-origin",
            "cross-origin-embedder-policy": "require-corp",
            "permissions-policy": "camera=(), microphone=(), geolocation=(), payment=(), usb=()",
            "cache-control": "no-store",
        }
        for method, path in (("GET", "/"), ("POST", "/api/ping"), ("GET", "/api/nothing"), ("GET", "/x.js")):
            _, headers, _ = self.gf.request(method, path)
            for k, v in want.items():
                self.assertEqual(headers.get(k), v, (path, k))
            self.assertNotIn("strict-transport-security", headers)

    def test_host_check(self):
        port = self.gf.port
        for host in ("127.0.0.1", "LOCALHOST:%d" % port, "127.0.0.1:%d" % (port + 1), "evil.example"):
            status, headers, body = self.gf.request("GET", "/", headers={"Host": host})
            self.assertEqual((status, body), (421, b"unexpected Host header\n"), host)
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        for host in ("localhost:%d" % port, "[::1]:%d" % port):
            self.assertEqual(self.gf.request("POST", "/api/ping", headers={"Host": host})[0], 204, host)

    def test_guards(self):
        port = self.gf.port
        cross = {"error": "cross-origin request refused"}
        cases = [
            ("no token", "POST", "/api/ping", {}, None, False, 401, {"error": NOT_SIGNED_IN}),
            ("lower-case bearer", "POST", "/api/ping", {"Authorization": "bearer " + self.gf.token}, None, False,
             401, {"error": NOT_SIGNED_IN}),
            ("bare token", "POST", "/api/ping", {"Authorization": self.gf.token}, None, False, 401,
             {"error": NOT_SIGNED_IN}),
            ("unknown method", "POST", "/api/state", {}, None, True, 404, {"error": "no such endpoint"}),
            ("unknown method, no token", "POST", "/api/state", {}, None, False, 401, {"error": NOT_SIGNED_IN}),
            ("unknown path", "GET", "/api/whatever/else", {}, None, True, 404, {"error": "no such endpoint"}),
            ("brew", "BREW", "/api/ping", {}, None, True, 404, {"error": "no such endpoint"}),
            ("same-site", "POST", "/api/ping", {"Sec-Fetch-Site": "same-site"}, None, True, 403, cross),
            ("cross-site", "POST", "/api/ping", {"Sec-Fetch-Site": "cross-site"}, None, True, 403, cross),
            ("foreign origin", "POST", "/api/ping", {"Origin": "http://evil.example"}, None, True, 403, cross),
            ("own origin", "POST", "/api/ping", {"Origin": "http://localhost:%d" % port}, None, True, 204, None),
            ("text body", "POST", "/api/ping", {"Content-Type": "text/plain"}, "x", True, 415,
             {"error": "request body must be application/json"}),
            ("text type, no body", "POST", "/api/ping", {"Content-Type": "text/plain"}, None, True, 204, None),
            ("json body", "POST", "/api/ping", {"Content-Type": "application/json"}, "{}", True, 204, None),
            ("auth info needs neither token nor origin", "GET", "/api/auth",
             {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"}, None, False, 200,
             {"edition": "Free", "mode": "link"}),
            ("auth info, other method", "POST", "/api/auth", {}, None, False, 401, {"error": NOT_SIGNED_IN}),
            ("logout in local mode", "POST", "/api/logout", {}, None, True, 404, {"error": "no such endpoint"}),
            ("session, no body", "POST", "/api/session", {"Content-Type": "application/json"}, None, False, 400,
             {"error": "invalid JSON body"}),
            ("session too large", "POST", "/api/session", {"Content-Type": "application/json"},
             '{"boot":"' + "x" * 2000 + '"}', False, 413, {"error": "request body too large"}),
            ("session wrong code", "POST", "/api/session", {"Content-Type": "application/json"},
             '{"boot":"' + "A" * 43 + '"}', False, 401,
             {"error": "this link is not valid: open Glimmerfold with the link printed in its terminal window"}),
        ]
        for name, method, path, headers, body, token, want, answer in cases:
            status, hdrs, data = self.gf.request(method, path, body=body, headers=headers, token=token)
            self.assertEqual(status, want, name)
            if answer is None:
                self.assertEqual(data, b"", name)
            else:
                self.assertEqual(gfapi.json.loads(data), answer, name)
                self.assertEqual(hdrs["content-type"], "application/json; charset=utf-8", name)

    def test_files(self):
        types = {"/": "text/html; charset=utf-8", "/app.js": "text/javascript; charset=utf-8",
                 "/api.js": "text/javascript; charset=utf-8", "/dom.js": "text/javascript; charset=utf-8",
                 "/plugins.js": "text/javascript; charset=utf-8", "/app.css": "text/css; charset=utf-8",
                 "/favicon.svg": "image/svg+xml"}
        for path, ctype in types.items():
            status, headers, body = self.gf.request("GET", path, token=False)
            self.assertEqual((status, headers["content-type"]), (200, ctype), path)
            self.assertTrue(body)
        status, _, body = self.gf.request("GET", "/")
        self.assertIn(b"<html lang=\"en\"", body)
        self.assertIn(b"app.js", body)
        self.assertEqual(self.gf.request("POST", "/app.js")[:3:2], (405, b"method not allowed\n"))
        self.assertEqual(self.gf.request("GET", "/ext/x.js")[:3:2], (404, b"404 page not found\n"))
        self.assertEqual(self.gf.request("GET", "/nothing")[:3:2], (404, b"404 page not found\n"))

    def test_head(self):
        status, headers, body = self.gf.request("HEAD", "/app.js")
        self.assertEqual((status, body), (200, b""))
        full = self.gf.request("GET", "/app.js")
        self.assertEqual(int(headers["content-length"]), len(full[2]))

    def test_service_worker_removal(self):
        for path in ("/api/state", "/sw.js"):
            status, headers, body = self.gf.request("GET", path, headers={"Service-Worker": "script"}, token=False)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers["content-type"], "text/javascript; charset=utf-8")
            self.assertEqual(headers["service-worker-allowed"], "/")
            self.assertEqual(headers["clear-site-data"], '"cache"')
            self.assertTrue(body.startswith(b"//"))
        self.gf.wait_err(b'msg="removing a service worker that another program left on this port" path=/sw.js')

    def test_access_log(self):
        self.gf.request("GET", "/dom.js")
        self.gf.wait_err(b"level=DEBUG msg=http method=GET path=/dom.js status=200 took=")

    def test_oversized_header_block(self):
        s = socket.create_connection(("127.0.0.1", self.gf.port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: " + self.gf.host.encode() + b"\r\nX-Pad: " + b"a" * 70000 +
                  b"\r\n\r\n")
        s.settimeout(60)
        got = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
        self.assertTrue(got.startswith(b"HTTP/1.1 431 "), got[:100])
        self.assertEqual(self.gf.request("POST", "/api/ping")[0], 204)

    def test_chunked_body(self):
        c = self.gf.conn()
        c.putrequest("POST", "/api/session")
        c.putheader("Content-Type", "application/json")
        c.putheader("Transfer-Encoding", "chunked")
        c.endheaders()
        body = b'{"boot":"nope"}'
        c.send(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
        r = c.getresponse()
        self.assertEqual(r.status, 401)
        r.read()
        c.close()

    def test_keep_alive(self):
        c = self.gf.conn()
        for _ in range(5):
            self.assertEqual(self.gf.request("POST", "/api/ping", conn=c)[0], 204)
        c.close()


class SlowClient(unittest.TestCase):
    def test_slow_headers_are_cut_off(self):
        with Glimmerfold() as gf:
            slow = socket.create_connection(("127.0.0.1", gf.port))
            start = time.time()
            slow.sendall(b"GET / HTTP/1.1\r\n")
            # Meanwhile others are answered.
            for _ in range(3):
                self.assertEqual(gf.request("POST", "/api/ping")[0], 204)
                time.sleep(1)
            slow.settimeout(15)
            closed_at = None
            # The header limit is 10 s from the connection's start; the bound
            # after it leaves a loaded machine room and stays far below every
            # other limit (idle 2 minutes, whole request 5).
            try:
                while time.time() - start < 60:
                    slow.sendall(b"X-A: b\r\n")
                    time.sleep(0.5)
            except (BrokenPipeError, ConnectionResetError):
                closed_at = time.time()
            slow.close()
            self.assertIsNotNone(closed_at, "not cut off within a minute")
            self.assertGreaterEqual(closed_at - start, 9)
            self.assertLess(closed_at - start, 60)
            self.assertEqual(gf.request("POST", "/api/ping")[0], 204)
            self.assertEqual(gf.stop(), 0)


class Shutdown(unittest.TestCase):
    def test_interrupt(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with Glimmerfold() as gf:
                self.assertEqual(gf.stop(sig), 0, sig)
                self.assertTrue(gf.out.endswith(b"Press Ctrl+C to quit.\n\nShutting down\xe2\x80\xa6\n"), gf.out)

    def test_second_interrupt_does_not_kill(self):
        with Glimmerfold() as gf:
            gf.proc.send_signal(signal.SIGINT)
            gf.proc.send_signal(signal.SIGINT)
            self.assertEqual(gf.wait(), 0)

    def test_quit_endpoint(self):
        with Glimmerfold() as gf:
            status, _, body = gf.request("POST", "/api/quit")
            self.assertEqual((status, body), (202, b""))
            self.assertEqual(gf.wait(), 0)
            self.assertIn(b"\nShutting down\xe2\x80\xa6\n", gf.out)
            self.assertIn(b'msg="quit requested from the browser"', gf.err)

    def test_port_is_free_after_exit(self):
        port = free_port()
        for _ in range(2):
            with Glimmerfold(port=port) as gf:
                self.assertEqual(gf.stop(), 0)


class LaunchLink(unittest.TestCase):
    """Without -no-browser the program starts a fake xdg-open that records the launch link."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="gf-launch-")
        self.record = os.path.join(self.dir, "opened")
        script = os.path.join(self.dir, "xdg-open")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s' \"$1\" > '%s.tmp' && mv '%s.tmp' '%s'\n"
                    % (self.record, self.record, self.record))
        os.chmod(script, 0o755)
        self.env = dict(os.environ)
        self.env["PATH"] = self.dir + os.pathsep + self.env.get("PATH", "")
        self.env["XDG_CONFIG_HOME"] = self.dir

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def launched(self):
        for _ in range(3000):
            if os.path.exists(self.record):
                with open(self.record) as f:
                    return f.read()
            time.sleep(0.01)
        self.fail("the browser was not started")

    def test_exchange_and_rotation(self):
        with Glimmerfold("-verbose", env=self.env, no_browser=False) as gf:
            url = self.launched()
            m = re.fullmatch(r"http://127\.0\.0\.1:%d/#boot=([A-Za-z0-9_-]{43})" % gf.port, url)
            self.assertIsNotNone(m, url)
            boot = m.group(1)
            self.assertNotEqual(boot, gf.token)

            status, body = gf.json("POST", "/api/session", {"boot": boot}, token=False)
            self.assertEqual((status, body), (200, {"token": gf.token}))
            old = gf.token

            status, body = gf.json("POST", "/api/session", {"boot": boot}, token=False)
            self.assertEqual((status, body), (401, {"error": USED}))
            gf.wait_out(b"\nAccess was reset. Your new private link:\n\n  ")
            gf.wait_out(b"\n\n")
            m = re.search(rb"Access was reset\. Your new private link:\n\n  (\S+)#token=([A-Za-z0-9_-]{43})\n\n$",
                          gf.out)
            self.assertIsNotNone(m, gf.out)
            self.assertEqual(m.group(1).decode(), gf.base)
            new = m.group(2).decode()
            self.assertNotEqual(new, old)
            self.assertEqual(gf.request("POST", "/api/ping", token=old)[0], 401)
            self.assertEqual(gf.request("POST", "/api/ping", token=new)[0], 204)
            gf.wait_err(b"level=ERROR msg=\"the launch link was redeemed twice; the session token was rotated.")

            # A third redemption answers the same and does not rotate again.
            status, body = gf.json("POST", "/api/session", {"boot": boot}, token=False)
            self.assertEqual((status, body), (401, {"error": USED}))
            self.assertEqual(gf.request("POST", "/api/ping", token=new)[0], 204)
            self.assertEqual(gf.out.count(b"Access was reset."), 1)

            self.assertEqual(gf.stop(), 0)
            for secret in (old, new, boot):
                self.assertNotIn(secret.encode(), gf.err)

    def test_no_launcher(self):
        env = dict(self.env)
        env["PATH"] = tempfile.mkdtemp(prefix="gf-empty-", dir=self.dir)
        with Glimmerfold(env=env, no_browser=False) as gf:
            gf.wait_err(b'level=WARN msg="could not open a browser; open the link above yourself" '
                        b'err="browser: no launcher found (install xdg-utils)"')
            self.assertEqual(gf.request("POST", "/api/ping")[0], 204)
            self.assertEqual(gf.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
