// decode-identity: the reader's answer to many damaged scan files, one line
// each, for comparing two builds of the reader byte for byte:
//
//   build-a/bench/inventory/decode-identity > a.txt
//   build-b/bench/inventory/decode-identity > b.txt && cmp a.txt b.txt
//
// Small generated estates and a few hand-made files with the rarer forms
// (nulls, escapes, surrogates, doubles, folded keys, nested unknown members)
// are mutated with a fixed seed: bytes replaced, tokens inserted, ranges
// deleted or repeated, values swapped for awkward ones, files cut short.
// Each file is read through reads of at most 9, 600 and 70,000 bytes, and
// once more through a reader that fails part way. A line holds the answer:
// the error text, or a digest of the inventory written back. A few files
// near the 16 MiB value allowance come last.
//
// Usage: decode-identity [CASES (default 104000) [SEED]]
//        decode-identity -dump N   (writes damaged file N, to look at one)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "generate.h"
#include "inventory/scanfile.h"

namespace {

// Hands out at most `step` bytes per read; fails once `failAt` bytes are out.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string_view s, size_t step, size_t failAt = SIZE_MAX) : s_(s), step_(step), failAt_(failAt) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return base::fail(base::Error("connection reset"));
    size_t k = std::min({n, step_, s_.size() - pos_, failAt_ - pos_});
    std::copy_n(s_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string_view s_;
  size_t step_, failAt_, pos_ = 0;
};

uint64_t fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string answer(std::string_view file, size_t step, size_t failAt = SIZE_MAX) {
  ChunkReader in(file, step, failAt);
  auto inv = inventory::Decode(in);
  if (!inv) return "error: " + inv.error().message();
  std::string text = inventory::EncodeString(*inv);
  char buf[64];
  std::snprintf(buf, sizeof buf, "ok %zu %016llx", text.size(), static_cast<unsigned long long>(fnv(text)));
  return buf;
}

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

const char* const kTokens[] = {"\"",
                               "\\",
                               "{",
                               "}",
                               "[",
                               "]",
                               ",",
                               ":",
                               " ",
                               "\n",
                               "\t",
                               "\r",
                               "0",
                               "-",
                               ".",
                               "e",
                               "E",
                               "+",
                               "1e999",
                               "-0",
                               "1.5",
                               "0.0",
                               "1e2",
                               "-1E-2",
                               "9223372036854775807",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "18446744073709551615",
                               "18446744073709551616",
                               "123456789012345678901234567890",
                               "0e99999",
                               "-0e307",
                               "1e-400",
                               "01",
                               "1.",
                               "-",
                               "null",
                               "true",
                               "false",
                               "nul",
                               "tru",
                               "\\u0000",
                               "\\ud800",
                               "\\udc00",
                               "\\ud83d\\ude00",
                               "\\ud83d",
                               "\\u00e9",
                               "\\u00E9",
                               "\\uDFFF",
                               "\\x",
                               "\\u12",
                               "\\/",
                               "\\b\\f\\n\\r\\t",
                               "\"2026-01-01T00:00:00Z\"",
                               "\"2026-13-01T00:00:00Z\"",
                               "\"2026-01-01T00:00:00.123456789+05:30\"",
                               "{}",
                               "[]",
                               "[1,[2,3]]",
                               "{\"a\":[1]}",
                               "[null]",
                               "[{}]",
                               "[\"x\"]",
                               "\"VMs\"",
                               "\"Name\"",
                               "\"naMe\"",
                               "\"NAME\"",
                               "\"\xE2\x84\xAA\"",
                               "\"ta\xC5\xBF\"",
                               "\"tools\"",
                               "\"disks\"",
                               "\"memory\"",
                               "\"schemaVersion\"",
                               "\"sources\"",
                               "\"origin\"",
                               "\"hosts\"",
                               "\"notCollectedReasons\"",
                               "\"notCollected\"",
                               std::string_view("\0", 1).data(),
                               "\x80",
                               "\xC3\xA9",
                               "\xC3",
                               "\xED\xA0\x80",
                               "\xED\x9F\xBF",
                               "\xF4\x8F\xBF\xBF",
                               "\xF4\x90\x80\x80",
                               "\xF0\x9F\x98\x80",
                               "\xE0\x80\x80",
                               "\xC0\xAF",
                               "\xFF",
                               "\x1F",
                               "\x7F"};
constexpr size_t kNumTokens = sizeof kTokens / sizeof kTokens[0];

std::string token(Rng& r) {
  size_t i = r.below(kNumTokens);
  // The NUL entry is a one-byte string whose length strlen cannot see.
  if (kTokens[i][0] == '\0') return std::string(1, '\0');
  return kTokens[i];
}

std::string mutate(std::string s, Rng& r) {
  int n = r.below(2) ? 1 : 2 + static_cast<int>(r.below(2));
  for (int k = 0; k < n && !s.empty(); ++k) {
    size_t at = r.below(s.size());
    switch (r.below(7)) {
      case 0:
        s.replace(at, 1, token(r));
        break;
      case 1:
        s.insert(at, token(r));
        break;
      case 2:
        s.erase(at, 1 + r.below(20));
        break;
      case 3:
        s.resize(at);
        break;
      case 4: {
        size_t len = 1 + r.below(200);
        s.insert(at, s.substr(at, len));
        break;
      }
      case 5:
        s[at] = static_cast<char>(r.next());
        break;
      case 6: {  // swap the value after a colon for an awkward one
        size_t colon = s.find(':', at);
        if (colon == std::string::npos) break;
        size_t end = s.find_first_of(",}]", colon + 1);
        if (end == std::string::npos) end = s.size();
        s.replace(colon + 1, end - colon - 1, token(r));
        break;
      }
    }
  }
  return s;
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (int i = 0; i < 6; ++i) {
    gen::Options o;
    o.vms = 2 + i;
    o.seed = 11 + static_cast<uint64_t>(i);
    o.sources = i % 3 == 2 ? 3 : 1;
    out.push_back(inventory::EncodeString(gen::Generate(o)));
  }
  // The rarer forms a writer of ours never makes but a reader accepts.
  out.push_back(
      "{\"schemaVersion\":1,\"source\":{\"kind\":\"live\",\"server\":\"vc\",\"collectedAt\":\"2026-01-01T00:00:00Z\"},"
      "\"VMS\":[null,{\"NAME\":\"a\\u00e9\\ud83d\\ude00\",\"name\":\"b\",\"x\":[1,2.5,-0,1e3,{\"y\":[[]]}],"
      "\"tools\":{\"status\":\"ok\"},\"tools\":null,\"disks\":[{\"label\":\"d\",\"capacityBytes\":-9223372036854775808}"
      "],"
      "\"disks\":null,\"snapshots\":[{\"memory\":true,\"memory\":null,\"created\":\"2026-01-01T00:00:00.5+01:00\"}],"
      "\"nics\":[{\"ips\":[\"1\",null,\"\\/\"]}],\"cpuLimitMhz\":-1,\"bootTime\":null},{}],"
      "\"hosts\":[],\"clusters\":null,\"ta\xC5\xBF\":1,\"files\" : [ { \"path\" : \"p\" } , "
      "{\"orphan\":\"yes\",\"size\":-1.5e3} ] ,"
      "\"notCollected\":[\"files\",null],\"notCollectedReasons\":{\"b\":\"x\",\"a\":null},\"u\":{\"k\":[1,{}]}}\n");
  out.push_back(
      "{\"sources\":[{\"server\":\"a\"},{\"server\":\"b\",\"instanceId\":\"\"}],\"schemaVersion\":1,"
      "\"vms\":[{\"origin\":\"a\",\"vcpu\":2}, {\"origin\":\"b\",\"memoryMb\":4,\"big\":18446744073709551615}],"
      "\"datastores\":[{\"hosts\":[\"h\"],\"extents\":[]}],\"licenses\":[{\"\xE2\x84\xAA"
      "ey\":\"k\"}]}");
  out.push_back("{\"schemaVersion\":1,\"vms\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\"}]}");
  out.push_back("{\"vms\":[{\"annotation\":\"" + std::string(3000, 'x') + "\",\"deep\":[" + std::string(50, '[') +
                std::string(50, ']') + "]}],\"schemaVersion\":1}");
  return out;
}

// A VM whose annotation makes its element `size` bytes long, after `lead`
// bytes of other VMs, so that the element ends near the value allowance.
std::string bigFile(size_t size, size_t lead) {
  std::string head = "{\"schemaVersion\":1,\"vms\":[";
  std::string out = head;
  while (out.size() < head.size() + lead) out += "{\"name\":\"filler\"},";
  std::string open = "{\"annotation\":\"", close = "\"}";
  out += open + std::string(size - open.size() - close.size(), 'a') + close + "]}";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long dump = argc > 2 && std::string_view(argv[1]) == "-dump" ? std::atol(argv[2]) : -1;
  long cases = dump >= 0 ? dump + 1 : argc > 1 ? std::atol(argv[1]) : 104'000;
  std::vector<std::string> base = seeds();
  Rng r{argc > 2 && dump < 0 ? std::strtoull(argv[2], nullptr, 0) : 0x9E3779B97F4A7C15ull};
  const size_t steps[] = {9, 600, 70'000};
  for (long c = 0; c < cases; ++c) {
    std::string file = c < static_cast<long>(base.size()) ? base[c] : mutate(base[r.below(base.size())], r);
    if (dump >= 0) {
      if (c == dump) std::fwrite(file.data(), 1, file.size(), stdout);
      if (c % 8 == 0 && !file.empty()) r.below(file.size());
      continue;
    }
    for (size_t step : steps) std::printf("%ld %zu %s\n", c, step, answer(file, step).c_str());
    if (c % 8 == 0 && !file.empty()) {
      size_t failAt = r.below(file.size());
      std::printf("%ld fail@%zu %s\n", c, failAt, answer(file, 600, failAt).c_str());
    }
  }
  if (dump >= 0) return 0;
  const size_t kAllowance = inventory::kValueAllowance;
  const long long near[] = {-70'001, -65'537, -65'536, -600, -10, -2, -1, 0, 1, 2, 600, 65'536};
  for (size_t lead : {size_t{0}, size_t{1'000}, size_t{100'000}})
    for (long long d : near) {
      std::string file = bigFile(kAllowance + d, lead);
      for (size_t step : {size_t{600}, size_t{65'536}, size_t{70'000}})
        std::printf("big %zu %lld %zu %s\n", lead, d, step, answer(file, step).c_str());
    }
  return 0;
}
