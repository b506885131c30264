/*
 * Turns a request body into a JSON document under a size limit and hands it to the endpoint's
 * callback, which can use jsonText to pull out string members. A false from the callback is
 * answered like a parse error.
 */
#include "server/jsonbody.h"

#include <rapidjson/error/en.h>

#include "server/server.h"

namespace server {

bool decodeJSON(ResponseWriter& w, Request& r, int64_t limit, const JSONTarget& target) {
  if (limit < 0) limit = 0;
  r.limitBody(limit);
  std::string body;
  char buf[16 * 1024];
  for (;;) {
    auto n = r.body().read(buf, sizeof buf);
    if (!n) {
      if (base::is(n.error(), ErrBodyTooLarge))
        writeError(w, 413, "request body too large");
      else
        writeError(w, 400, "invalid JSON body");
      return false;
    }
    // Zero bytes mark the end of the body; an empty body then fails in the parser.
    if (*n == 0) break;
    body.append(buf, *n);
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseFullPrecisionFlag>(body.data(), body.size());
  if (doc.HasParseError() || !target(doc)) {
    writeError(w, 400, "invalid JSON body");
    return false;
  }
  return true;
}

bool jsonText(const rapidjson::Value& obj, const char* name, std::string& out) {
  if (obj.IsNull()) return true;
  if (!obj.IsObject()) return false;
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsString()) return false;
  // Copying by length keeps any NUL characters inside the string.
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

}  // namespace server
