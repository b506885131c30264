// Structured logging: a short lower-case message plus key=value attributes,
// at levels debug, info, warn and error. Handlers decide where records go; the
// text handler writes the usual plain line form to a stream:
//   time=2026-01-02T15:04:05.000Z level=INFO msg="listening" addr=127.0.0.1:50000
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace base {

namespace level {
constexpr int Debug = -4;
constexpr int Info = 0;
constexpr int Warn = 4;
constexpr int Error = 8;
}  // namespace level

// "DEBUG", "INFO", "WARN", "ERROR"; a level between two names is the lower
// name, a plus sign and the distance ("INFO+2").
std::string levelName(int lvl);

struct Attr;
using Group = std::vector<Attr>;

struct Value {
  std::variant<std::string, int64_t, uint64_t, double, bool, Duration, Time, Group> v;
  // The plain text form: text as is, numbers in decimal, booleans as
  // true/false, durations as 1.5s, times in RFC 3339.
  std::string text() const;
  bool isGroup() const { return std::holds_alternative<Group>(v); }
};

struct Attr {
  std::string key;
  Value value;

  Attr(std::string k, const char* s) : key(std::move(k)), value{std::string(s)} {}
  Attr(std::string k, std::string s) : key(std::move(k)), value{std::move(s)} {}
  Attr(std::string k, std::string_view s) : key(std::move(k)), value{std::string(s)} {}
  Attr(std::string k, bool b) : key(std::move(k)), value{b} {}
  Attr(std::string k, double d) : key(std::move(k)), value{d} {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Attr(std::string k, I i) : key(std::move(k)) {
    if constexpr (std::is_signed_v<I>)
      value.v = static_cast<int64_t>(i);
    else
      value.v = static_cast<uint64_t>(i);
  }
  template <class R, class P>
  Attr(std::string k, std::chrono::duration<R, P> d)
      : key(std::move(k)), value{std::chrono::duration_cast<Duration>(d)} {}
  Attr(std::string k, const Time& t) : key(std::move(k)), value{t} {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value{e.message()} {}
  Attr(std::string k, Group g) : key(std::move(k)), value{std::move(g)} {}
};

struct Record {
  Time time;
  int level = level::Info;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(int lvl) const = 0;
  virtual void handle(const Record& r) = 0;
};

// Writes one line per record to a stream, for records at or above its level.
class TextHandler : public Handler {
 public:
  TextHandler(std::FILE* out, int minLevel) : out_(out), min_(minLevel) {}
  bool enabled(int lvl) const override { return lvl >= min_; }
  void handle(const Record& r) override;
  // The line without its line feed (exposed for tests).
  static std::string format(const Record& r);

 private:
  std::FILE* out_;
  int min_;
  std::mutex mu_;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<Handler> h) : h_(std::move(h)) {}

  void log(int lvl, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void log(int lvl, std::string_view msg, std::vector<Attr> attrs) const;
  void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(level::Debug, msg, attrs); }
  void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(level::Info, msg, attrs); }
  void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(level::Warn, msg, attrs); }
  void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(level::Error, msg, attrs); }
  bool enabled(int lvl) const { return h_ && h_->enabled(lvl); }
  const std::shared_ptr<Handler>& handler() const { return h_; }

 private:
  std::shared_ptr<Handler> h_;
};

}  // namespace base
