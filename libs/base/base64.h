// Base64 in the URL-safe alphabet ("-" and "_" for "+" and "/") without
// padding, for short tokens handed out and read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl::base {

std::string EncodeBase64URL(std::string_view bytes);

// The bytes of text, or nullopt when text is not the exact encoding of some
// bytes: a character outside the alphabet, padding, a length that leaves a
// lone character, or unused low bits that are not zero. So each byte string
// has exactly one text that decodes to it.
std::optional<std::string> DecodeBase64URL(std::string_view text);

}  // namespace quorl::base
