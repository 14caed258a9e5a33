// Link edits: adding, changing, re-pointing and removing the "links"
// entries of one note, and the batch through which plugins add links to
// several notes with one write per note. Every edit is a locked note edit
// against the stat the caller read (zero: the stat taken under the lock).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

using shared::note::domain::Address;
using shared::note::domain::Link;
using shared::note::domain::LinkRole;

// Refuses a link that cannot be written: a role outside the five, a marker
// other than "arrow", or no target.
base::Result<void> CheckWritable(const Link& link);

// The link of type Of set to point at To.
struct LinkPoint {
  std::string Of;
  Address To;
  LinkRole Role;
  shared::note::domain::FileStat Stat;
};

class EditLinks {
 public:
  explicit EditLinks(Ports ports) : ports_(std::move(ports)) {}

  // Adds the links in order in one write; each is checked first.
  edit::Applied Add(const base::Context& ctx, const Vault& vault, const std::string& path, const FileStat& stat,
                    const Link& first, const std::vector<Link>& rest) const;
  // Gives the entries of target the non-empty attributes of fields.
  edit::Applied Update(const base::Context& ctx, const Vault& vault, const std::string& path, const Address& target,
                       const Link& fields, const FileStat& stat) const;
  edit::Applied PointAt(const base::Context& ctx, const Vault& vault, const std::string& path,
                        const LinkPoint& point) const;
  // Removes the entries of target and type (and role, when not empty).
  edit::Applied Remove(const base::Context& ctx, const Vault& vault, const std::string& path, const Address& target,
                       const LinkRole& role, const std::string& type, const FileStat& stat) const;
  // Removes the entries of target of any type (and role, when not empty).
  edit::Applied RemoveTargetLinks(const base::Context& ctx, const Vault& vault, const std::string& path,
                                  const Address& target, const LinkRole& role, const FileStat& stat) const;

 private:
  edit::Applied Run(const base::Context& ctx, const Vault& vault, const std::string& path, const FileStat& stat,
                    const edit::Change& change) const;
  Ports ports_;
};

struct LinkAddition {
  std::string From;
  shared::note::domain::FileStat FileStat;  // zero: the current stat
  shared::note::domain::Link Link;
  base::Error FileStatError;  // the caller could not read the stat
};

// The note's stat after the write, or why its links were not added.
using LinkAdded = base::Result<shared::note::domain::FileStat>;

// Adds links to several notes: one write per note, through the links' own
// edit (lent, and outlives this), each addition with its own result; never
// fails as a whole.
class AddLinks {
 public:
  explicit AddLinks(const EditLinks& links) : links_(links) {}
  std::vector<LinkAdded> Execute(const base::Context& ctx, const Vault& vault,
                                 const std::vector<LinkAddition>& additions) const;

 private:
  const EditLinks& links_;
};

// The address a link uses to reach the note at path: its base name, or,
// when names is given and several notes carry that name, its path without
// the extension.
base::Result<Address> GetLinkAddress(const base::Context& ctx, edit::NameQueries* names, const std::string& path,
                                     const Vault& vault);

// The type of a connection: that of its A-to-B side, else of its B-to-A side.
std::string GetKind(const shared::note::domain::Connection& connection);

}  // namespace quorl::core::kernel::usecase::note
