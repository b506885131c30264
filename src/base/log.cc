/*
 * Turns log records into text lines and writes them to a stream. A Logger call asks the handler
 * whether the level is enabled, builds a Record stamped with the current time and hands it on.
 * TextHandler formats the record without a lock and takes its mutex for the write alone. Groups
 * are flattened into dotted keys, and text that would blur the key=value form is quoted.
 */
#include "base/log.h"

#include <charconv>

#include "base/json.h"
#include "base/strings.h"

namespace base {

std::string levelName(int lvl) {
  // Level 2 gives "INFO+2"; -6 lies below DEBUG and gives "DEBUG-2", where to_string supplies the
  // minus sign.
  auto named = [](const char* name, int delta) {
    std::string s = name;
    if (delta > 0) s += "+" + std::to_string(delta);
    if (delta < 0) s += std::to_string(delta);
    return s;
  };
  if (lvl < level::Info) return named("DEBUG", lvl - level::Debug);
  if (lvl < level::Warn) return named("INFO", lvl - level::Info);
  if (lvl < level::Error) return named("WARN", lvl - level::Warn);
  return named("ERROR", lvl - level::Error);
}

std::string Value::text() const {
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      std::string s;
      appendJSONDouble(s, d);
      return s;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Duration d) const { return formatDuration(d); }
    std::string operator()(const Time& t) const { return formatRFC3339(t); }
    std::string operator()(const Group&) const { return {}; }
  };
  return std::visit(V{}, v);
}

namespace {

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up could be negative and pass as control characters; they
    // are left to validUTF8.
    auto c = static_cast<unsigned char>(s[i]);
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7F) return true;
  }
  return !validUTF8(s);
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s))
    out += quote(s);
  else
    out += s;
}

void appendAttr(std::string& out, const std::string& prefix, const Attr& a) {
  if (a.value.isGroup()) {
    // A group "req" holding "id" comes out as req.id=...; an empty group writes nothing.
    for (const Attr& m : std::get<Group>(a.value.v)) appendAttr(out, prefix + a.key + ".", m);
    return;
  }
  std::string text = a.value.text();
  if (a.key.empty() && text.empty()) return;
  out += ' ';
  appendText(out, prefix + a.key);
  out += '=';
  appendText(out, text);
}

}  // namespace

std::string TextHandler::format(const Record& r) {
  std::string line = "time=";
  // Milliseconds, always three digits, as the usual text log writes them.
  Civil c = r.time.civil();
  // The division truncates, so 999999999 ns shows as .999 and does not round into the next second.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d", static_cast<long long>(c.year),
                        c.month, c.day, c.hour, c.minute, c.second, c.nsec / 1000000);
  line.append(buf, static_cast<size_t>(n));
  appendZone(line, r.time.offset());
  line += " level=";
  line += levelName(r.level);
  line += " msg=";
  appendText(line, r.message);
  for (const Attr& a : r.attrs) appendAttr(line, "", a);
  return line;
}

void TextHandler::handle(const Record& r) {
  std::string line = format(r);
  line += '\n';
  // Formatting is done by now, so threads wait for each other only during the write, and lines
  // from one handler do not mix.
  std::lock_guard lk(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void Logger::log(int lvl, std::string_view msg, std::initializer_list<Attr> attrs) const {
  // Checked before the list is copied, so a disabled level costs no vector. The other overload
  // checks again because it can be called directly.
  if (!h_ || !h_->enabled(lvl)) return;
  log(lvl, msg, std::vector<Attr>(attrs));
}

void Logger::log(int lvl, std::string_view msg, std::vector<Attr> attrs) const {
  if (!h_ || !h_->enabled(lvl)) return;
  Record r;
  r.time = Time::now();
  r.level = lvl;
  r.message = std::string(msg);
  r.attrs = std::move(attrs);
  h_->handle(r);
}

}  // namespace base
