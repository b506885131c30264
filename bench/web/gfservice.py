"""What the web benchmarks share: the generated estate and a running service."""
import os
import re
import subprocess


def estate(build, vms):
    """The scan file gf-gen makes of VMS VMs with seed 1 (made when missing)."""
    scan = os.path.join(build, "bench", "web", "estate-%d.json" % vms)
    if not os.path.exists(scan):
        subprocess.run([os.path.join(build, "bench", "inventory", "gf-gen"), "-vms", str(vms), "-seed", "1",
                        "-o", scan], check=True, stderr=subprocess.DEVNULL)
    return scan


def start(build, *flags):
    """Starts BUILD/glimmerfold on a free port: (process, port, access token)."""
    proc = subprocess.Popen([os.path.join(build, "glimmerfold"), "-no-browser", "-addr", "127.0.0.1:0", *flags],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = b""
    while b"#token=" not in out or not out.endswith(b"\n"):
        out += os.read(proc.stdout.fileno(), 65536)
    port = int(re.search(rb"127\.0\.0\.1:(\d+)/", out).group(1))
    token = re.search(rb"#token=([A-Za-z0-9_-]{43})", out).group(1).decode()
    return proc, port, token


def nginx_conf(prefix, root, workers=1, extra=""):
    """Writes prefix/nginx.conf for nginx serving root as JSON on a free loopback port; gives (conf, port)."""
    import socket
    # nginx has no "any free port": take one from the kernel first.
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes %(w)d;
daemon off;
pid %(p)s/nginx.pid;
error_log %(p)s/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  %(extra)s
  types {}
  default_type application/json;
  client_body_temp_path %(p)s; proxy_temp_path %(p)s; fastcgi_temp_path %(p)s;
  uwsgi_temp_path %(p)s; scgi_temp_path %(p)s;
  server { listen 127.0.0.1:%(port)d; root %(s)s; }
}
""" % {"w": workers, "p": prefix, "s": root, "port": port, "extra": extra})
    return conf, port
