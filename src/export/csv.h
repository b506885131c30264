// One report view as a comma-separated file that spreadsheet programs open
// directly: UTF-8 with a byte-order mark, LF line ends, RFC 4180 quoting,
// and texts that a spreadsheet would run as a formula defused.
#pragma once

#include <string>
#include <string_view>

#include "base/io.h"
#include "report/report.h"

namespace exports {

// Writes the whole view (header record, then every row) to out, streamed
// through a 4096-byte buffer. Returns the first write error, if any.
base::Status CSV(base::Writer& out, const report::View& view);

// The text written for one cell: a number's own text when it reads as a
// number, else the neutralized text.
std::string_view csvText(const report::Cell& cell, std::string& scratch);

// An apostrophe in front of a text whose first byte is =, +, -, @, TAB or
// CR, so that it is shown as text instead of being evaluated.
std::string neutralize(std::string_view text);

// Whether text reads completely as a 64-bit float: decimal or hexadecimal
// float syntax, optionally signed, or the words inf, infinity and nan.
bool parsesAsFloat(std::string_view text);

}  // namespace exports
