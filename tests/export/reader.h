// The independent XLSX reader: Debian's /usr/bin/python3 with openpyxl.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace exporttest {

// Whether this run must have the reader: in CI (CI=true) a missing reader
// fails the checks instead of skipping them unnoticed.
inline bool readerRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace exporttest

// Skips the test when there is no /usr/bin/python3, and fails it in CI.
#define GF_NEED_READER()                                                                            \
  do {                                                                                              \
    if (!std::filesystem::exists("/usr/bin/python3")) {                                             \
      if (exporttest::readerRequired()) GTEST_FAIL() << "no /usr/bin/python3 to read the workbook"; \
      GTEST_SKIP() << "no /usr/bin/python3";                                                        \
    }                                                                                               \
  } while (0)
