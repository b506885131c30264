// simdjson-walk: the reference for gf-decode. Reads one scan file with
// simdjson's DOM parser and walks the document, touching every value (each
// string's bytes are summed, each number read), then prints the time taken
// from opening the file to the end of the walk and the peak resident memory,
// in gf-decode's form. Built only when simdjson is installed (Debian's
// libsimdjson-dev, for this benchmark only).
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "peak.h"

namespace {

struct Walk {
  uint64_t sum = 0;
  uint64_t values = 0;
  void value(simdjson::dom::element e) {
    ++values;
    switch (e.type()) {
      case simdjson::dom::element_type::ARRAY:
        for (simdjson::dom::element x : e.get_array()) value(x);
        break;
      case simdjson::dom::element_type::OBJECT:
        for (auto field : e.get_object()) {
          sum += field.key.size();
          value(field.value);
        }
        break;
      case simdjson::dom::element_type::STRING:
        for (char c : std::string_view(e.get_string())) sum += static_cast<unsigned char>(c);
        break;
      case simdjson::dom::element_type::INT64:
        sum += static_cast<uint64_t>(int64_t(e.get_int64()));
        break;
      case simdjson::dom::element_type::UINT64:
        sum += uint64_t(e.get_uint64());
        break;
      case simdjson::dom::element_type::DOUBLE:
        sum += static_cast<uint64_t>(double(e.get_double()));
        break;
      case simdjson::dom::element_type::BOOL:
        sum += bool(e.get_bool());
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: simdjson-walk scan.json\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.load(argv[1]).get(doc)) {
    std::fprintf(stderr, "simdjson-walk: %s\n", simdjson::error_message(err));
    return 1;
  }
  Walk w;
  w.value(doc);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"seconds\":%.3f,\"peakKiB\":%ld,\"values\":%llu,\"sum\":%llu}\n", took, peakKiB(),
              static_cast<unsigned long long>(w.values), static_cast<unsigned long long>(w.sum));
  return 0;
}
