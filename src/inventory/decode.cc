// Scan-file reader. One streaming pass of RapidJSON's SAX reader fills the
// Inventory in place: the handler walks the record layouts of schema.h and
// enforces the limits while it reads, so a hostile file is refused before
// records are built for it and nothing but the current token is ever held
// as raw text.
//
// Nearly all of a scan file is the elements of its top-level lists, and the
// per-token work of the SAX reader was most of the time spent on them. So
// after each element of such a list, the elements that follow are read on a
// fast path (decode_fast.h): the element is buffered whole (it is within the
// 16 MiB allowance) and read straight from memory into its record. Whatever
// the fast path does not take, valid or not, it leaves untouched, and the
// SAX reader reads that element from its first byte as it always did: it
// words every error, and it sees the input, its pieces and its failures at
// the same offsets as if it had read everything itself (valueLimit::extend).
//
// The limits follow the reading rules of the scan-file format:
//   - every top-level step (member name, member value, list element) may
//     consume at most the 16 MiB value allowance of input (valueLimit);
//   - at most 64 top-level members, each list key once, list maxima checked
//     before each element;
//   - the element budget: array elements nested inside list elements, and
//     array elements and object members inside other member values, count
//     towards 5,000,000 for the whole file. They are counted as they stream
//     by, which gives the same totals as counting each element's raw text.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "inventory/decode_fast.h"
#include "inventory/decode_table.h"
#include "inventory/scanfile.h"

namespace inventory {

namespace {

using namespace decoding;

// ---- input with the value allowance --------------------------------------

// A RapidJSON input stream over a base::Reader. Reads are bounded by the
// allowance: a read that would start at or beyond `limit` fails with the
// too-large error, one that would cross it is shortened. renew() grants a
// fresh allowance from what has been delivered so far.
class valueLimit {
 public:
  using Ch = char;
  static constexpr size_t kBuffer = 64 * 1024;

  // Room after the buffered bytes: a NUL and the fast path's reads past it.
  static constexpr size_t kPadding = 64;

  explicit valueLimit(base::Reader& in) : in_(in), buf_(kBuffer + kPadding) {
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
    if (blocked_) {
      blocked_ = false;
      err_.reset();
      fill();
    }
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
  bool extend() {
    if (done_ || read_ >= limit_ || n_ == 0) return false;
    size_t keep = static_cast<size_t>(cur_ - buf_.data());
    size_t have = static_cast<size_t>(n_) - keep;
    if (keep) {
      std::memmove(buf_.data(), cur_, have);
      before_ += static_cast<int64_t>(keep);
    }
    size_t want = kBuffer;
    if (static_cast<int64_t>(want) > limit_ - read_) want = static_cast<size_t>(limit_ - read_);
    // One element at a time: the allowance bounds what is kept.
    if (buf_.size() < have + want + kPadding)
      buf_.resize(std::min(std::max(buf_.size() * 2, have + want + kPadding),
                           static_cast<size_t>(kValueAllowance) + kBuffer + kPadding));
    cur_ = buf_.data();
    n_ = static_cast<int64_t>(have);
    last_ = cur_ + have - 1;
    auto r = in_.read(buf_.data() + have, want);
    if (!r) {
      held_ = r.error();
      done_ = true;
      return false;
    }
    if (*r == 0) {
      done_ = true;
      return false;
    }
    n_ += static_cast<int64_t>(*r);
    read_ += static_cast<int64_t>(*r);
    last_ = buf_.data() + n_ - 1;
    buf_[static_cast<size_t>(n_)] = '\0';
    return true;
  }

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
      const char* p = cur_;
      const char* end = last_;  // the byte at last_ is taken through Take(), which refills
#if defined(__SSE2__)
      const __m128i low = _mm_set1_epi8(0x20);
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      while (p + 16 <= end) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A signed compare below 0x20 finds the control characters and
        // every byte of 0x80 and above.
        __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, low),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (int m = _mm_movemask_epi8(stop)) {
          p += __builtin_ctz(static_cast<unsigned>(m));
          goto found;
        }
        p += 16;
      }
#endif
      while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p;
      }
#if defined(__SSE2__)
    found:
#endif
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
  __attribute__((noinline)) void fill() {
    before_ += n_;
    n_ = 0;
    cur_ = last_ = buf_.data();
    buf_[0] = '\0';
    if (done_) {
      if (held_) {
        err_ = std::move(held_);
        held_.reset();
      }
      return;
    }
    if (read_ >= limit_) {
      err_ = base::Error(ErrTooLarge);
      blocked_ = true;
      return;
    }
    size_t want = kBuffer;
    if (static_cast<int64_t>(want) > limit_ - read_) want = static_cast<size_t>(limit_ - read_);
    auto r = in_.read(buf_.data(), want);
    if (!r) {
      err_ = r.error();
      done_ = true;
      return;
    }
    if (*r == 0) {
      done_ = true;
      return;
    }
    n_ = static_cast<int64_t>(*r);
    read_ += n_;
    last_ = buf_.data() + *r - 1;
    buf_[*r] = '\0';
  }

