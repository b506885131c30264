// The process's peak resident memory, for the decode benchmarks' reports.
#pragma once

#include <fstream>
#include <string>

inline long peakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
