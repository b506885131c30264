// Scan-file reader. One streaming pass of RapidJSON's SAX reader fills the
// Inventory in place: the handler walks the record tables (record_type.h) and
// enforces the limits while it reads, so a hostile file is refused before
// records are built for it and nothing but the current token is ever held
// as raw text.
//
// Nearly all of a scan file is the elements of its top-level lists, and the
// per-token work of the SAX reader was most of the time spent on them. So
// after each element of such a list, the elements that follow are read on a
// fast path (decode_fast.cc): the element is buffered whole (it is within the
// 16 MiB allowance) and read straight from memory into its record. Whatever
// the fast path does not take, valid or not, it leaves untouched, and the
// SAX reader reads that element from its first byte as it always did: it
// words every error, and it sees the input, its pieces and its failures at
// the same offsets as if it had read everything itself (ValueLimit::extend).
//
// The limits follow the reading rules of the scan-file format:
//   - every top-level step (member name, member value, list element) may
//     consume at most the 16 MiB value allowance of input (ValueLimit);
//   - at most 64 top-level members, each list key once, list maxima checked
//     before each element;
//   - the element budget: array elements nested inside list elements, and
//     array elements and object members inside other member values, count
//     towards 5,000,000 for the whole file. They are counted as they stream
//     by, which gives the same totals as counting each element's raw text.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cassert>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inventory/decode_fast.h"
#include "inventory/record_type.h"
#include "inventory/scanfile.h"
#include "inventory/texts.h"
#include "inventory/value_limit.h"

