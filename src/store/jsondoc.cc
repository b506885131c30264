#include "store/jsondoc.h"

#include <rapidjson/error/en.h>

#include <string>

namespace store {

base::Status parseDocument(std::string_view text, rapidjson::Document& doc) {
  // The files hold no number that is used as a fraction, so no exact
  // conversion is asked for (RapidJSON's exact one misbehaves on a zero
  // with a large exponent such as -0e307).
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  doc.Parse<kFlags>(text.data(), text.size());
  if (doc.HasParseError())
    return base::fail(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " (at byte " +
                      std::to_string(doc.GetErrorOffset()) + ")");
  return {};
}

bool absentOrNull(const rapidjson::Value& obj, const char* name, const rapidjson::Value** member) {
  // The last of several members with the same name counts, as in most readers.
  const rapidjson::Value* found = nullptr;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it)
    if (it->name.GetStringLength() == std::char_traits<char>::length(name) &&
        std::string_view(it->name.GetString(), it->name.GetStringLength()) == name)
      found = &it->value;
  *member = found;
  return !found || found->IsNull();
}

}  // namespace store
