"""Reads the demo estate's workbook with zipfile and openpyxl and compares
it with the expectations the test wrote beside it: one line per view with
the sheet name, the rows the sheet should have and the header titles, all
tab-separated."""
import re
import sys
import warnings
import zipfile

import openpyxl

path, expect_path = sys.argv[1], sys.argv[2]
expected = [line.rstrip("\n").split("\t") for line in open(expect_path, encoding="utf-8")]
n = len(expected)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with zipfile.ZipFile(path) as z:
    check("testzip", z.testzip(), None)
    check("entry count", len(z.infolist()), 5 + n)
    wbxml = z.read("xl/workbook.xml").decode()
    check("sheet ids", re.findall(r'sheetId="(\d+)" r:id="rId(\d+)"', wbxml),
          [(str(i), str(i)) for i in range(1, n + 1)])
    rels = z.read("xl/_rels/workbook.xml.rels").decode()
    check("relationship ids", re.findall(r'Id="rId(\d+)"', rels), [str(i) for i in range(1, n + 2)])
    check("styles last", rels.endswith(f'Id="rId{n + 1}" Type="http://schemas.openxmlformats.org/'
                                       'officeDocument/2006/relationships/styles" Target="styles.xml"/>'
                                       '</Relationships>'), True)

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    wb = openpyxl.load_workbook(path)

check("sheet names", wb.sheetnames, [e[0] for e in expected])
numbers = 0
for (name, rows, *header), ws in zip(expected, wb.worksheets):
    check(name + " rows", ws.max_row, int(rows) + 1)
    got = [c.value for c in ws[1]] if header and header != [""] else []
    # Unit suffixes follow the title, so compare the title part.
    if len(got) != len(header) or any(not (g or "").startswith(h) for g, h in zip(got, header)):
        failures.append(f"{name} header: got {got!r}, want titles {header!r}")
    for row in ws.iter_rows(min_row=2):
        for c in row:
            if isinstance(c.value, (int, float)) and not isinstance(c.value, bool):
                numbers += 1
                if c.number_format == "General":
                    failures.append(f"{name} {c.coordinate}: number without a format")
            elif c.value is not None and c.data_type not in ("s", "d"):
                failures.append(f"{name} {c.coordinate}: type {c.data_type}")
if numbers == 0:
    failures.append("no numeric cells at all")

if failures:
    print("\n".join(failures[:30]))
    sys.exit(1)
print("ok", n, "sheets", numbers, "numbers")