namespace inventory {

namespace {

using namespace decoding;

// ---- the handler ---------------------------------------------------------

// The eleven list keys in matching order, with their maxima. The seven
// shared ones are full when they hold kMaxOtherRecords together.
struct ListKey {
  std::string_view key;
  int64_t max;
  bool shared;
};
constexpr ListKey kListKeys[] = {
    {"vms", kMaxVMs, false},
    {"hosts", kMaxHosts, false},
    {"clusters", kMaxClusters, false},
    {"sources", kMaxSources, false},
    {"resourcePools", 0, true},
    {"datastores", 0, true},
    {"dvSwitches", 0, true},
    {"dvPortGroups", 0, true},
    {"licenses", 0, true},
    {"files", 0, true},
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
  Handler(Inventory& inv, ValueLimit& in) : inv_(inv), in_(in), texts_(inv.storage.arena()) {
    stack_.reserve(16);
    stack_.push_back(Frame{Frame::Root, false, false, false, -1, 0, nullptr, nullptr});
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
          case Kind::OptBool:
            as<Kind::OptBool>(t.slot).reset();
            break;
          case Kind::StringList:
            as<Kind::StringList>(t.slot).reset();
            break;
          case Kind::RecordList:
            t.field->type->reset(t.slot);
            break;
          case Kind::Map:
            as<Kind::Map>(t.slot).clear();
            break;
          default:
            break;  // other fields keep their value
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
      as<Kind::Bool>(t.slot) = b;
      return after();
    }
    if (t.kind == TKind::Field && t.field->kind == Kind::OptBool) {
      as<Kind::OptBool>(t.slot) = b;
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
        texts_.set(as<Kind::String>(t.slot), std::string_view(s, n), t.unique);
        return after();
      case TKind::MapText:
        static_cast<std::string*>(t.slot)->assign(s, n);
        return after();
      case TKind::Field:
        if (t.field->kind == Kind::String) {
          texts_.set(as<Kind::String>(t.slot), std::string_view(s, n), t.field->unique);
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
        push(Frame::Top, false, false, &inventoryType(), &inv_);
        return true;
      case TKind::Skip:
        push(Frame::Skip, false, countObjects_, nullptr, nullptr);
        return true;
      case TKind::Element:
        push(Frame::Record, false, countObjects_, t.record, t.slot);
        return true;
      case TKind::Field:
        if (t.field->kind == Kind::Object) {
          push(Frame::Record, false, countObjects_, t.field->type, t.slot);
          return true;
        }
        if (t.field->kind == Kind::Map) {
          push(Frame::Map, false, countObjects_, nullptr, t.slot);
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
      case Frame::Record: {
        const Field* field = f.record->find(key, f.hint, folded_);
        setPending(field, f.obj);
        if (field) f.hint = static_cast<uint16_t>(f.record->indexOf(field) + 1);
        return true;
      }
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
      if (f.record->hasLists) f.record->settle(f.record->back(f.obj), texts_.arena());
      fastElements(*f.record, f.obj, kListKeys[f.list]);
    }
    return true;
  }

  bool StartArray() {
    Target t;
    if (!target(t)) return false;
    if (stack_.size() > kMaxDepth) return fail(base::Error("scan file nested too deeply"));
    switch (t.kind) {
      case TKind::Skip:
        push(Frame::Skip, true, countArrays_, nullptr, nullptr);
        return true;
      case TKind::Field:
        if (t.field->kind == Kind::StringList) {
          auto& l = as<Kind::StringList>(t.slot);
          l.clear();
          l.markCreated();
          push(Frame::StringList, true, countArrays_, nullptr, &l);
          stack_.back().unique = t.field->unique;
          return true;
        }
        if (t.field->kind == Kind::RecordList) {
          const RecordType* elem = t.field->type;
          elem->open(t.slot);
          bool topList = stack_.back().type == Frame::Top;
          // The elements of a top-level list are what is counted in, not counted.
          push(Frame::RecordList, true, topList ? false : countArrays_, elem, t.slot);
          if (topList) {
            stack_.back().list = static_cast<int8_t>(listIndex_);
            const ListKey& lk = kListKeys[listIndex_];
            elem->reserveRoom(t.slot, static_cast<size_t>(lk.shared ? kMaxOtherRecords - shared_ : lk.max));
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
    if (const Frame& f = stack_.back(); f.type == Frame::RecordList && f.list >= 0) f.record->trim(f.obj);
    stack_.pop_back();
    return after();
  }

 private:
  struct Frame {
    enum Type : uint8_t { Root, Top, Record, RecordList, StringList, Map, Skip };
    Type type;
    bool isArray;
    bool counts;               // elements (or members) of this container spend the element budget
    bool unique;               // StringList: its texts are not looked up to be kept once
    int8_t list;               // top-level record lists: index into kListKeys
    uint16_t hint;             // Record: the field expected next
    const RecordType* record;  // Record: its type; RecordList: the elements' type
    void* obj;                 // the record, list or map being filled
  };

  enum class TKind : uint8_t { Root, Skip, Field, Element, Text, MapText };
  // Where the value that starts now goes.
  struct Target {
    TKind kind = TKind::Skip;
    const Field* field = nullptr;        // Field
    const RecordType* record = nullptr;  // Field: the record holding it; Element: the element's type
    void* slot = nullptr;                // where the value goes, of the kind its field or frame says
    bool unique = false;                 // Text: not looked up to be kept once
  };

  void push(Frame::Type type, bool isArray, bool counts, const RecordType* record, void* obj) {
    stack_.push_back(Frame{type, isArray, counts, false, -1, 0, record, obj});
  }

  void setPending(const Field* field, void* rec) {
    pending_ = field;
    if (field) pendingSlot_ = field->at(rec);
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
        t.kind = TKind::MapText;
        t.slot = &as<Kind::Map>(f.obj)[mapKey_];
        return true;
      case Frame::StringList:
        if (f.counts && !spend()) return false;
        t.kind = TKind::Text;
        t.slot = &as<Kind::StringList>(f.obj).emplace_back();
        t.unique = f.unique;
        return true;
      case Frame::RecordList:
        if (f.list >= 0) {
          const ListKey& lk = kListKeys[f.list];
          if (lk.shared ? shared_ >= kMaxOtherRecords : static_cast<int64_t>(f.record->size(f.obj)) >= lk.max)
            return tooLarge();
          if (lk.shared) ++shared_;
        }
        if (f.counts && !spend()) return false;
        t.kind = TKind::Element;
        t.record = f.record;
        t.slot = f.record->append(f.obj);
        return true;
      case Frame::Skip:
        if (f.isArray && f.counts && !spend()) return false;
        t.kind = TKind::Skip;
        return true;
    }
    return true;
  }

  // The elements of a top-level list (list, of records of type elem).
  void fastElements(const RecordType& elem, void* list, const ListKey& lk) {
    for (;;) {
      if (lk.shared ? shared_ >= kMaxOtherRecords : static_cast<int64_t>(elem.size(list)) >= lk.max) return;
      FastParser fast(in_.cur(), in_.end(), texts_);
      void* rec = elem.append(list);
      bool ok = fast.element(elem, rec);
      if (!ok && fast.needMore()) {
        // Once the whole element is in memory, it is read again from its start.
        if (!bufferElement()) {
          elem.popBack(list);
          return;
        }
        elem.renewBack(list);
        fast = FastParser(in_.cur(), in_.end(), texts_);
        ok = fast.element(elem, rec);
      }
      if (!ok || nested_ + fast.counted() > kMaxElements) {
        elem.popBack(list);
        return;
      }
      nested_ += fast.counted();
      if (lk.shared) ++shared_;
      if (elem.hasLists) elem.settle(rec, texts_.arena());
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

  bool topKey(std::string_view key) {
    if (members_ >= kMaxTopLevelMembers) return tooLarge();
    ++members_;
    setPending(inventoryType().find(key, 0, folded_), &inv_);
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
      as<Kind::Int>(t.slot) = v;
      return after();
    }
    if (t.kind == TKind::Field && t.field->kind == Kind::Duration) {
      as<Kind::Duration>(t.slot) = base::Duration(v);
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
    as<Kind::Time>(t.slot) = *v;
    return after();
  }

  static const char* expected(const Target& t) {
    switch (t.kind) {
      case TKind::Root:
        return "an object";
      case TKind::Element:
        return "an object";
      case TKind::Text:
      case TKind::MapText:
        return "a string";
      default:
        break;
    }
    switch (t.field->kind) {
      case Kind::String:
        return "a string";
      case Kind::Int:
        return "an integer";
      case Kind::Bool:
      case Kind::OptBool:
        return "a boolean";
      case Kind::Time:
        return "an RFC 3339 time string";
      case Kind::Duration:
        return "an integer number of nanoseconds";
      case Kind::Map:
        return "an object of strings";
      case Kind::Object:
        return "an object";
      case Kind::StringList:
      case Kind::RecordList:
        return "an array";
    }
    return "another value";
  }

  std::string where(const Target& t) const {
    if (t.kind == TKind::Field)
      return "scan file field " + std::string(t.record->name) + "." + std::string(t.field->key);
    if (t.kind == TKind::Element) return "scan file " + std::string(t.record->name) + " record";
    return "scan file value";
  }

  bool mismatch(const Target& t, const char* found) {
    if (t.kind == TKind::Root) return fail(notObject());
    if (t.kind == TKind::Field && t.field->kind == Kind::RecordList && stack_.back().type == Frame::Top)
      return fail(notArray());
    return fail(base::Error(where(t) + ": expected " + expected(t) + ", found " + found));
  }

  Inventory& inv_;
  ValueLimit& in_;
  std::vector<Frame> stack_;
  const Field* pending_ = nullptr;
  void* pendingSlot_ = nullptr;
  Texts texts_;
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
// Strings are validated as UTF-8 by ValueLimit::scanString, which the
// reader calls for every string when it does not validate them itself.
constexpr unsigned kParseFlags = rapidjson::kParseStopWhenDoneFlag;

}  // namespace
}  // namespace inventory

// The reader's hook for copying the plain run of a string in bulk, taken by
// the scan-file stream.
template <>
template <>
inline void rapidjson::Reader::ScanCopyUnescapedString(inventory::decoding::ValueLimit& is,
                                                       rapidjson::Reader::StackStream<char>& os) {
  is.scanString(os);
}

// Scan files are compact: the reader's whitespace skipping, called before
// every token, mostly finds none, which is told at once here.
template <>
inline void rapidjson::SkipWhitespace(inventory::decoding::ValueLimit& is) {
  while (is.atSpace()) is.Take();
}

namespace inventory {

base::Result<Inventory> Decode(base::Reader& in) {
  Inventory inv;
  {
    ValueLimit stream(in);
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
      std::string msg =
          "invalid JSON at byte " + std::to_string(r.Offset()) + ": " + rapidjson::GetParseError_En(r.Code());
      return base::fail(base::Error(std::move(msg)));
    }
  }
  if (auto st = Check(inv); !st) return base::fail(st.error());
  return inv;
}

}  // namespace inventory
