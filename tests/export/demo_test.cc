// The workbook and CSV files of the demo estate's report: every view goes
// out and reads back with an independent reader.
#include "demo/demo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "export/csv.h"
#include "export/xlsx.h"
#include "reader.h"
#include "report/build.h"

namespace {

namespace fs = std::filesystem;

// Writes the demo report to a workbook and a list of expected sheets beside it, then lets a Python
// script compare the two.
TEST(DemoExports, WorkbookReadsBack) {
  GF_NEED_READER();
  base::Time now = base::Time::fromUnix(1767225600);  // 2026-01-01
  auto inv = std::make_shared<const inventory::Inventory>(demo::Inventory(now));
  report::Report r = report::Build(inv, now);
  ASSERT_EQ(r.views().size(), 30u);

  // The process id in the name keeps test runs at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("gf-export-demo-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string xlsx = (dir / "all.xlsx").string(), expect = (dir / "expect.tsv").string();
  {
    std::ofstream out(expect);
    for (const auto& v : r.views()) {
      // A sheet name cannot contain a slash, so the expected name has a space there.
      std::string name = v.label == "Connected CD/DVD & USB" ? "Connected CD DVD & USB" : v.label;
      // A partial note takes up one extra row in the sheet.
      out << name << '\t' << v.rows.size() + (v.partial.empty() ? 0 : 1);
      for (const auto& h : v.Header()) out << '\t' << h;
      out << '\n';
    }
  }
  std::FILE* f = std::fopen(xlsx.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  base::FileWriter w(f);
  ASSERT_TRUE(exports::XLSX(w, r));
  // Closing flushes the buffered data, which the script needs to find on disk.
  std::fclose(f);

  const char* src = std::getenv("GF_SOURCE_DIR");
  std::string cmd =
      "/usr/bin/python3 " + std::string(src ? src : ".") + "/tests/export/check_demo.py " + xlsx + " " + expect;
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  // Every view also goes out as CSV with one record per row.
  for (const auto& v : r.views()) {
    base::StringWriter csv;
    ASSERT_TRUE(exports::CSV(csv, v)) << v.id;
    // At least, not exactly: a quoted field may hold line feeds of its own. The extra one is the
    // header.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n') >= static_cast<long>(v.rows.size() + 1), true) << v.id;
  }
  fs::remove_all(dir);
}

}  // namespace
