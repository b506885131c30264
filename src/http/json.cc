#include "http/json.h"

namespace http {

void writeJSON(ResponseWriter& w, int status, const JSONValue& value) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  base::JSONWriter jw([&w](std::string_view chunk) { return w.write(chunk); });
  value(jw);
  jw.text("\n");
  (void)jw.flush();
}

void writeError(ResponseWriter& w, int status, std::string_view message) {
  writeJSON(w, status, [message](base::JSONWriter& jw) { jw.beginObject().field("error", message).endObject(); });
}

base::Result<std::string> readBody(Request& r, int64_t limit) {
  r.limitBody(limit < 0 ? 0 : limit);
  std::string body;
  char buf[16 * 1024];
  for (;;) {
    auto n = r.body().read(buf, sizeof buf);
    if (!n) return base::fail(n.error());
    if (*n == 0) return body;
    body.append(buf, *n);
  }
}

bool decodeJSON(ResponseWriter& w, Request& r, int64_t limit, const JSONTarget& target) {
  auto body = readBody(r, limit);
  if (!body) {
    if (base::is(body.error(), ErrBodyTooLarge))
      writeError(w, 413, "request body too large");
    else
      writeError(w, 400, "invalid JSON body");
    return false;
  }
  rapidjson::Document doc;
  // No body holds a fraction, so the exact number conversion is not asked for.
  doc.Parse<rapidjson::kParseStopWhenDoneFlag>(body->data(), body->size());
  if (doc.HasParseError() || !target(doc)) {
    writeError(w, 400, "invalid JSON body");
    return false;
  }
  return true;
}

bool jsonText(const rapidjson::Value& obj, const char* name, std::string& out) {
  if (obj.IsNull()) return true;
  if (!obj.IsObject()) return false;
  // Every occurrence of a repeated member is read in turn, so the last one
  // wins, as in every other body and in scan files.
  std::string_view want(name);
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) != want || it->value.IsNull()) continue;
    if (!it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
  }
  return true;
}

}  // namespace http
