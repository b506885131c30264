// JSON over HTTP: answers written as compact JSON (and the error body
// {"error": message}), and small request bodies read into a DOM (RapidJSON).
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "http/http.h"

namespace http {

// Writes one JSON value.
using JSONValue = std::function<void(base::JSONWriter&)>;

// Writes value as compact JSON and a line feed, with the JSON content type.
void writeJSON(ResponseWriter& w, int status, const JSONValue& value);
// Writes the error body {"error": message}.
void writeError(ResponseWriter& w, int status, std::string_view message);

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

}  // namespace http
