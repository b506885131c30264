// Byte streams shared by the subsystems: a request body is read through a
// Reader, a response or file is written through a Writer, so that large
// scan files and exports stream instead of being assembled whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; returns how many, 0 only at the end of the
  // stream (a reader may return fewer bytes than asked at any time).
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Status write(std::string_view data) = 0;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

class StringWriter : public Writer {
 public:
  Status write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// Reads from or writes to a stdio stream it does not own.
class FileReader : public Reader {
 public:
  explicit FileReader(std::FILE* f) : f_(f) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::FILE* f_;
};

class FileWriter : public Writer {
 public:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  Status write(std::string_view data) override;

 private:
  std::FILE* f_;
};

// Reads everything (for small inputs and tests).
Result<std::string> readAll(Reader& r);

}  // namespace base
