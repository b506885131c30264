// Compression of answers: a guard that gzips a handler's answer when the
// client accepts it, and the same stream made at once for answers that are
// kept and sent again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace http {

// Whether the Accept-Encoding values accept gzip.
bool acceptsGzip(const std::vector<std::string_view>& acceptEncoding);

// Always adds Vary "Accept-Encoding"; when the client accepts gzip, the
// handler's answer goes through a gzip stream at the fastest level (an empty
// answer still becomes a valid stream).
HandlerFunc gzipped(HandlerFunc next);

// When w is the compressing writer of gzipped: the writer below it, to
// which the handler writes a body that is gzip already (w itself then adds
// nothing). Otherwise nullptr.
ResponseWriter* precompressed(ResponseWriter& w);

// The gzip stream of data at the fastest level, byte for byte what the
// compressing writer makes of the same bytes.
std::string gzipBytes(std::string_view data);

}  // namespace http
