"""Reads a workbook written from the sample report of fixture.h with an
independent reader (zipfile and openpyxl) and checks its structure and a
few values. Exits non-zero with a message on the first mismatch."""
import datetime
import sys
import zipfile
import warnings

import openpyxl

path = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with zipfile.ZipFile(path) as z:
    check("testzip", z.testzip(), None)
    names = [i.filename for i in z.infolist()]
    sheets = [f"xl/worksheets/sheet{i}.xml" for i in range(1, 6)]
    check("entries", names, ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                             "xl/_rels/workbook.xml.rels", "xl/styles.xml"] + sheets)
    for info in z.infolist():
        check(info.filename + " method", info.compress_type, zipfile.ZIP_DEFLATED)
        check(info.filename + " data descriptor", info.flag_bits & 0x8, 0x8)
        check(info.filename + " time", info.date_time, (1980, 0, 0, 0, 0, 0))
        body = z.read(info.filename).decode("utf-8")
        head, _, rest = body.partition("\n")
        check(info.filename + " declaration", head,
              '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>')
        check(info.filename + " one line", "\n" in rest, False)
    rels = z.read("xl/_rels/workbook.xml.rels").decode()
    check("styles relationship", 'Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
          'relationships/styles" Target="styles.xml"' in rels, True)
    wbxml = z.read("xl/workbook.xml").decode()
    check("filter name", '<definedName name="_xlnm._FilterDatabase" localSheetId="2" hidden="1">'
          '&#39;Empty view&#39;!$A$1:$J$1</definedName>' in wbxml, True)

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    wb = openpyxl.load_workbook(path)

check("sheet names", wb.sheetnames,
      ["Virtual machines", "Host NICs", "Empty view", "virtual machines (2)", "Connected CD DVD & USB"])

vms = wb["Virtual machines"]
check("vms header", [c.value for c in vms[1]],
      ["Name", "Memory (GiB)", "Free %", "Created", "CPUs", "Ratio", "Clock (MHz)", "Link (Mb/s)",
       "Age (days)", "Mixed", "Note"])
check("header bold", vms["A1"].font.b, True)
check("header fill", vms["A1"].fill.fgColor.rgb, "FFE8ECE9")
check("frozen", vms.freeze_panes, "A2")
check("filter", vms.auto_filter.ref, "A1:K3")
check("memory", vms["B2"].value, 16)
check("memory format", vms["B2"].number_format, "#,##0.00")
check("second memory", vms["B3"].value, 2)
check("percent", vms["C2"].value, 0.08)
check("percent format", vms["C2"].number_format, "0.0%")
check("date", vms["D2"].value, datetime.datetime(1970, 1, 1))
check("date format", vms["D2"].number_format, "yyyy\\-mm\\-dd")
check("date with offset", vms["D3"].value, datetime.datetime(1970, 1, 1, 1, 0))
check("count", vms["E3"].value, 1234567)
check("count format", vms["E3"].number_format, "#,##0")
check("ratio", vms["F2"].value, 2.5)
check("ratio format", vms["F2"].number_format, "0.0")
check("ratio dash", vms["F3"].value, "\u2014")
check("MHz", vms["G2"].value, 2400)
check("days", vms["I3"].value, 0)
check("mixed units are text", vms["J2"].value, "3")
check("formula text stays text", (vms["K2"].value, vms["K2"].data_type), ("=1+1", "s"))
check("escaped text", vms["A3"].value, "db-02 <&>")
check("line break", vms["K3"].value, "line\nbreak")
check("width", vms.column_dimensions["B"].width, 14)

nics = wb["Host NICs"]
check("lead header", [c.value for c in nics[1]], ["Host", "NIC", "Speed (Mb/s)"])
check("lead values", [nics.cell(row=r, column=1).value for r in range(2, 5)], ["esx-01", "esx-01", "esx-02"])
check("speed", nics["C2"].value, 10000)

empty = wb["Empty view"]
check("empty rows", empty.max_row, 1)
check("empty header", [c.value for c in empty[1]], list("ABCDEFGHIJ"))
check("empty filter", empty.auto_filter.ref, "A1:J1")

media = wb["Connected CD DVD & USB"]
check("partial note row", media["A3"].value, "Some hosts could not be read.")
check("partial note filter", media.auto_filter.ref, "A1:B3")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
