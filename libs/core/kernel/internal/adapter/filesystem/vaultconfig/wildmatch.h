// Glob matching with the rules of ignore files: "*" and "?" stay within one
// path element, "**" between slashes crosses any number of them, "[...]"
// classes (with "!" or "^" to negate, ranges and "[:alpha:]"-style names),
// and "\" taking the next character literally.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

// True when text matches pattern as a whole. With pathname set, wildcards other
// than "**" between slashes never match "/"; without it every "*" and "?" does.
bool WildMatch(std::string_view pattern, std::string_view text, bool pathname);

// The same verdicts, always by the tables that bound the time of patterns
// with many stars (WildMatch turns to them when trying runs long): for tests
// and benchmarks.
bool WildMatchByTables(std::string_view pattern, std::string_view text, bool pathname);

// A pattern made once into steps that read a text a byte at a time, with
// WildMatch's verdicts: a byte set for a literal, an escape, "?" or a class;
// a run of stars that takes any number of bytes (slashes too when it crosses
// folders) or none, a "**/" that may also skip its slash. Matching every
// prefix of a text at once costs one pass over it, so every folder above a
// deep path costs no more than the path itself.
class PrefixMatcher {
 public:
  PrefixMatcher(std::string_view pattern, bool pathname);

  // For each of ends (ascending, none past the text's end): whether the
  // pattern matches the text's first that many bytes as a whole.
  std::vector<bool> Match(std::string_view text, const std::vector<size_t>& ends) const;

 private:
  struct Step {
    bool star = false;
    bool match_slash = false;
    bool zero_folder = false;  // a star of "**/": may skip the slash step after it
    std::bitset<256> bytes;    // of a byte step
  };
  // A step's state: reached, and reached by entering it rather than by a
  // star taking one more byte.
  static constexpr char kActive = 1;
  static constexpr char kEntered = 2;
  // What is reached without reading a byte: past a star, which may take
  // none, and past the slash after a "**/" entered just now. Only forward,
  // so one sweep.
  void Close(std::vector<char>& states) const;

  std::vector<Step> steps_;
  // A step that can never be passed (a malformed class, a "\" at the end)
  // ended them: nothing matches.
  bool dead_ = false;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
