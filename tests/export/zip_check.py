"""Checks an archive against a folder holding the expected content of each
entry under the entry's name: testzip passes (every CRC matches), the
entries come in the listed order, and every entry reads back exactly."""
import os
import sys
import zipfile

path, folder = sys.argv[1], sys.argv[2]
names = sys.argv[3:]
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit(f"testzip failed at {bad}")
    got = [i.filename for i in z.infolist()]
    if got != names:
        sys.exit(f"entries {got[:5]}..., want {names[:5]}...")
    for info in z.infolist():
        with open(os.path.join(folder, info.filename), "rb") as f:
            if z.read(info) != f.read():
                sys.exit(f"{info.filename} differs")
        if info.date_time != (1980, 0, 0, 0, 0, 0) or not info.flag_bits & 8:
            sys.exit(f"{info.filename}: time or data-descriptor flag")
print("ok")
