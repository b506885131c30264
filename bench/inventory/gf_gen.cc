// gf-gen: writes a synthetic scan file of a given size.
//   gf-gen -vms N -seed S [-sources K] [-o file.json]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/io.h"
#include "generate.h"
#include "inventory/scanfile.h"

namespace {

void usage() {
  std::fputs(
      "usage: gf-gen [-vms N] [-seed S] [-sources K] [-o file]\n"
      "  -vms N      virtual machines to generate (default 10000)\n"
      "  -seed S     seed of the generator; the same seed gives the same file (default 1)\n"
      "  -sources K  vCenters of a merged scan, 1 to 10 (default 1: a single-server scan)\n"
      "  -o file     output file (default: standard output)\n",
      stderr);
}

// Succeeds when the whole string is one decimal number: end != s rejects an empty string, and *end
// rejects trailing text such as "12x".
bool number(const char* s, long long& out) {
  char* end = nullptr;
  out = std::strtoll(s, &end, 10);
  return end && *end == '\0' && end != s;
}

}  // namespace

int main(int argc, char** argv) {
  gen::Options opt;
  std::string out = "-";
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Drops one dash, so "--vms" is matched as "-vms".
    if (flag.starts_with("--")) flag.erase(0, 1);
    if (flag == "-h" || flag == "-help") {
      usage();
      return 0;
    }
    // Past the help flags, each flag takes a value, so a last one standing alone ends with status
    // 2.
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    long long n = 0;
    // A value that fails to parse or is out of range falls through to the final else: "-sources
    // 11" parses, fails n <= 10 and is reported there.
    if (flag == "-vms" && number(value, n) && n >= 0) {
      opt.vms = n;
    } else if (flag == "-seed" && number(value, n)) {
      // A negative seed wraps modulo 2^64, so -1 becomes 18446744073709551615.
      opt.seed = static_cast<uint64_t>(n);
    } else if (flag == "-sources" && number(value, n) && n >= 1 && n <= 10) {
      opt.sources = static_cast<int>(n);
    } else if (flag == "-o") {
      out = value;
    } else {
      std::fprintf(stderr, "gf-gen: bad flag or value: %s %s\n", flag.c_str(), value);
      usage();
      return 2;
    }
  }

  inventory::Inventory inv = gen::Generate(opt);
  std::FILE* f = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "gf-gen: %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  base::FileWriter w(f);
  auto st = inventory::Encode(w, inv);
  // Buffered bytes may first fail to reach the disk here, so this result counts as well as
  // Encode's.
  bool closed = f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0;
  if (!st || !closed) {
    std::fprintf(stderr, "gf-gen: write %s: %s\n", out.c_str(),
                 st ? std::strerror(errno) : st.error().message().c_str());
    return 1;
  }
  // Goes to stderr because stdout may be carrying the scan itself.
  std::fprintf(stderr, "gf-gen: %zu VMs, %zu hosts, %zu clusters, %zu datastores, %zu files\n", inv.vms.size(),
               inv.hosts.size(), inv.clusters.size(), inv.datastores.size(), inv.files.size());
  return 0;
}
