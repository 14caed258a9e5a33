/*
 * Turns effort words into levels with a display title and sorts them. Words are trimmed and
 * lowered first, and a name's place in one ordered table decides both whether it is known and
 * where it sorts.
 */
#include "plugin/agents/reasoning/reasoning.h"

#include <algorithm>
#include <array>

#include "plugin/agents/settings/settings.h"

namespace quorl::plugin::agents::reasoning {

namespace {

// The order is the ranking: moving an entry changes how Sort orders levels.
constexpr std::array<std::string_view, 7> kKnown = {"minimal", "low", "medium", "high", "xhigh", "max", "ultra"};

std::string Lower(std::string_view word) {
  std::string out(settings::Trim(word));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An unknown name gets 7, the table's size, which puts it after "ultra" at 6.
size_t Rank(std::string_view name) {
  auto it = std::find(kKnown.begin(), kKnown.end(), name);
  return static_cast<size_t>(it - kKnown.begin());
}

}  // namespace

Level NewLevel(std::string_view word) {
  Level level{Lower(word), ""};
  if (level.Name == "xhigh") {
    level.Title = "Extra high";
  } else if (!level.Name.empty()) {
    level.Title = level.Name;
    if (level.Title[0] >= 'a' && level.Title[0] <= 'z') level.Title[0] = static_cast<char>(level.Title[0] - 'a' + 'A');
  }
  return level;
}

bool IsKnown(std::string_view word) { return Rank(Lower(word)) < kKnown.size(); }

void Sort(std::vector<Level>& levels) {
  // Unknown names share one rank, so only a stable sort keeps their order.
  std::stable_sort(levels.begin(), levels.end(),
                   [](const Level& a, const Level& b) { return Rank(a.Name) < Rank(b.Name); });
}

}  // namespace quorl::plugin::agents::reasoning
