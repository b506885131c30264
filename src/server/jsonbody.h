// Reading small JSON request bodies into a DOM (RapidJSON).
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>

#include "server/http.h"

namespace server {

// Fills the endpoint's target from the decoded value; false when a member
// has the wrong kind (answered 400).
using JSONTarget = std::function<bool(const rapidjson::Value& v)>;

// The whole body, at most limit bytes of it (a negative limit counts as 0);
// a longer body fails with ErrBodyTooLarge.
base::Result<std::string> readBody(Request& r, int64_t limit);

// Reads at most limit bytes of body (a negative limit counts as 0) and
// decodes one JSON value; anything after it is ignored. A body over the limit
// answers 413 "request body too large", any other failure 400 "invalid JSON
// body"; then false is returned and the answer has been written.
bool decodeJSON(ResponseWriter& w, Request& r, int64_t limit, const JSONTarget& target);

// Reads member name of an object as text into out: true when it is a
// string, null or absent (out unchanged), false for another kind. Of a
// repeated member the last string wins (a null leaves what came before), and
// any occurrence of another kind is false. A value that is not an object
// (null aside) is also false.
bool jsonText(const rapidjson::Value& obj, const char* name, std::string& out);

}  // namespace server
