// Reasoning effort levels as agent programs name them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugin::agents::reasoning {

struct Level {
  std::string Name;   // lower case, as passed to the program
  std::string Title;  // shown to the user
  friend bool operator==(const Level&, const Level&) = default;
};

// The word trimmed and lowered; "xhigh" is "Extra high", any other name
// itself with its first letter in upper case.
Level NewLevel(std::string_view word);
// One of minimal, low, medium, high, xhigh, max, ultra (trimmed, any case).
bool IsKnown(std::string_view word);
// From the least effort to the most; unknown names last, in their order.
void Sort(std::vector<Level>& levels);

}  // namespace quorl::plugin::agents::reasoning
