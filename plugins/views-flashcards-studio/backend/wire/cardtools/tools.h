// The fifteen card tools: agents read and edit the decks and card models of
// the vault a call names, and ask which card the review window shows. Each
// tool is a thin layer over a card use case; a write takes the fingerprint
// of the read it follows and is refused when the file changed since.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/tools/tools.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::tools {

inline constexpr int64_t kMaxCards = 50;
inline constexpr int64_t kMaxCardModels = 50;
inline constexpr int64_t kMaxCardBytes = 1048576;
// The field rename of the tools reads every deck, so it stops at this many.
inline constexpr int64_t kMaxRenameDecks = 200;

// The keys of the call context the window fills while a card is shown.
inline constexpr std::string_view kDeckKey = "qx.quorl.views.flashcards.studio/deck";
inline constexpr std::string_view kCardKey = "qx.quorl.views.flashcards.studio/card";
inline constexpr std::string_view kTemplateKey = "qx.quorl.views.flashcards.studio/template";

// The host's vault selector of a vault identity.
using Selectors =
    std::function<std::unique_ptr<plugin::sdk::host::VaultSelector>(const shared::note::domain::VaultID& vault)>;

struct Options {
  Selectors Vaults;
  // The ports of the card use cases, lent for the registry's life.
  usecase::cards::Config Cards;
};

// A registry holding the fifteen tools in their listing order.
base::Result<std::shared_ptr<plugin::sdk::tools::Registry>> Registry(Options options);

}  // namespace quorl::plugins::views_flashcards_studio::tools
