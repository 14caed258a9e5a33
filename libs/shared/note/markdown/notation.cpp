/*
 * Carries the heading part and label of a wikilink over to a new name: KeepLinkNotation strips the
 * brackets and GetWikilinkSuffix finds what to keep.
 */
#include "shared/note/markdown/notation.h"

namespace quorl::shared::note::markdown {

std::string_view GetWikilinkSuffix(std::string_view inside) {
  const size_t hash = inside.find('#');
  const size_t pipe = inside.find('|');
  if (hash != std::string_view::npos && (pipe == std::string_view::npos || hash < pipe)) {
    return inside.substr(hash);
  }
  if (pipe != std::string_view::npos) return inside.substr(pipe);
  return {};
}

std::string KeepLinkNotation(std::string_view old, std::string_view new_name) {
  // Four characters at least, so size() - 4 cannot wrap; "[[]]" passes with an empty inside.
  if (old.size() > 3 && old.starts_with("[[") && old.ends_with("]]")) {
    const std::string_view inside = old.substr(2, old.size() - 4);
    std::string out = "[[";
    out += new_name;
    out += GetWikilinkSuffix(inside);
    out += "]]";
    return out;
  }
  return std::string(new_name);
}

}  // namespace quorl::shared::note::markdown
