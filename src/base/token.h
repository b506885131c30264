// Run-time secrets: 32 random bytes from OpenSSL's generator written as
// 43 characters of URL-safe base64 without padding, and a comparison that
// takes the same time wherever two texts differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Fills out with cryptographically secure random bytes; aborts the process
// if the system's generator fails (nothing sensible can continue without it).
void randomBytes(std::span<uint8_t> out);
std::string newToken();
// URL-safe base64 without padding.
std::string base64URL(std::span<const uint8_t> data);
// True only when a and b have the same length and every byte matches.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace base
