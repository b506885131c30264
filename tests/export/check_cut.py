"""Reads a workbook whose only sheet was cut to a row limit of 4 and
checks that the sheet holds the header, the kept rows and the note rows."""
import sys
import warnings

import openpyxl

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = [[c.value for c in row] for row in ws.iter_rows()]
want = [
    ["Group", "n", "name"],
    ["g0", 0, "r0"],
    ["8 more rows not shown: Excel allows 4 rows per sheet. Export this view as CSV to get every row.", "", ""],
    ["half of it", "", ""],
]
if rows != want:
    sys.exit(f"rows {rows!r}")
if ws.auto_filter.ref != "A1:C4":
    sys.exit(f"filter {ws.auto_filter.ref}")
print("ok")
