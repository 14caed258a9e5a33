// What notes hold, as the query language's property and heading conditions
// read it from the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class NoteContents {
 public:
  virtual ~NoteContents() = default;
  // How many of the vault's notes have a frontmatter that could not be read.
  virtual base::Result<int64_t> CountUnreadableFrontmatter(const base::Context& ctx,
                                                           const shared::note::domain::VaultID& vault) = 0;
  // The headings whose words may hold the phrase (every heading when it
  // holds no word), in note path order.
  virtual base::Result<std::vector<domain::searchquery::HeadingEntry>> FindHeadings(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view phrase) = 0;
  // The value of the exact top-level frontmatter key of every note that has
  // it, in path order.
  virtual base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValues(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view key) = 0;
  // What ListPropertyValues answers, at least for every note whose value at
  // the key is one of the texts or a list holding one; others may come too,
  // so the caller still tests each value. The index then reads only the
  // notes that can match rather than every note's value.
  virtual base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValuesAmong(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view key,
      const std::vector<std::string>& texts) {
    (void)texts;
    return ListPropertyValues(ctx, vault, key);
  }
  // What ListPropertyValuesAmong answers for the texts, where a note whose
  // value at the key is not, and does not list, one of also may be left
  // out: for a caller that keeps only the notes holding both, which then
  // reads far fewer of the others.
  virtual base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValuesAmongBoth(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view key,
      const std::vector<std::string>& texts, const std::vector<std::string>& also) {
    (void)also;
    return ListPropertyValuesAmong(ctx, vault, key, texts);
  }
};

}  // namespace quorl::core::kernel::port::search