  // The reader would have failed on the character at offset at: the
  // error it would have given is kept and the string ends at a NUL byte,
  // where the reader stops. A stream error that came first stays.
  __attribute__((noinline)) void badEncoding(size_t at) {
    if (!err_)
      err_ = base::Error("invalid JSON at byte " + std::to_string(at) + ": " +
                         rapidjson::GetParseError_En(rapidjson::kParseErrorStringInvalidEncoding));
    *cur_ = '\0';
  }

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

// ---- the handler ---------------------------------------------------------

// The eleven list keys in matching order, with their maxima. The seven
// shared ones are full when they hold kMaxOtherRecords together.
struct ListKey {
  std::string_view key;
  int64_t max;
  bool shared;
};
constexpr ListKey kListKeys[] = {
    {"vms", kMaxVMs, false},          {"hosts", kMaxHosts, false},
    {"clusters", kMaxClusters, false}, {"sources", kMaxSources, false},
    {"resourcePools", 0, true},       {"datastores", 0, true},
    {"dvSwitches", 0, true},          {"dvPortGroups", 0, true},
    {"licenses", 0, true},            {"files", 0, true},
    {"filesUnlisted", 0, true},
};
constexpr int kNumListKeys = sizeof kListKeys / sizeof kListKeys[0];

// Nesting deeper than any scan needs is refused like any other syntax
// problem; it also bounds the JSON reader's recursion.
constexpr size_t kMaxDepth = 1000;

const base::Error& notObject() {
  static const base::Error e("not a scan: expected a JSON object");
  return e;
}
const base::Error& notArray() {
  static const base::Error e("not a scan: expected a JSON array");
  return e;
}

class Handler {
 public:
  Handler(Inventory& inv, valueLimit& in) : inv_(inv), in_(in) {
    stack_.reserve(16);
    stack_.push_back(Frame{Frame::Root, false, false, -1, 0, {}, {}});
  }

  const std::optional<base::Error>& error() const { return err_; }

  bool Null() {
    Target t;
    if (!target(t)) return false;
    switch (t.kind) {
      case TKind::Root:
        return true;  // "null": an empty inventory, refused later by its version
      case TKind::Field:
        switch (t.field->kind) {
          case Kind::OptBool: std::get<std::optional<bool>*>(t.slot)->reset(); break;
          case Kind::StringList: std::get<List<std::string>*>(t.slot)->reset(); break;
          case Kind::RecordList:
            std::visit(
                [](auto p) {
                  if constexpr (IsRecordList<std::remove_pointer_t<decltype(p)>>::value) p->reset();
                },
                t.slot);
            break;
          case Kind::Map: std::get<StringMap*>(t.slot)->clear(); break;
          default: break;  // other fields keep their value
        }
        break;
      default:
        break;  // a fresh element or map entry stays empty
    }
    return after();
  }

  bool Bool(bool b) {
    Target t;
    if (!target(t)) return false;
    if (t.kind == TKind::Skip) return after();
    if (t.kind == TKind::Field && t.field->kind == Kind::Bool) {
      *std::get<bool*>(t.slot) = b;
      return after();
    }
    if (t.kind == TKind::Field && t.field->kind == Kind::OptBool) {
      *std::get<std::optional<bool>*>(t.slot) = b;
      return after();
    }
    return mismatch(t, "a boolean");
  }

