// The workbook and the zip container as an independent reader sees them:
// Python's zipfile and openpyxl (Debian's /usr/bin/python3).
#include "reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "export/xlsx.h"
#include "export/xlsx_parts.h"
#include "export/zip.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;

// GF_SOURCE_DIR names the root of the source tree. Without it the current directory stands in, so
// the test must then be started from that root for the scripts to be found.
std::string sourceFile(const std::string& name) {
  const char* dir = std::getenv("GF_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/tests/export/" + name;
}

// The process ID and the object's own address make the name, so parallel test processes and two
// live objects in one process get different files.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& ext) {
    path = (fs::temp_directory_path() /
            ("gf-export-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ext))
               .string();
  }
  ~TempFile() { std::remove(path.c_str()); }
  // The stream closes on return, which flushes the data before Python opens the file.
  void write(const std::string& data) const {
    std::ofstream out(path, std::ios::binary);
    out << data;
  }
};

// The string goes through a shell, so paths in args must hold no spaces or shell characters. The
// result is 0 when the script ran and exited with 0.
int runPython(const std::string& args) {
  std::string cmd = "/usr/bin/python3 " + args;
  return std::system(cmd.c_str());
}

TEST(XLSXReader, OpenpyxlReadsTheWorkbook) {
  GF_NEED_READER();
  report::Report r = exporttest::sampleReport();
  base::StringWriter w;
  ASSERT_TRUE(exports::XLSX(w, r));
  TempFile f(".xlsx");
  f.write(w.out);
  EXPECT_EQ(runPython(sourceFile("check_xlsx.py") + " " + f.path), 0);
}

TEST(XLSXReader, CutSheetReadsBack) {
  GF_NEED_READER();
  std::vector<std::vector<report::Cell>> rows;
  for (int i = 0; i < 9; ++i) rows.push_back({report::intCell(i), report::txt("r" + std::to_string(i))});
  auto v = exporttest::makeView("v", "Cut", {"n", "name"}, std::move(rows));
  // The numbers are first rows: g0 covers rows 0 to 4 and g1 rows 5 to 8.
  v.lead = report::Lead{"Group", {report::txt("g0"), report::txt("g1")}, {0, 5}};
  v.partial = "half of it";
  report::Report r;
  r.addView(std::move(v));
  base::StringWriter w;
  // With a limit of 4 the header takes one row and the two notes (cut and partial) two, which
  // leaves one of the nine data rows.
  ASSERT_TRUE(exports::writeWorkbook(w, r, 4));
  TempFile f(".xlsx");
  f.write(w.out);
  EXPECT_EQ(runPython(sourceFile("check_cut.py") + " " + f.path), 0);
}

// Writes entries with the options and has zipfile read them back.
void checkArchive(const exports::ZipOptions& opt, const std::vector<std::pair<std::string, std::string>>& entries) {
  // A failed ASSERT returns from this helper only, not from the calling test.
  base::StringWriter w;
  {
    exports::ZipWriter zip(w, opt);
    for (const auto& [name, body] : entries) {
      // An empty body skips the write loop, so its entry is created and never written to.
      ASSERT_TRUE(zip.create(name));
      // In uneven pieces, as the parts write.
      for (size_t at = 0; at < body.size(); at += 70001)
        ASSERT_TRUE(zip.write(std::string_view(body).substr(at, 70001)));
    }
    ASSERT_TRUE(zip.close());
  }
  // Calls in one process share this directory, so it is removed at the end to give the next call
  // an empty one.
  fs::path dir = fs::temp_directory_path() / ("gf-zip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string args = sourceFile("zip_check.py") + " " + (dir / "archive.zip").string() + " " + dir.string();
  { std::ofstream(dir / "archive.zip", std::ios::binary) << w.out; }
  // The bodies lie beside the archive for the script, so an entry needs a plain file name other
  // than archive.zip.
  for (const auto& [name, body] : entries) {
    std::ofstream(dir / name, std::ios::binary) << body;
    args += " " + name;
  }
  // EXPECT lets the cleanup below run after a failure too.
  EXPECT_EQ(runPython(args), 0) << "threads " << opt.threads << " limit " << opt.limit32;
  fs::remove_all(dir);
}

// The same size and seed give the same text, and the last cell is cut to hit the size exactly.
std::string text(size_t bytes, unsigned seed) {
  // Repetitive enough to compress, varied enough to need real matches.
  std::string s;
  uint64_t x = seed * 2654435761u + 1;
  while (s.size() < bytes) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += "<c r=\"A" + std::to_string(x >> 44) + "\"><v>" + std::to_string(x % 100000) + "</v></c>";
  }
  s.resize(bytes);
  return s;
}

TEST(ZipReader, Zip64RecordsRead) {
  GF_NEED_READER();
  // Lowering the 32-bit limit makes sizes, offsets and the entry count take
  // the ZIP64 forms without writing gigabytes.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 60; ++i) entries.emplace_back("e" + std::to_string(i) + ".txt", text(i * 37, i));
  // Bodies run from 0 to 59 * 37 = 2183 bytes. The limit 40 is passed from e2.txt (74 bytes) on;
  // 4000 is above every body, so there the archive's offsets have to pass it.
  for (uint64_t limit : {uint64_t(40), uint64_t(4000)}) {
    exports::ZipOptions opt;
    opt.level = 6;
    opt.limit32 = limit;
    checkArchive(opt, entries);
  }
}

TEST(ZipReader, LargeEntriesInChunks) {
  GF_NEED_READER();
  // Sizes below, equal to and far above the 64 KiB chunk, and none at all; after.xml shows that an
  // empty entry leaves the next one readable.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"small.xml", text(1000, 1)},
      {"exact.xml", text(64 * 1024, 2)},
      {"big.xml", text(3 * 1000 * 1000 + 17, 3)},
      {"empty.xml", ""},
      {"after.xml", text(200 * 1000, 4)},
  };
  for (unsigned threads : {0u, 1u, 3u}) {
    exports::ZipOptions opt;
    opt.threads = threads;
    opt.chunk = 64 * 1024;
    checkArchive(opt, entries);
  }
  exports::ZipOptions zip64;
  zip64.threads = 2;
  zip64.chunk = 64 * 1024;
  // Only big.xml and after.xml are longer than this, so one archive mixes entries below and above
  // the limit.
  zip64.limit32 = 100000;
  checkArchive(zip64, entries);
}

}  // namespace
