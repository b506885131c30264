// The parts of the HTTP layer that need no parser: headers, requests and
// small helpers. Kept apart from server.cc, which compiles slowly.
#include <cstring>

#include "base/strings.h"
#include "http/http.h"

namespace http {

const base::Sentinel ErrBodyTooLarge{"http: request body too large"};
const base::Sentinel ErrServerClosed{"http: Server closed"};

// When several fields share the name, the first one stored wins. An absent field and one with an
// empty value both give an empty view; has() tells them apart.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : f_)
    if (base::equalFoldASCII(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& [k, v] : f_)
    if (base::equalFoldASCII(k, name)) return true;
  return false;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : f_)
    if (base::equalFoldASCII(k, name)) out.push_back(v);
  return out;
}

// Every field of that name goes first, so duplicates collapse into one, and the new field lands at
// the end of the list rather than in the old place.
void Headers::set(std::string_view name, std::string_view value) {
  del(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) { f_.emplace_back(name, value); }

void Headers::del(std::string_view name) {
  std::erase_if(f_, [&](const auto& kv) { return base::equalFoldASCII(kv.first, name); });
}

namespace {

// Gives up to max bytes of the wrapped reader, then fails when more follows.
class LimitReader : public base::Reader {
 public:
  // A negative limit counts as 0, which keeps left_ non-negative for the unsigned comparison in
  // read().
  LimitReader(std::shared_ptr<base::Reader> r, int64_t max) : r_(std::move(r)), left_(max < 0 ? 0 : max) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    if (failed_) return base::fail(ErrBodyTooLarge);
    // With max 5, a 5-byte body uses up left_, and the probe then finds the end and reports 0. A
    // 6-byte body gives its first 5 bytes, then the probe takes the sixth and the read fails.
    if (left_ == 0) {
      // Anything beyond the limit is an error; the end of the body is not.
      char probe;
      for (;;) {
        auto k = r_->read(&probe, 1);
        if (!k) return k;
        if (*k == 0) return size_t{0};
        // The probe has consumed a byte, so the failure must stick: without the flag a later read
        // could find the end and report a complete body.
        failed_ = true;
        return base::fail(ErrBodyTooLarge);
      }
    }
    if (static_cast<uint64_t>(left_) < n) n = static_cast<size_t>(left_);
    auto k = r_->read(buf, n);
    // Only bytes actually delivered are charged; a short read leaves the rest of the allowance.
    if (k) left_ -= static_cast<int64_t>(*k);
    return k;
  }

 private:
  std::shared_ptr<base::Reader> r_;
  int64_t left_;
  bool failed_ = false;
};

class EmptyReader : public base::Reader {
 public:
  base::Result<size_t> read(char*, size_t) override { return size_t{0}; }
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A request without a body gets an empty reader here, so callers can read without a null check and
// see the end at once.
base::Reader& Request::body() {
  if (!body_) body_ = std::make_shared<EmptyReader>();
  return *body_;
}

// The limit counts bytes read after this call. A second call wraps the first limiter, so both
// limits hold.
void Request::limitBody(int64_t max) {
  if (!body_) body_ = std::make_shared<EmptyReader>();
  body_ = std::make_shared<LimitReader>(std::move(body_), max);
}

void Request::bodyDeadline(std::chrono::steady_clock::time_point until) {
  if (onBodyDeadline) onBodyDeadline(until);
}

std::string Request::pathValue(std::string_view name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two characters must follow the percent sign: for "%4", i + 2 equals the size, 2, and the
      // whole text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%4a" gives hi 4 and lo 10, so 4 << 4 | 10 is 74, the letter J.
      out += static_cast<char>(hi << 4 | lo);
      // Skipping both digits means decoded output is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the first pair whose name matches and whose escapes are valid. A malformed pair is
// passed over, so "a=%zz&a=1" gives "1" for a.
std::optional<std::string> Request::query(std::string_view name) const {
  for (std::string_view part : base::split(rawQuery, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    // Without "=", eq is npos and the whole part is the key, so "a" and "a=" both give an empty
    // value, distinct from nullopt for a missing name.
    std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    auto key = unescape(k, true);
    if (!key || *key != name) continue;
    auto val = unescape(v, true);
    if (!val) continue;
    return *val;
  }
  return std::nullopt;
}

// A code outside the table still gets a non-empty text, so a status line built from it has a
// reason phrase.
std::string_view statusText(int status) {
  struct Row {
    int code;
    std::string_view text;
  };
  static constexpr Row kRows[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {415, "Unsupported Media Type"},
      {421, "Misdirected Request"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const Row& r : kRows)
    if (r.code == status) return r.text;
  return "status code";
}

void writePlainError(ResponseWriter& w, int status, std::string_view text) {
  // A length set for some other body would make ConnWriter refuse this text or close the
  // connection over the mismatch, so it is dropped before anything is written.
  w.header().del("Content-Length");
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.write(body);
}

}  // namespace http
