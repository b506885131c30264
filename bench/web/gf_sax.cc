// gf-sax: the bare pass the import is measured against. RapidJSON's SAX
// reader with an empty handler, full precision and UTF-8 validation (the
// flags of BM_BareSAX), over one scan file streamed from disk in 64 KiB
// reads, as an import reads its body; prints the time taken and the peak
// resident memory in gf-decode's form.
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>

#include "peak.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gf-sax scan.json\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  static char buf[64 << 10];
  rapidjson::FileReadStream in(f, buf, sizeof buf);
  rapidjson::BaseReaderHandler<> handler;
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
  bool ok = !reader.Parse<kFlags>(in, handler).IsError();
  std::fclose(f);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "gf-sax: not valid JSON\n");
    return 1;
  }
  std::printf("{\"seconds\":%.3f,\"peakKiB\":%ld}\n", took, peakKiB());
  return 0;
}
