"""Starts the real glimmerfold binary on a free loopback port and talks HTTP to it.

The waits here are ceilings for a slow, loaded machine (a sanitizer build on two
cores next to other jobs): each ends as soon as what it waits for happens, so a
generous ceiling costs nothing when things go right."""
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BINARY = os.environ.get("GF_BINARY", "build/glimmerfold")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Glimmerfold:
    """One running program. Use as a context manager; stop() ends it with SIGINT."""

    def __init__(self, *args, env=None, no_browser=True, port=None, wait_for=b"Press Ctrl+C to quit.\n"):
        # A free port can be taken by another process before the program binds
        # it (tests run side by side); then it is tried again on another one.
        for attempt in range(3):
            if self._start(args, env, no_browser, port, wait_for, last=port is not None or attempt == 2):
                break
        m = re.search(rb"#token=([A-Za-z0-9_-]{43})\n", self.out)
        self.token = m.group(1).decode()

    def _start(self, args, env, no_browser, port, wait_for, last):
        """Starts the program; False when its free port was taken meanwhile (unless last)."""
        self.port = port or free_port()
        cmd = [BINARY, "-addr", "127.0.0.1:%d" % self.port]
        if no_browser:
            cmd.append("-no-browser")
        cmd.extend(args)
        self._config = None
        if env is None:
            # The program's stores go to a folder of the test's own, never the user's.
            self._config = tempfile.mkdtemp(prefix="gf-config-")
            env = dict(os.environ, XDG_CONFIG_HOME=self._config, XDG_DATA_HOME=os.path.join(self._config, "data"))
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = b""
        self.err = b""
        self._eof = set()
        # Both pipes are read all the time, so that a chatty program never
        # blocks on a full pipe while a test is busy with requests.
        self._cv = threading.Condition()
        self._chunks = 0
        self._reader = threading.Thread(target=self._read_pipes, daemon=True)
        self._reader.start()
        self.token = None
        self.base = "http://127.0.0.1:%d/" % self.port
        self.host = "127.0.0.1:%d" % self.port
        try:
            self._wait_for(wait_for, 60)
            return True
        except BaseException:
            taken = self.proc.poll() is not None and b"bind: address already in use" in self.err
            self.__exit__()
            if taken and not last:
                return False
            raise

    def _read_pipes(self):
        fds = [self.proc.stdout, self.proc.stderr]
        while fds:
            ready, _, _ = select.select(fds, [], [], 0.5)
            for f in ready:
                data = os.read(f.fileno(), 65536)
                with self._cv:
                    if not data:
                        fds.remove(f)
                        self._eof.add(f)
                    elif f is self.proc.stdout:
                        self.out += data
                    else:
                        self.err += data
                    self._chunks += 1
                    self._cv.notify_all()

    def _drained(self):
        return len(self._eof) == 2

    def _pump(self, timeout):
        """Waits up to timeout for more output; True when some arrived."""
        with self._cv:
            seen = self._chunks
            if not self._drained():
                self._cv.wait_for(lambda: self._chunks != seen or self._drained(), timeout)
            return self._chunks != seen

    def _wait_for(self, text, timeout, stream="out", after=0):
        until = time.time() + timeout
        while getattr(self, stream).find(text, after) < 0:
            left = until - time.time()
            if left <= 0 or self.proc.poll() is not None and self._drained():
                raise AssertionError("timed out waiting for %r; out=%r err=%r" % (text, self.out, self.err))
            self._pump(min(left, 0.2))

    def wait_out(self, text, timeout=30, after=0):
        """Waits for text in the standard output from offset after on."""
        self._wait_for(text, timeout, "out", after)

    def wait_err(self, text, timeout=30, after=0):
        """Waits for text in the log (standard error) from offset after on."""
        self._wait_for(text, timeout, "err", after)

    def conn(self, timeout=60):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=True, conn=None):
        """One request; returns (status, headers dict lower-cased, body bytes)."""
        h = {}
        if token:
            h["Authorization"] = "Bearer " + (self.token if token is True else token)
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        c = conn or self.conn()
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        hdrs = {k.lower(): v for k, v in r.getheaders()}
        if conn is None:
            c.close()
        return r.status, hdrs, data

    def json(self, method, path, body=None, **kw):
        status, _, data = self.request(method, path, body, **kw)
        return status, json.loads(data) if data else None

    def stop(self, sig=signal.SIGINT, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=60):
        until = time.time() + timeout
        while self.proc.poll() is None and time.time() < until:
            self._pump(0.1)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("glimmerfold did not exit")
        self._reader.join(30)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(30)
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
        if self._config:
            shutil.rmtree(self._config, ignore_errors=True)


def run(*args, env=None, timeout=60):
    """Runs the binary to its end: (exit code, stdout, stderr) as text."""
    p = subprocess.run([BINARY, *args], capture_output=True, timeout=timeout, env=env)
    return p.returncode, p.stdout.decode(), p.stderr.decode()
