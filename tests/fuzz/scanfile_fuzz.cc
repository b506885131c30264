// Fuzzes the scan-file reader: any input either fails cleanly or gives an
// inventory that passes Check and survives a write and read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/io.h"
#include "inventory/scanfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto inv = inventory::Decode(in);
  if (!inv) {
    if (inv.error().message().empty()) std::abort();
    return 0;
  }
  if (!inventory::Check(*inv)) std::abort();
  std::string text = inventory::EncodeString(*inv);
  // Escaping can make the text longer than the input; stay far below the
  // value allowance so that the second read is held to the same limits.
  if (text.size() > (4u << 20)) return 0;
  base::StringReader again(text);
  auto back = inventory::Decode(again);
  if (!back || !(*back == *inv) || inventory::EncodeString(*back) != text) std::abort();
  return 0;
}
