// Keeping how a link target is written when the name it points to changes.
#pragma once

#include <string>
#include <string_view>

namespace quorl::shared::note::markdown {

// The part of a wikilink's inner text that follows its name: everything from
// the first "#" when it comes before the first "|", else everything from the
// first "|", else nothing. So "Name#Part|Label" gives "#Part|Label" and
// "Name|Label #1" gives "|Label #1".
std::string_view GetWikilinkSuffix(std::string_view inside);

// The target text that points at new_name written the way old was: an old
// text in wikilink notation keeps its heading part and label
// ("[[Old#Part|Shown]]" gives "[[New#Part|Shown]]"); any other old text gives
// new_name alone.
std::string KeepLinkNotation(std::string_view old, std::string_view new_name);

}  // namespace quorl::shared::note::markdown
