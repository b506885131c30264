// The scan-file reader's input: a RapidJSON input stream over a
// base::Reader that holds every top-level step of the reader to the value
// allowance, and keeps what the fast path reads ahead for the streaming
// reader. Internal to the reader.
#pragma once

#include <rapidjson/encodings.h>
#include <rapidjson/rapidjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/jsonscan.h"
#include "inventory/scanfile.h"

namespace inventory::decoding {

// Reads are bounded by the allowance: a read that would start at or beyond
// `limit` fails with the too-large error, one that would cross it is
// shortened. renew() grants a fresh allowance from what has been delivered
// so far.
class ValueLimit {
 public:
  using Ch = char;
  static constexpr size_t kBuffer = 64 * 1024;

  // Room after the buffered bytes: a NUL and the fast path's reads past it.
  static constexpr size_t kPadding = 64;

  explicit ValueLimit(base::Reader& in) : in_(in), buf_(kBuffer + kPadding) {
    limit_ = kValueAllowance;
    fill();
  }

  Ch Peek() const { return *cur_; }
  __attribute__((always_inline)) Ch Take() {
    Ch c = *cur_;
    if (cur_ < last_) [[likely]]
      ++cur_;
    else
      fill();
    return c;
  }
  size_t Tell() const { return static_cast<size_t>(before_) + static_cast<size_t>(cur_ - buf_.data()); }
  // Output side of the stream concept; unused without in-situ parsing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // The buffer is refilled as soon as its last byte is taken; when that
  // refill was held back by the old allowance, it happens here.
  void renew() {
    limit_ = read_ + kValueAllowance;
    if (blocked_) [[unlikely]]
      unblock();
  }
  const std::optional<base::Error>& error() const { return err_; }

  // The fast path's view: the bytes from the next one to the end of what is
  // buffered, followed by a NUL and kPadding - 1 more bytes that may be read.
  const char* cur() const { return cur_; }
  const char* end() const { return n_ ? last_ + 1 : cur_; }
  // The fast path has read everything up to and including the byte at p.
  void takeThrough(const char* p) {
    cur_ = const_cast<Ch*>(p);
    Take();
  }

  // Reads the next piece of input after what is buffered, keeping all from
  // the next byte on (cur() and end() move). A read the streaming reader
  // could not make yet is not made: at the allowance, false. The end of the
  // input and a failed read also give false; they show (a NUL, error())
  // only when the streaming reader gets to them, as if it had read on.
  bool extend();

  // The allowance ran out at the last byte taken: what follows is held back.
  bool blocked() const { return blocked_; }
  // Whether a string read since the last call had an escape in it.
  bool takeEscaped() {
    bool e = escaped_;
    escaped_ = false;
    return e;
  }
  // Peek() as seen by the JSON reader's whitespace skipping, inline.
  bool atSpace() const {
    auto c = static_cast<unsigned char>(*cur_);
    return c <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
  }

  // The body of a string up to its closing quote, a backslash or a control
  // character (which the JSON reader handles), copied to os with its UTF-8
  // validated. The JSON reader's own validation takes every byte through
  // the stream one at a time; here runs of plain ASCII are found sixteen
  // bytes at a time and copied whole, and each other character is checked
  // by the reader's own UTF-8 routine, so that the same bytes are accepted.
  // An invalid one stops the reader at a NUL byte, with the error it would
  // have given waiting in error().
  template <class Out>
  void scanString(Out& os) {
    for (;;) {
      // The byte at last_ is taken through Take(), which refills.
      const char* p = base::plainEnd<base::Plain::Reading>(cur_, last_);
      if (p > cur_) {
        auto n = static_cast<rapidjson::SizeType>(p - cur_);
        std::memcpy(os.Push(n), cur_, n);
        cur_ = const_cast<Ch*>(p);
      }
      auto c = static_cast<unsigned char>(*cur_);
      if (c == '\\') escaped_ = true;
      if (c < 0x20 || c == '"' || c == '\\') return;
      if (c < 0x80) {
        os.Put(Take());
        continue;
      }
      size_t at = Tell();
      if (!rapidjson::UTF8<>::Validate(*this, os)) {
        badEncoding(at);
        return;
      }
    }
  }

 private:
  // Moves to the next buffer; at the end of input (or on an error) the
  // stream rests on a NUL byte, which the JSON reader never accepts.
  void fill();
  void unblock();
  // The reader would have failed on the character at offset at: the
  // error it would have given is kept and the string ends at a NUL byte,
  // where the reader stops. A stream error that came first stays.
  void badEncoding(size_t at);

  base::Reader& in_;
  std::vector<char> buf_;
  Ch* cur_ = nullptr;
  Ch* last_ = nullptr;
  int64_t n_ = 0;       // bytes in the buffer
  int64_t before_ = 0;  // bytes of earlier buffers
  int64_t read_ = 0;    // bytes delivered by the underlying reader
  int64_t limit_ = 0;
  bool done_ = false;
  bool blocked_ = false;  // the allowance is used up; the JSON reader sees a NUL
  bool escaped_ = false;  // scanString stopped at a backslash
  std::optional<base::Error> err_;
  std::optional<base::Error> held_;  // a failed read of extend(), shown when reached
};

}  // namespace inventory::decoding
