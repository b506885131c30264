// Writes the seed corpus of a fuzzer: for the scan-file fuzzers the demo
// estate's scan file and small files for each reading rule; for the request
// reader ("http") client streams for each framing rule.
#include <cstdio>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "inventory/scanfile.h"

namespace {

// fclose writes out what is still buffered, so a full disk may show only there. It is called first
// in the condition so that the file is closed after a short write too.
bool writeFile(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// The directory must exist already. The first failure stops the run and leaves the files written
// so far.
bool writeAll(const std::string& dir, const std::vector<std::string>& seeds, const char* ext) {
  for (size_t i = 0; i < seeds.size(); ++i) {
    // Seeds are numbered by position, padded to two digits: index 7 gives seed-07. Inserting a
    // seed in the middle renames those after it.
    std::string name = dir + "/seed-" + (i < 10 ? "0" : "") + std::to_string(i) + ext;
    if (!writeFile(name, seeds[i])) {
      std::perror(name.c_str());
      return false;
    }
  }
  return true;
}

// Each string is all that one client sends on a connection, so several requests in one string are
// pipelined.
std::vector<std::string> httpSeeds() {
  // The header block is complete here; what a seed appends starts with the first chunk's size
  // line, or with 0 for an empty body.
  const std::string post = "POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Some sizes are chosen against a bound: the 200-byte body is over the 100 bytes /read/small
  // allows, and the chunk size of eighteen f digits needs 72 bits, more than a 64-bit integer
  // holds.
  return {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nHEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /read?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello\r\n"
      "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      post + "3;a=b\r\nabc\r\n0\r\nX-T: 1\r\n\r\nGET /length HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /read/small HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'b'),
      "POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nxyz",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
      post + "0\r\n" + std::string(70000, 'X') + ": v\r\n\r\n",
      post + "ffffffffffffffffff\r\n",
      "POST /api/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "GET /%2e%2e/x HTTP/1.0\r\n\r\nGET /throw HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(65600, 'h') + "\r\n\r\n",
  };
}

}  // namespace

int main(int argc, char** argv) {
  // From here on, three arguments can only mean "http". Wrong usage exits with 2, a failed write
  // with 1.
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "http")) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR [http]\n");
    return 2;
  }
  std::string dir = argv[1];
  if (argc == 3) return writeAll(dir, httpSeeds(), ".http") ? 0 : 1;
  // A fixed time keeps the clock out of the seeds.
  inventory::Inventory demo = demo::Inventory(*base::parseRFC3339("2026-03-15T09:30:45Z"));
  // An inventory with two sources, one known by its server name alone and one that also has an
  // instance ID. The VM refers to its source by ID and the file by server name, so both kinds of
  // origin reach the reader.
  inventory::Inventory merged;
  merged.schemaVersion = 1;
  merged.sources.resize(2);
  merged.sources[0].server = "vc1";
  merged.sources[1].server = "vc2";
  merged.sources[1].instanceID = "id-2";
  merged.vms.resize(1);
  // The demo must have at least 26 VMs for this index.
  merged.vms[0] = demo.vms[25];
  merged.vms[0].origin = "id-2";
  merged.files.resize(1);
  merged.files[0].origin = "vc1";
  merged.notCollected = {"files"};
  merged.notCollectedReasons = {{"files", "Not yet."}};
  merged.vms[0].snapshots = demo.vms[1].snapshots;

  // The first two seeds are real encoder output; the rest are written by hand for single rules,
  // such as null or wrongly typed values, repeated keys and integers at the ends of the 64-bit
  // range. U+212A and U+017F fold to k and s, so those keys match plain names only under Unicode
  // case folding.
  std::vector<std::string> seeds = {
      inventory::EncodeString(demo),
      inventory::EncodeString(merged),
      "",
      "null",
      "[]",
      "{}",
      "{\"schemaVersion\":2}",
      "{\"SchemaVersion\":1,\"vms\":null}",
      "{\"schemaVersion\":1,\"vms\":{}}",
      "{\"schemaVersion\":1,\"vms\":[],\"VMs\":[]}",
      "{\"schemaVersion\":1,\"\\u212Aind\":0,\"\\u017Fource\":{\"\\u017Ferver\":\"a\"},\"source\":{\"build\":\"b\"}}",
      "{\"schemaVersion\":1,\"sources\":[{\"server\":\"a\",\"instanceId\":\"i\"},{\"server\":\"b\",\"instanceId\":"
      "\"i\"}]}",
      "{\"schemaVersion\":1,\"vms\":[{\"origin\":\"x\"}]}",
      "{\"schemaVersion\":1,\"vms\":[null,{\"vcpu\":9223372036854775807,\"memoryMb\":-1,\"bootTime\":"
      "\"0000-01-01T00:00:00+23:59\",\"snapshots\":[{\"memory\":null},{\"memory\":false}],\"disks\":[]}]}",
      "{\"schemaVersion\":1,\"hosts\":[{\"ntpServers\":[null,\"a\"],\"biosDate\":\"2020-02-29T23:59:59.999999999Z\"}]}",
      "{\"schemaVersion\":1,\"x\":[1,[2,3],{\"a\":[4]}],\"notCollected\":[\"a\"],\"notCollected\":null,"
      "\"notCollectedReasons\":{\"a\":\"b\"},\"notCollectedReasons\":{\"c\":null}}",
      "{\"schemaVersion\":1,\"source\":{\"duration\":-9223372036854775808,\"collectedAt\":\"9999-12-31T23:59:59Z\"}}",
      "{\"schemaVersion\":1,\"files\":[{\"sizeBytes\":1.5}]}",
      "{\"schemaVersion\":1,\"vms\":[{\"name\":\"\\u003c\\u2028\\ud83d\\ude00\"}]}",
      "{\"schemaVersion\":1,\"x\":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]}",
  };
  return writeAll(dir, seeds, ".json") ? 0 : 1;
}
