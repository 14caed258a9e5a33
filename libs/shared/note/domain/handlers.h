// Content types and the plugins that offer to open them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/words.h"

namespace quorl::shared::note::domain {

inline constexpr char kRankDefault[] = "default";
inline constexpr char kRankAlternate[] = "alternate";

// "invalid content type"
const base::Error& ErrInvalidContentType();

// One plugin's claim to open a content type.
struct ContentHandler {
  std::string PluginID;
  std::string ID;  // the handler's id within the plugin
  ContentType Type;
  HandlerRank Rank;

  friend bool operator==(const ContentHandler&, const ContentHandler&) = default;
};

// Trims and lower-cases text and gives it as a content type when it is "*/*",
// "type/subtype" or "type/*"; fails wrapping ErrInvalidContentType().
base::Result<ContentType> ParseContentType(std::string_view text);

// The default handler for the type: the most specific "default" handler whose
// type matches (exact before mask before "*/*"), then the smaller plugin id,
// then the smaller id, then the earlier in the list.
std::pair<ContentHandler, bool> ChooseHandler(const ContentType& type, const std::vector<ContentHandler>& handlers);

}  // namespace quorl::shared::note::domain