  bool Int(int v) { return integer(v); }
  bool Uint(unsigned v) { return integer(v); }
  bool Int64(int64_t v) { return integer(v); }
  bool Uint64(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return number("a number beyond 64 bits");
    return integer(static_cast<int64_t>(v));
  }
  // RapidJSON hands integers too long for 64 bits over as doubles as well.
  bool Double(double d) {
    return number(d >= 9223372036854775808.0 || d < -9223372036854775808.0 ? "a number beyond 64 bits"
                                                                           : "a number with a fraction or an exponent");
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return number("a number"); }

  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (in_.takeEscaped() && !validEscapes(s, n)) return false;
    Target t;
    if (!target(t)) return false;
    switch (t.kind) {
      case TKind::Skip:
        return after();
      case TKind::Text:
        std::get<std::string*>(t.slot)->assign(s, n);
        return after();
      case TKind::Field:
        if (t.field->kind == Kind::String) {
          std::get<std::string*>(t.slot)->assign(s, n);
          return after();
        }
        if (t.field->kind == Kind::Time) return time(t, std::string_view(s, n));
        break;
      default:
        break;
    }
    return mismatch(t, "a string");
  }

  bool StartObject() {
    Target t;
    if (!target(t)) return false;
    if (stack_.size() > kMaxDepth) return fail(base::Error("scan file nested too deeply"));
    switch (t.kind) {
      case TKind::Root:
        push(Frame::Top, false, false, recordName<Inventory>, &inv_);
        return true;
      case TKind::Skip:
        push(Frame::Skip, false, countObjects_, {}, {});
        return true;
      case TKind::Element:
        push(Frame::Record, false, countObjects_, t.record, t.slot);
        return true;
      case TKind::Field:
        if (t.field->kind == Kind::Object) {
          push(Frame::Record, false, countObjects_, nameOfRecord(t.slot), t.slot);
          return true;
        }
        if (t.field->kind == Kind::Map) {
          push(Frame::Map, false, countObjects_, {}, t.slot);
          return true;
        }
        break;
      default:
        break;
    }
    return mismatch(t, "an object");
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (in_.takeEscaped() && !validEscapes(s, n)) return false;
    Frame& f = stack_.back();
    if (f.counts && !spend()) return false;
    std::string_view key(s, n);
    switch (f.type) {
      case Frame::Top:
        return topKey(key);
      case Frame::Record:
        std::visit(
            [&](auto rec) {
              using R = std::remove_pointer_t<decltype(rec)>;
              if constexpr (isRecord<R>) {
                const Table<R>& table = tableOf<R>();
                const Field<R>* field = lookup(table, key, f.hint, folded_);
                setPending(field, *rec);
                if (field) f.hint = static_cast<uint16_t>(field - table.fields.data() + 1);
              }
            },
            f.obj);
        return true;
      case Frame::Map:
        mapKey_.assign(key);
        return true;
      default:
        return true;  // inside a skipped value
    }
  }

  bool EndObject(rapidjson::SizeType) {
    stack_.pop_back();
    after();
    // After an element of a top-level list, the elements that follow are
    // read on the fast path for as long as it can; the streaming reader
    // goes on after the last of them, as if it had read them itself.
    if (Frame& f = stack_.back(); f.type == Frame::RecordList && f.list >= 0) {
      std::visit(
          [&](auto p) {
            if constexpr (IsRecordList<std::remove_pointer_t<decltype(p)>>::value) fastElements(*p, kListKeys[f.list]);
          },
          f.obj);
    }
    return true;
  }

