"""The PDF report through the real program: `glimmerfold-pro report` and
GET /api/export/pdf, read back with independent tools (pdftotext, pdfinfo,
pdffonts, pdfimages and pdftoppm from poppler-utils; qpdf)."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api"))
import gfapi  # noqa: E402
from gfapi import Glimmerfold  # noqa: E402

PRO = os.environ.get("GF_PRO_BINARY", "build/glimmerfold-pro")
SECTIONS = ["Contents", "Summary", "Risks", "Capacity", "Compliance", "Appendix"]
A4 = (595.276, 841.89)
LETTER = (612.0, 792.0)
MARGIN = 50  # the document's side margins, in points
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d (UTC|[+-]\d{4})")

_demo = {}


def demo():
    """The demo estate as a scan file, its overview and export names (one program run for all tests)."""
    if not _demo:
        with pro("-demo") as gf:
            status, headers, body = gf.request("GET", "/api/export/json")
            assert status == 200, status
            _demo["scan"] = body
            _demo["json name"] = re.search(r'filename="([^"]+)"', headers["content-disposition"]).group(1)
            _demo["overview"] = gf.json("GET", "/api/overview")[1]
    return _demo


def pro(*args):
    gfapi.BINARY = PRO
    return Glimmerfold(*args)


def run(*args, env=None):
    p = subprocess.run([PRO, "report", *args], capture_output=True, timeout=120, env=env)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def tool(*cmd):
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def pages(path):
    code, out, err = tool("pdftotext", "-layout", path, "-")
    assert code == 0, err
    return out.split("\f")[:-1]


def info(path):
    code, out, err = tool("pdfinfo", path)
    assert code == 0, err
    fields = {}
    for line in out.splitlines():
        k, _, v = line.partition(":")
        fields[k.strip()] = v.strip()
    return fields


def page_size(path):
    m = re.match(r"([\d.]+) x ([\d.]+) pts", info(path)["Page size"])
    return float(m.group(1)), float(m.group(2))


def outline(path):
    code, out, err = tool("qpdf", "--json", path)
    assert code == 0, err
    doc = json.loads(out)

    def walk(items):
        return [(i["title"], i["destpageposfrom1"], walk(i["kids"])) for i in items]

    links = sum(1 for o in doc["qpdf"][1].values()
                if isinstance(o, dict) and isinstance(o.get("value"), dict) and o["value"].get("/Subtype") == "/Link")
    return walk(doc["outlines"]), links


def words(path):
    """Every word's box, with its page's size: (text, xmin, ymin, xmax, ymax, width, height)."""
    with tempfile.TemporaryDirectory() as d:
        html = os.path.join(d, "out.html")
        code, _, err = tool("pdftotext", "-bbox", path, html)
        assert code == 0, err
        text = open(html, encoding="utf-8").read()
    out = []
    for page in re.finditer(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', text, re.S):
        w, h = float(page.group(1)), float(page.group(2))
        for m in re.finditer(r'<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*?)</word>',
                             page.group(3)):
            out.append((m.group(5), float(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)), w, h))
    return out


class Doc(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def scan(self, data=None, name="scan.json"):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(demo()["scan"] if data is None else data)
        return p

    def report(self, *extra, scan=None, env=None):
        out = self.path("report-%d.pdf" % len(os.listdir(self.dir.name)))
        code, stdout, stderr = run(scan or self.scan(), "--pdf", out, *extra, env=env)
        self.assertEqual((code, stdout, stderr), (0, "", ""))
        return out

    def assertSound(self, path):
        code, out, err = tool("qpdf", "--check", path)
        self.assertEqual(code, 0, out + err)

    def assertInsideMargins(self, path):
        for text, x0, y0, x1, y1, w, h in words(path):
            self.assertTrue(MARGIN - 3 <= x0 and x1 <= w - MARGIN + 3 and 0 <= y0 and y1 <= h,
                            "%r at %.1f..%.1f, %.1f..%.1f" % (text[:40], x0, x1, y0, y1))


class Command(Doc):
    def test_contents_in_order_with_every_footer(self):
        path = self.report("--paper", "a4")
        self.assertSound(path)
        text = pages(path)
        self.assertLessEqual(len(text), 40)
        self.assertEqual(page_size(path), A4)
        ov = demo()["overview"]
        cover = text[0]
        for want in ("Inventory and health report", ov["server"], "Scan taken", ov["collectedAt"], "Generated",
                     "Glimmerfold Pro"):
            self.assertIn(want, cover)
        # Each section opens a page with its heading, in order.
        firsts = [next(i for i, p in enumerate(text) if p.lstrip().startswith(s) or ("\n" + s + "\n") in p)
                  for s in SECTIONS]
        self.assertEqual(firsts, sorted(firsts))
        for i, p in enumerate(text):
            self.assertIn("Scan taken " + ov["collectedAt"], p, "page %d" % (i + 1))
            self.assertIn("Page %d of %d" % (i + 1, len(text)), p)
        # The summary's figures and most urgent findings are the overview's.
        summary = text[firsts[1]]
        for k in ov["kpis"]:
            self.assertIn(k["label"], summary)
        for a in ov["attention"][:5]:
            self.assertIn(a["title"], summary)
        risks = "".join(text[firsts[2]:firsts[3]])
        for a in ov["attention"]:
            self.assertIn(a["title"], risks)
        self.assertIn("Why it matters", risks)

    def test_bookmarks_and_links_lead_to_their_pages(self):
        path = self.report()
        text = pages(path)
        marks, links = outline(path)
        self.assertEqual([t for t, _, _ in marks], SECTIONS)
        kids = dict((t, k) for t, _, k in marks)
        self.assertEqual([t for t, _, _ in kids["Risks"]], [a["title"] for a in demo()["overview"]["attention"]])
        entries = 0
        for title, page, sub in marks:
            self.assertIn(title, text[page - 1])
            for t, p, _ in sub:
                entries += 1
                self.assertIn(t, text[p - 1], "%s on page %d" % (t, p))
        self.assertGreater(entries, len(SECTIONS))
        # The contents link every entry, the summary its urgent findings.
        self.assertGreaterEqual(links, entries + len(SECTIONS) - 1)

    def test_fonts_embedded_and_subset_and_nothing_rasterised(self):
        path = self.report()
        code, out, _ = tool("pdffonts", path)
        self.assertEqual(code, 0)
        fonts = out.splitlines()[2:]
        self.assertTrue(fonts)
        for line in fonts:
            self.assertRegex(line, r"^[A-Z]{6}\+DejaVuSans")
            self.assertRegex(line, r"\byes\s+yes\s+(yes|no)\s+\d+\s+\d+\s*$", line)  # embedded, subset
        code, out, _ = tool("pdfimages", "-list", path)
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines()[2:], [])

    def test_paper_from_the_flag_or_the_locale(self):
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_PAPER", "LANG")}
        cases = [
            (["--paper", "letter"], {}, LETTER),
            (["--paper=A4"], {"LC_ALL": "en_US.UTF-8"}, A4),
            ([], {"LC_ALL": "en_US.UTF-8"}, LETTER),
            ([], {"LANG": "de_DE.UTF-8"}, A4),
            ([], {}, A4),
        ]
        for args, extra, want in cases:
            path = self.report(*args, env=dict(env, **extra))
            self.assertEqual(page_size(path), want, (args, extra))
        self.assertInsideMargins(path)
        self.assertInsideMargins(self.report("--paper", "letter"))

    def test_exit_codes(self):
        scan, out = self.scan(), self.path("out.pdf")
        bad = self.scan(b'{"schemaVersion": 1, "vms": [', "bad.json")
        cases = [
            ([], 2),
            ([scan], 2),
            (["--pdf", out], 2),
            ([scan, scan, "--pdf", out], 2),
            ([scan, "--pdf", out, "--paper", "legal"], 2),
            ([scan, "--pdf", out, "--colour"], 2),
            ([self.path("missing.json"), "--pdf", out], 2),
            ([bad, "--pdf", out], 2),
            ([scan, "--pdf", self.path("no/such/folder/out.pdf")], 1),
            (["-h"], 0),
            (["--pdf", out, scan], 0),
        ]
        for args, want in cases:
            code, stdout, stderr = run(*args)
            self.assertEqual(code, want, (args, stderr))
            self.assertEqual(stdout, "")
            if want == 1 or args[:1] in ([bad], [self.path("missing.json")]):
                self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertTrue(stderr.startswith("glimmerfold-pro report: "), stderr)
        self.assertSound(out)


class Hostile(Doc):
    NAMES = {
        "sql-prod-01": "W" * 10000,
        "esx14.harborline.example": "\u05e9\u05e8\u05ea-\u05de\u05e1\u05d3 \u0645\u0631\u062d\u0628\u0627 \u202eevil\u202c "
                                    + "\u05d0" * 3000,
        "Prod-A": "\U0001F525\U0001F4BE\U0001F5A5\ufe0f\U0001F468\u200d\U0001F469\u200d\U0001F467 " + "\U0001F600" * 2000,
        "ds-prod-ssd-01": "ds\x00\x07\x1b[31m\n\t\r" + "e\u0301\u0302\u0303\u0304" * 500 + "\uffff",
    }

    def test_long_and_hostile_names_are_cut_inside_their_cells(self):
        text = demo()["scan"].decode()
        for old, new in self.NAMES.items():
            self.assertIn(json.dumps(old), text)
            text = text.replace(json.dumps(old), json.dumps(new))
        path = self.report(scan=self.scan(text.encode(), "hostile.json"))
        self.assertSound(path)
        plain = self.report()
        self.assertLessEqual(len(pages(path)), len(pages(plain)) + 1)
        self.assertInsideMargins(path)
        body = "".join(pages(path))

        def found(pattern):
            return re.search(pattern, body) is not None
        self.assertTrue(found("W{20,}\u2026"), "the long name, cut with an ellipsis")
        self.assertFalse(found("W{700}"))
        self.assertFalse(found(r"[\x00-\x08\x0b\x0e-\x1f\x7f]"), "control characters")
        self.assertFalse(found("\u202e"), "a direction override")
        # Right-to-left text keeps its ellipsis at its end, whichever way the reader orders it.
        self.assertTrue(found("\u05d0{5,}\u2026|\u2026\u05d0{5,}"), "the right-to-left name, cut")
        for w in words(path):
            self.assertLess(len(w[0]), 400, w[0][:40])


class Route(Doc):
    def fetch(self, gf, query="", headers=None):
        status, hdrs, body = gf.request("GET", "/api/export/pdf" + query, headers=headers)
        path = self.path("route-%d.pdf" % len(os.listdir(self.dir.name)))
        with open(path, "wb") as f:
            f.write(body)
        return status, hdrs, path

    def test_nothing_loaded(self):
        with pro() as gf:
            status, _, path = self.fetch(gf)
            self.assertEqual(status, 409)
            with open(path) as f:
                self.assertEqual(json.load(f), {"error": "no scan loaded"})
            self.assertIn(gf.request("GET", "/api/export/pdf", token=False)[0], (401, 403))

    def test_the_shown_report_named_like_the_other_exports(self):
        with pro("-demo") as gf:
            status, hdrs, path = self.fetch(gf)
            self.assertEqual(status, 200)
            self.assertEqual(hdrs["content-type"], "application/pdf")
            name = re.search(r'^attachment; filename="([^"]+)"$', hdrs["content-disposition"]).group(1)
            server, stamp = re.fullmatch(r"glimmerfold-(.+)-scan-(\d{8}-\d{4})\.json", demo()["json name"]).groups()
            self.assertEqual(name, "glimmerfold-report-%s-%s.pdf" % (server, stamp))
            self.assertSound(path)
            self.assertIn(demo()["overview"]["server"], pages(path)[0])

    def test_paper_from_the_query_or_the_browsers_language(self):
        cases = [
            ("?paper=letter", None, 200, LETTER),
            ("?paper=A4", {"Accept-Language": "en-US"}, 200, A4),
            ("", {"Accept-Language": "en-US,en;q=0.9"}, 200, LETTER),
            ("", {"Accept-Language": "de-DE,de;q=0.8,en-US;q=0.5"}, 200, A4),
            ("", None, 200, A4),
            ("?paper=legal", None, 400, None),
        ]
        with pro("-demo") as gf:
            for query, headers, status, size in cases:
                got, _, path = self.fetch(gf, query, headers)
                self.assertEqual(got, status, query)
                if size:
                    self.assertEqual(page_size(path), size, (query, headers))


class Same(Doc):
    def test_command_and_download_give_the_same_document_but_for_its_time(self):
        scan = self.scan()
        with pro() as gf:
            status, _, _ = gf.request("POST", "/api/import", body=demo()["scan"],
                                      headers={"Content-Type": "application/json"})
            self.assertEqual(status, 200)
            status, _, body = gf.request("GET", "/api/export/pdf?paper=a4")
            self.assertEqual(status, 200)
        route = self.path("route.pdf")
        with open(route, "wb") as f:
            f.write(body)
        command = self.report("--paper", "a4", scan=scan)

        a, b = info(route), info(command)
        for k in ("CreationDate", "ModDate", "File size"):
            a.pop(k, None), b.pop(k, None)
        self.assertEqual(a, b)
        self.assertEqual(outline(route), outline(command))
        ta, tb = pages(route), pages(command)
        self.assertEqual(len(ta), len(tb))
        # The cover alone shows when the document was made.
        self.assertEqual(STAMP.sub("<time>", ta[0]), STAMP.sub("<time>", tb[0]))
        self.assertEqual(ta[1:], tb[1:])
        # And every other page looks the same to the pixel.
        for name, path in (("a", route), ("b", command)):
            code, _, err = tool("pdftoppm", "-r", "60", "-f", "2", "-png", path, self.path(name))
            self.assertEqual(code, 0, err)
        for i in range(2, len(ta) + 1):
            suffix = "-%0*d.png" % (len(str(len(ta))), i)
            with open(self.path("a" + suffix), "rb") as x, open(self.path("b" + suffix), "rb") as y:
                self.assertTrue(x.read() == y.read(), "page %d differs" % i)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PRO = sys.argv.pop(1)
    unittest.main()
