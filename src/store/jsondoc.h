// Reading the two stores' files: a whole small document, checked for valid
// UTF-8, parsed without recursion so that deep nesting cannot exhaust the
// stack.
#pragma once

#include <rapidjson/document.h>

#include <string_view>

#include "base/error.h"

namespace store {

// Parses text into doc; an error names the reader's complaint and offset.
base::Status parseDocument(std::string_view text, rapidjson::Document& doc);

// Whether v is absent from obj or JSON null.
bool absentOrNull(const rapidjson::Value& obj, const char* name, const rapidjson::Value** member);

}  // namespace store