  bool StartArray() {
    Target t;
    if (!target(t)) return false;
    if (stack_.size() > kMaxDepth) return fail(base::Error("scan file nested too deeply"));
    switch (t.kind) {
      case TKind::Skip:
        push(Frame::Skip, true, countArrays_, {}, {});
        return true;
      case TKind::Field:
        if (t.field->kind == Kind::StringList) {
          auto* l = std::get<List<std::string>*>(t.slot);
          l->clear();
          l->markCreated();
          push(Frame::StringList, true, countArrays_, {}, l);
          return true;
        }
        if (t.field->kind == Kind::RecordList) {
          std::string_view elem;
          std::visit(
              [&](auto p) {
                using L = std::remove_pointer_t<decltype(p)>;
                if constexpr (IsRecordList<L>::value) {
                  p->clear();
                  p->markCreated();
                  elem = recordName<typename IsRecordList<L>::Elem>;
                }
              },
              t.slot);
          bool topList = stack_.back().type == Frame::Top;
          // The elements of a top-level list are what is counted in, not counted.
          push(Frame::RecordList, true, topList ? false : countArrays_, elem, t.slot);
          if (topList) {
            stack_.back().list = static_cast<int8_t>(listIndex_);
            in_.renew();
          }
          return true;
        }
        break;
      default:
        break;
    }
    return mismatch(t, "an array");
  }

  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    return after();
  }

 private:
  struct Frame {
    enum Type : uint8_t { Root, Top, Record, RecordList, StringList, Map, Skip };
    Type type;
    bool isArray;
    bool counts;              // elements (or members) of this container spend the element budget
    int8_t list;              // top-level record lists: index into kListKeys
    uint16_t hint;            // Record: the field expected next
    std::string_view record;  // Record: its type; RecordList: the elements' type
    Slot obj;                 // the record, list or map being filled
  };

  enum class TKind : uint8_t { Root, Skip, Field, Element, Text };
  // Where the value that starts now goes.
  struct Target {
    TKind kind = TKind::Skip;
    const FieldInfo* field = nullptr;  // Field
    std::string_view record;           // Field: the record holding it; Element: the element's type
    Slot slot;
  };

  void push(Frame::Type type, bool isArray, bool counts, std::string_view record, Slot obj) {
    stack_.push_back(Frame{type, isArray, counts, -1, 0, record, obj});
  }

  template <class R>
  void setPending(const Field<R>* field, R& rec) {
    pending_ = field;
    if (field) pendingSlot_ = field->at(rec);
  }

  static std::string_view nameOfRecord(const Slot& s) {
    return std::visit(
        [](auto p) -> std::string_view {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (isRecord<T>) return recordName<T>;
          return {};
        },
        s);
  }

  bool fail(base::Error e) {
    err_ = std::move(e);
    return false;
  }
  bool tooLarge() { return fail(base::Error(ErrTooLarge)); }

  // The JSON reader validates the input bytes, but turns an escaped lone low
  // surrogate (\udc00) into the bytes ED B0 80, which are not UTF-8. Only a
  // string with an escape in it can hold them (the input's own bytes are
  // validated).
  bool validEscapes(const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i + 1 < n; ++i)
      if (u[i] == 0xED && u[i + 1] >= 0xA0) [[unlikely]]
        return fail(base::Error("invalid JSON: a string holds an unpaired surrogate"));
    return true;
  }

  bool spend() {
    if (++nested_ > kMaxElements) return tooLarge();
    return true;
  }

  // Back at the top level (between members, or between the elements of a
  // top-level list), the next step gets a fresh allowance.
  bool after() {
    if (atStep()) in_.renew();
    return true;
  }
  // A scalar read now is a whole top-level step: a member value or an
  // element of a top-level list.
  bool atStep() const {
    size_t n = stack_.size();
    return n == 2 || (n == 3 && stack_.back().list >= 0);
  }

  // The JSON reader ends a number at the first byte that cannot continue
  // it. When the allowance stopped the input right after the digits of a
  // top-level step (or of the first token), that byte was never seen and
  // the number may be longer than what was read: look at the byte held
  // back before taking the number as whole.
  bool numberCut() {
    if (!in_.blocked() || !(atStep() || stack_.size() == 1)) return false;
    in_.renew();
    char c = in_.Peek();
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }

  bool target(Target& t) {
    Frame& f = stack_.back();
    switch (f.type) {
      case Frame::Root:
        if (started_) return fail(base::Error("unexpected data after the scan"));
        started_ = true;
        t.kind = TKind::Root;
        return true;
      case Frame::Top:
      case Frame::Record:
        if (!pending_) {
          t.kind = TKind::Skip;
          return true;
        }
        t.kind = TKind::Field;
        t.field = pending_;
        t.slot = pendingSlot_;
        t.record = f.record;
        pending_ = nullptr;
        return true;
      case Frame::Map:
        t.kind = TKind::Text;
        t.slot = &(*std::get<StringMap*>(f.obj))[mapKey_];
        return true;
      case Frame::StringList:
        if (f.counts && !spend()) return false;
        t.kind = TKind::Text;
        t.slot = &std::get<List<std::string>*>(f.obj)->emplace_back();
        return true;
      case Frame::RecordList:
        if (f.list >= 0) {
          const ListKey& lk = kListKeys[f.list];
          if (lk.shared ? shared_ >= kMaxOtherRecords : listSize(f.obj) >= lk.max) return tooLarge();
          if (lk.shared) ++shared_;
        }
        if (f.counts && !spend()) return false;
        t.kind = TKind::Element;
        t.record = f.record;
        t.slot = std::visit(
            [](auto p) -> Slot {
              if constexpr (IsRecordList<std::remove_pointer_t<decltype(p)>>::value) return &p->emplace_back();
              return {};
            },
            f.obj);
        return true;
      case Frame::Skip:
        if (f.isArray && f.counts && !spend()) return false;
        t.kind = TKind::Skip;
        return true;
    }
    return true;
  }

  template <class T>
  void fastElements(List<T>& list, const ListKey& lk) {
    for (;;) {
      if (lk.shared ? shared_ >= kMaxOtherRecords : static_cast<int64_t>(list.size()) >= lk.max) return;
      FastParser fast(in_.cur(), in_.end());
      bool ok = fast.element(list.emplace_back());
      if (!ok && fast.needMore()) {
        // Once the whole element is in memory, it is read again from its start.
        if (!bufferElement()) {
          list.pop_back();
          return;
        }
        list.back() = T{};
        fast = FastParser(in_.cur(), in_.end());
        ok = fast.element(list.back());
      }
      if (!ok || nested_ + fast.counted() > kMaxElements) {
        list.pop_back();
        return;
      }
      nested_ += fast.counted();
      if (lk.shared) ++shared_;
      in_.takeThrough(fast.pos());
      in_.renew();
    }
  }

  // Buffers input until the element after the next comma ends in memory, by
  // its brackets outside strings. False when it does not begin with a comma
  // and a "{", or input runs out first; what was buffered stays for the
  // streaming reader.
  bool bufferElement() {
    size_t off = 0;
    int phase = 0;  // 0: before the comma, 1: before the "{", 2: inside
    int64_t depth = 0;
    bool str = false, esc = false;
    for (;;) {
      const char* base = in_.cur();
      size_t n = static_cast<size_t>(in_.end() - base);
      for (; off < n; ++off) {
        char c = base[off];
        if (phase < 2) {
          if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
          if (phase == 0 && c == ',') {
            phase = 1;
            continue;
          }
          if (phase == 1 && c == '{') {
            phase = 2;
            depth = 1;
            continue;
          }
          return false;
        }
        if (str) {
          if (esc)
            esc = false;
          else if (c == '\\')
            esc = true;
          else if (c == '"')
            str = false;
        } else if (c == '"') {
          str = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return true;
        }
      }
      if (!in_.extend()) return false;
    }
  }

  static int64_t listSize(const Slot& s) {
    return std::visit(
        [](auto p) -> int64_t {
          if constexpr (IsRecordList<std::remove_pointer_t<decltype(p)>>::value) return static_cast<int64_t>(p->size());
          return 0;
        },
        s);
  }

  bool topKey(std::string_view key) {
    if (members_ >= kMaxTopLevelMembers) return tooLarge();
    ++members_;
    setPending(lookup(tableOf<Inventory>(), key, 0, folded_), inv_);
    listIndex_ = -1;
    if (pending_ && pending_->kind == Kind::RecordList) {
      for (int i = 0; i < kNumListKeys; ++i)
        if (kListKeys[i].key == pending_->key) listIndex_ = i;
      assert(listIndex_ >= 0);
      if (seen_[listIndex_]) return tooLarge();
      seen_[listIndex_] = true;
      countArrays_ = true;
      countObjects_ = false;
    } else {
      countArrays_ = countObjects_ = true;
    }
    in_.renew();
    return true;
  }

  bool integer(int64_t v) {
    if (numberCut()) return tooLarge();
    Target t;
    if (!target(t)) return false;
    if (t.kind == TKind::Skip) return after();
    if (t.kind == TKind::Field && t.field->kind == Kind::Int) {
      *std::get<int64_t*>(t.slot) = v;
      return after();
    }
    if (t.kind == TKind::Field && t.field->kind == Kind::Duration) {
      *std::get<base::Duration*>(t.slot) = base::Duration(v);
      return after();
    }
    return mismatch(t, "a number");
  }

  // A number that no field can hold: fine where it is skipped.
  bool number(const char* what) {
    if (numberCut()) return tooLarge();
    Target t;
    if (!target(t)) return false;
    if (t.kind == TKind::Skip) return after();
    return mismatch(t, what);
  }

  bool time(const Target& t, std::string_view s) {
    // No valid time is longer than this; keep hostile text out of the message.
    if (s.size() > 40) return fail(base::Error(where(t) + ": not an RFC 3339 time"));
    auto v = base::parseRFC3339(s);
    if (!v) return fail(base::Error(where(t) + ": " + v.error().message(), v.error()));
    *std::get<base::Time*>(t.slot) = *v;
    return after();
  }

  static const char* expected(const Target& t) {
    switch (t.kind) {
      case TKind::Root: return "an object";
      case TKind::Element: return "an object";
      case TKind::Text: return "a string";
      default: break;
    }
    switch (t.field->kind) {
      case Kind::String: return "a string";
      case Kind::Int: return "an integer";
      case Kind::Bool: case Kind::OptBool: return "a boolean";
      case Kind::Time: return "an RFC 3339 time string";
      case Kind::Duration: return "an integer number of nanoseconds";
      case Kind::Map: return "an object of strings";
      case Kind::Object: return "an object";
      case Kind::StringList: case Kind::RecordList: return "an array";
    }
    return "another value";
  }

  std::string where(const Target& t) const {
    if (t.kind == TKind::Field) return "scan file field " + std::string(t.record) + "." + std::string(t.field->key);
    if (t.kind == TKind::Element) return "scan file " + std::string(t.record) + " record";
    return "scan file value";
  }

  bool mismatch(const Target& t, const char* found) {
    if (t.kind == TKind::Root) return fail(notObject());
    if (t.kind == TKind::Field && t.field->kind == Kind::RecordList && stack_.back().type == Frame::Top)
      return fail(notArray());
    return fail(base::Error(where(t) + ": expected " + expected(t) + ", found " + found));
  }

  Inventory& inv_;
  valueLimit& in_;
  std::vector<Frame> stack_;
  const FieldInfo* pending_ = nullptr;
  Slot pendingSlot_;
  std::string mapKey_;
  std::string folded_;
  std::optional<base::Error> err_;
  bool started_ = false;
  int members_ = 0;
  int listIndex_ = -1;
  bool seen_[kNumListKeys] = {};
  bool countArrays_ = true;
  bool countObjects_ = true;
  int64_t shared_ = 0;
  int64_t nested_ = 0;
};



