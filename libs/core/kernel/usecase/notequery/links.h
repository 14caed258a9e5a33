// The links around one note as the window and plugins ask for them: the
// backlinks with the role each linking note plays, and the connection
// between two notes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::notequery {

class GetBacklinks final : public port::notequery::BacklinkLists {
 public:
  explicit GetBacklinks(std::shared_ptr<port::notequery::LinkQueries> links) : links_(std::move(links)) {}

  // Every link into the note, in the index's order, with the linking
  // note's role for it: a note that names it a child is its parent; a role
  // without a counterpart (such as "attachment") gives none.
  base::Result<std::vector<shared::note::domain::Backlink>> Execute(const base::Context& ctx,
                                                                    const shared::note::domain::VaultID& vault,
                                                                    const std::string& path) const override;

 private:
  std::shared_ptr<port::notequery::LinkQueries> links_;
};

class GetConnection final : public port::notequery::ConnectionReader {
 public:
  explicit GetConnection(std::shared_ptr<port::notequery::LinkQueries> links) : links_(std::move(links)) {}

  // The sides a and b hold toward each other with exactly this type (an
  // empty type matches only links without one): each the first link of
  // role "parent", "child" or "jump" to the other note in this vault.
  base::Result<shared::note::domain::Connection> Execute(const base::Context& ctx,
                                                         const shared::note::domain::VaultID& vault,
                                                         const std::string& a, const std::string& b,
                                                         const std::string& type) const override;

 private:
  std::shared_ptr<port::notequery::LinkQueries> links_;
};

}  // namespace quorl::core::kernel::usecase::notequery
