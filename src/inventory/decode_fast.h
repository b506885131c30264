// The scan-file reader's fast path: one element of a top-level list, read
// straight from the bytes in memory into its record. It accepts only what
// the streaming reader accepts, and reads it to the same record; anything
// else it leaves alone ("bail"), and the streaming reader reads that
// element again from its first byte, so that every error is worded by the
// streaming reader alone. Internal to the reader.
//
// Left to the streaming reader: numbers other than plain integers of up to
// 18 digits, escaped surrogates, maps, nesting deeper than kMaxFastDepth,
// and everything that is not valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/record_type.h"
#include "inventory/texts.h"

namespace inventory::decoding {

// Reads [p, end) where *end is a NUL byte and at least kFastPadding bytes
// after end may be read. Every raw NUL is invalid JSON, so the parse stops
// at the end without counting bytes: a NUL at end means the element goes on
// beyond what is in memory (needMore()), any other stop is a bail.
class FastParser {
 public:
  static constexpr size_t kFastPadding = 16;
  static constexpr int kMaxFastDepth = 64;

  FastParser(const char* p, const char* end, Texts& texts) : p_(p), end_(end), texts_(&texts) {}

  // At optional whitespace, one comma, optional whitespace and the "{" of
  // an element: reads the element into rec, a record of the given type. On
  // success pos() is its "}".
  bool element(const RecordType& type, void* rec);

  const char* pos() const { return p_; }
  bool needMore() const { return needMore_; }
  // Array elements inside the element, for the element budget.
  int64_t counted() const { return counted_; }

 private:
  enum Next : uint8_t { Fail, More, Closed };

  bool stop();
  void ws();
  bool record(const RecordType& type, void* rec, int depth);
  bool field(void* rec, const Field& f, int depth);
  bool records(const RecordType& type, void* list, int depth);
  bool strings(List<Str>& list, bool unique);
  bool text(Str& out, bool unique);
  template <class Null, class Value>
  bool elements(Null null, Value value);
  Next next(char close);
  bool skip(int depth);
  bool literal(std::string_view word);
  bool integer(int64_t* out);
  template <class Out>
  bool string(Out* out);
  bool escape(const char*& q);
  const char* utf8(const char* q);

  const char* p_;
  const char* end_;
  Texts* texts_;
  bool needMore_ = false;
  int64_t counted_ = 0;
  std::string scratch_;
  std::string folded_;
};

}  // namespace inventory::decoding
