"""Glimmerfold Pro as a whole program: its version, usage and page name the
edition, its browser modules are served under /ext/, and the Free program
serves none of them."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
import gfapi  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402

PRO = os.environ.get("GF_PRO_BINARY", "build/glimmerfold-pro")


def run(path, *args):
    p = subprocess.run([path, *args], capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Edition(unittest.TestCase):
    def test_version_and_usage_name_pro(self):
        code, out, _ = run(PRO, "-version")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^glimmerfold Pro v1\.0\.0 \([0-9a-f]+\)\n$")
        code, _, err = run(PRO, "-h")
        self.assertEqual(code, 0)
        self.assertTrue(err.startswith("Usage: glimmerfold-pro [command] [flags]\n\n"
                                       "Starts Glimmerfold Pro and opens it in your default browser.\n"), err)

    def test_state_names_the_edition_and_its_modules_are_served(self):
        gfapi.BINARY, saved = PRO, gfapi.BINARY
        try:
            with Glimmerfold("-demo") as gf:
                status, _, body = gf.request("GET", "/api/state")
                self.assertEqual(status, 200)
                edition = json.loads(body)["edition"]
                self.assertEqual(edition["name"], "Pro")
                self.assertIn("/ext/pro.js", edition["scripts"])
                for script in edition["scripts"]:
                    status, headers, body = gf.request("GET", script, token=False)
                    self.assertEqual(status, 200, script)
                    self.assertTrue(headers["content-type"].startswith("text/javascript"), script)
                    self.assertIn(b"register(", body)
        finally:
            gfapi.BINARY = saved

    def test_free_program_serves_no_pro_module(self):
        with Glimmerfold() as gf:
            for path in ("/ext/pro.js", "/pro/pro.js"):
                self.assertEqual(gf.request("GET", path, token=False)[0], 404, path)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        gfapi.BINARY = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PRO = sys.argv.pop(1)
    unittest.main()
