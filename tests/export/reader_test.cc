// The workbook and the zip container as an independent reader sees them:
// Python's zipfile and openpyxl (Debian's /usr/bin/python3).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "export/xlsx.h"
#include "export/zip.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;

std::string sourceFile(const std::string& name) {
  const char* dir = std::getenv("GF_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/tests/export/" + name;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& ext) {
    path = (fs::temp_directory_path() / ("gf-export-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)) + ext))
               .string();
  }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const std::string& data) const {
    std::ofstream out(path, std::ios::binary);
    out << data;
  }
};

int runPython(const std::string& args) {
  std::string cmd = "/usr/bin/python3 " + args;
  return std::system(cmd.c_str());
}

TEST(XLSXReader, OpenpyxlReadsTheWorkbook) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  report::Report r = exporttest::sampleReport();
  base::StringWriter w;
  ASSERT_TRUE(exports::XLSX(w, r));
  TempFile f(".xlsx");
  f.write(w.out);
  EXPECT_EQ(runPython(sourceFile("check_xlsx.py") + " " + f.path), 0);
}

TEST(XLSXReader, Zip64RecordsRead) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // Lowering the 32-bit limit makes sizes, offsets and the entry count take
  // the ZIP64 forms without writing gigabytes.
  for (uint64_t limit : {uint64_t(40), uint64_t(4000)}) {
    base::StringWriter w;
    exports::ZipWriter zip(w, 6, limit);
    constexpr int kEntries = 60;
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(zip.create("e" + std::to_string(i) + ".txt"));
      std::string body;
      for (int k = 0; k <= i; ++k) body += "entry " + std::to_string(i) + " ";
      ASSERT_TRUE(zip.write(body));
    }
    ASSERT_TRUE(zip.close());
    TempFile f(".zip");
    f.write(w.out);
    EXPECT_EQ(runPython(sourceFile("zip64_check.py") + " " + f.path + " " + std::to_string(kEntries)), 0) << limit;
  }
}

}  // namespace