// No field holds a fraction: a number that is not an integer is refused or
// skipped, never kept, so it needs no exact conversion. (RapidJSON's exact
// one also misbehaves on a zero with a large exponent such as -0e307.)
// Strings are validated as UTF-8 by valueLimit::scanString, which the
// reader calls for every string when it does not validate them itself.
constexpr unsigned kParseFlags = rapidjson::kParseStopWhenDoneFlag;

}  // namespace
}  // namespace inventory

// The reader's hook for copying the plain run of a string in bulk, taken by
// the scan-file stream.
template <>
template <>
inline void rapidjson::Reader::ScanCopyUnescapedString(inventory::valueLimit& is,
                                                       rapidjson::Reader::StackStream<char>& os) {
  is.scanString(os);
}

// Scan files are compact: the reader's whitespace skipping, called before
// every token, mostly finds none, which is told at once here.
template <>
inline void rapidjson::SkipWhitespace(inventory::valueLimit& is) {
  while (is.atSpace()) is.Take();
}

namespace inventory {

base::Result<Inventory> Decode(base::Reader& in) {
  Inventory inv;
  {
    valueLimit stream(in);
    Handler handler(inv, stream);
    rapidjson::Reader reader;
    rapidjson::ParseResult r = reader.Parse<kParseFlags>(stream, handler);
    if (r.IsError()) {
      // A handler that stopped the reader judged a value it had whole, even
      // when the stream behind that value has just run out of allowance.
      if (r.Code() == rapidjson::kParseErrorTermination && handler.error()) return base::fail(*handler.error());
      // Otherwise a failing stream is the cause of whatever the reader saw next.
      if (stream.error()) return base::fail(*stream.error());
      if (handler.error()) return base::fail(*handler.error());
      std::string msg = "invalid JSON at byte " + std::to_string(r.Offset()) + ": " +
                        rapidjson::GetParseError_En(r.Code());
      return base::fail(base::Error(std::move(msg)));
    }
  }
  if (auto st = Check(inv); !st) return base::fail(st.error());
  return inv;
}

}  // namespace inventory
