// The passages of chosen results: the index keeps only byte ranges, so the
// texts are read from the vault's files or from the texts plugins derived,
// each file once, with the line of the match in a note's prose and, for a
// derived text, the selector of the match.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

// "nothing could be read from the source": a derived text that is gone, or
// no texts to read it from. Its results are dropped.
const base::Error& ErrNothingRead();

// Text readers that keep no texts: Open answers null and no error.
class NoTextReaders final : public port::text::Readers {
 public:
  base::Result<std::shared_ptr<port::text::VaultTexts>> Open(
      const shared::note::domain::Vault& vault) const override;
};

// The results with their Text, MatchLine and (for derived texts) Selector,
// in the given order; results of files that are gone, are no notes of the
// vault or whose derived text is gone are dropped. At most extractors files
// (4 below 1) are read at once. Another read failure fails with
// "read %s: %w".
base::Result<std::vector<shared::note::domain::SearchResult>> ReadPassages(
    const base::Context& ctx, const port::vaultport::VaultReaders& readers,
    const port::text::Readers& texts, const shared::note::domain::Vault& vault, std::string_view query,
    const std::vector<shared::note::domain::SearchResult>& results, int extractors);

// The byte offset where a note's prose begins: after the closing "---" line
// of a frontmatter that opens the text (after a byte-order mark, carriage
// returns allowed); 0 without a closed frontmatter.
int64_t ProseOpens(std::string_view text);

// The smallest byte offset in the passage of any query word, compared in
// lower case; 0 when none occurs.
int64_t FindMatchOffset(std::string_view passage, std::string_view query);

}  // namespace quorl::core::kernel::usecase::search
