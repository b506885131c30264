"""Checks an archive written with the ZIP64 records forced on: every entry
reads back with its content and CRC."""
import sys
import zipfile

path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path) as z:
    if z.testzip() is not None:
        sys.exit("testzip failed")
    infos = z.infolist()
    if len(infos) != count:
        sys.exit(f"{len(infos)} entries, want {count}")
    for i, info in enumerate(infos):
        want = (f"entry {i} " * (i + 1)).encode()
        if info.filename != f"e{i}.txt" or z.read(info) != want:
            sys.exit(f"entry {i} differs")
print("ok")
