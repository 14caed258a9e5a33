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

// Base64 in the standard alphabet ("+" and "/") with "=" padding to a
// multiple of four characters, as files written by other programs carry it.
std::string EncodeBase64(std::string_view bytes);

// The bytes of text, or nullopt unless text is the exact padded encoding:
// white space, a missing or extra "=", padding before the end, a character
// outside the alphabet or unused low bits that are not zero are all refused
// (unlike lenient decoders, which skip white space and accept short padding).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quorl::base
