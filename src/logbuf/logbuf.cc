/*
 * Turns log records into compact entries and keeps the latest ones in a fixed-size ring that
 * clients poll by sequence number. The handler shortens the message, flattens the attributes into
 * one line and stores the result, then forwards the original record. A mutex guards the ring, its
 * start and the numbering.
 */
#include "logbuf/logbuf.h"

#include "base/json.h"
#include "base/strings.h"

namespace logbuf {

std::string cut(std::string_view s) {
  if (s.size() <= kMaxText) return std::string(s);
  std::string out(base::cutUTF8(s, kMaxText));
  out += "…";
  return out;
}

namespace {

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s)
    if (c == ' ' || c == '"' || c == '=' || c == '\t' || c == '\n') return true;
  return false;
}

void writeAttr(std::string& line, const std::string& prefix, const base::Attr& a) {
  if (a.value.isGroup()) {
    const auto& members = std::get<base::Group>(a.value.v);
    if (a.key.empty() && members.empty()) return;
    // Groups are flattened by extending the prefix: a group http with a member code of 200 becomes
    // http.code=200.
    for (const base::Attr& m : members) writeAttr(line, prefix + a.key + ".", m);
    return;
  }
  std::string text = a.value.text();
  if (a.key.empty() && text.empty()) return;
  text = cut(text);
  if (needsQuoting(text)) text = base::quote(text);
  line += ' ';
  line += prefix;
  line += a.key;
  line += '=';
  line += text;
}

}  // namespace

std::string formatAttrs(const std::vector<base::Attr>& attrs) {
  std::string line;
  for (const base::Attr& a : attrs) writeAttr(line, "", a);
  return cut(base::trimSpace(line));
}

void Buffer::add(Entry e) {
  base::MutexLock lk(mu_);
  e.seq = next_++;
  if (ring_.size() < kCapacity) {
    ring_.push_back(std::move(e));
    return;
  }
  // Once full, the oldest slot is overwritten and head_ moves on. After 5001 entries, slot 0 holds
  // the newest and head_ is 1.
  ring_[head_] = std::move(e);
  head_ = (head_ + 1) % kCapacity;
}

Page Buffer::Since(uint64_t after, size_t max) const {
  Page p;
  base::MutexLock lk(mu_);
  size_t n = ring_.size();
  for (size_t i = 0; i < n && p.entries.size() < max; ++i) {
    // Starting at head_ gives oldest first; until the ring is full, head_ is 0.
    const Entry& e = ring_[(head_ + i) % n];
    if (e.seq > after) p.entries.push_back(e);
  }
  if (!p.entries.empty())
    p.last = p.entries.back().seq;
  else
    p.last = std::max(after, next_ - 1);
  return p;
}

void appendJSON(std::string& out, const Entry& e) {
  out += "{\"seq\":";
  out += std::to_string(e.seq);
  out += ",\"time\":\"";
  base::appendRFC3339(out, e.time);
  out += "\",\"level\":";
  base::appendJSONString(out, e.level);
  out += ",\"msg\":";
  base::appendJSONString(out, e.msg);
  out += ",\"attrs\":";
  base::appendJSONString(out, e.attrs);
  out += '}';
}

void Handler::handle(const base::Record& r) {
  Entry e;
  e.time = r.time;
  e.level = base::levelName(r.level);
  e.msg = cut(r.message);
  e.attrs = formatAttrs(r.attrs);
  buf_->add(std::move(e));
  // The next handler gets the uncut record, and its own level check applies.
  if (next_ && next_->enabled(r.level)) next_->handle(r);
}

}  // namespace logbuf
