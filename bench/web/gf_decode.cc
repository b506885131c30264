// Decodes one scan file from disk the way an import does (streamed, with
// the reading limits and checks) and prints the time taken and the
// process's peak resident memory, for comparison with POST /api/import.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "inventory/scanfile.h"
#include "peak.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gf-decode scan.json\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  base::FileReader in(f);
  auto inv = inventory::Decode(in);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(f);
  if (!inv) {
    std::fprintf(stderr, "gf-decode: %s\n", inv.error().message().c_str());
    return 1;
  }
  std::printf("{\"seconds\":%.3f,\"peakKiB\":%ld,\"vms\":%zu}\n", took, peakKiB(), inv->vms.size());
  return 0;
}
