// Small text helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A double-quoted literal with backslash escapes for quotes, backslashes,
// control and non-printable characters (the %q form of messages).
std::string quote(std::string_view s);

std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string_view> split(std::string_view s, char sep);

// Whether s is valid UTF-8.
bool validUTF8(std::string_view s);
// Cuts s to at most max bytes without leaving a broken UTF-8 sequence at the
// end (invalid bytes at the cut are dropped too).
std::string_view cutUTF8(std::string_view s, size_t max);

// Singular or plural: plural(1, "host") == "1 host", plural(2, "host") == "2 hosts".
std::string plural(int64_t n, std::string_view one, std::string_view many = {});

}  // namespace base
