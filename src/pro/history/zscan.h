// Scan files compressed with zstd, as the history keeps them: writing one
// (with a digest of its content for spotting a scan kept already), and
// reading a scan file that is either plain JSON or compressed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "inventory/inventory.h"

namespace history {

struct Packed {
  std::string data;       // the zstd frame (with its content checksum)
  int64_t jsonBytes = 0;  // the scan file's size
  // SHA-256 of the scan file in hex, with the kind of every source left
  // out: the same scan collected live and opened again from its file is
  // the same content.
  std::string digest;
};

// The scan file of inv, compressed as it is written (the whole JSON is
// never held at once).
base::Result<Packed> Pack(const inventory::Inventory& inv);

// Reads a compressed scan file from a stream it does not own; reports a
// damaged frame (checksum, truncation) as an error of its own.
class ZstdReader : public base::Reader {
 public:
  explicit ZstdReader(std::FILE* f);
  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;
  base::Result<size_t> read(char* buf, size_t n) override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Whether the four bytes are the start of a zstd frame.
bool IsZstd(const unsigned char* head, size_t n);

// A scan file from disk, plain or compressed, read and checked as the scan
// file reader does. Errors name the path ("open x.json: no such file or
// directory", "x.json: not a scan: expected a JSON object").
base::Result<inventory::Inventory> ReadScanFile(const std::string& path);

// The system's reason for errno err in lower case ("no such file or
// directory"), as file errors quote it.
std::string reasonText(int err);

// Streams the scan file held in a compressed file to out (the download of
// a kept scan).
base::Status Unpack(const std::string& path, base::Writer& out);

}  // namespace history
