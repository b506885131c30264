"""What the web benchmarks share: a generated scan file and the running binary."""
import os
import re
import subprocess


def scan_file(build, vms):
    """BUILD/bench/web/estate-VMS.json, generated with gf-gen (seed 1) when missing."""
    scan = os.path.join(build, "bench", "web", "estate-%d.json" % vms)
    if not os.path.exists(scan):
        subprocess.run([os.path.join(build, "bench", "inventory", "gf-gen"), "-vms", str(vms), "-seed", "1",
                        "-o", scan], check=True)
    return scan


def start(build, *flags):
    """Starts BUILD/glimmerfold on a free port; returns the process, the port and the token."""
    proc = subprocess.Popen([os.path.join(build, "glimmerfold"), "-no-browser", *flags, "-addr", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = b""
    while b"#token=" not in out or not out.endswith(b"\n"):
        out += os.read(proc.stdout.fileno(), 65536)
    port = int(re.search(rb"127\.0\.0\.1:(\d+)/", out).group(1))
    token = re.search(rb"#token=([A-Za-z0-9_-]{43})", out).group(1).decode()
    return proc, port, token
