// What an agent's tool call is about, read from its JSON arguments: the
// subject shown with the call and the file it touches.
#pragma once

#include <string>
#include <string_view>

namespace quorl::plugin::agents::toolcall {

struct Subject {
  std::string subject;  // what is searched, read or written
  std::string path;     // the file; empty when none
  friend bool operator==(const Subject&, const Subject&) = default;
};

// Path: "path", else "file"; subject: the first of "query", "about", "title",
// else the path. Only non-empty strings count; arguments that are no JSON
// object give neither.
Subject ReadSubject(std::string_view arguments);

// The string value of key in a JSON object text that may be cut off
// anywhere, as far as it reads: a cut escape or a cut multi-byte character
// at the end is dropped. Only the first occurrence of "key" is tried; empty
// when it is not followed by ":" and a string.
std::string ReadPartialText(std::string_view text, std::string_view key);

}  // namespace quorl::plugin::agents::toolcall
