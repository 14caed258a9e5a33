/*
 * Turns a connection between two notes into edits of the link list in each note, and writes them
 * as a unit. Each use case works inside ConnectionEditor::Run, builds NoteChange closures with
 * SetChange and hands them to Apply. Apply runs every closure twice, first on a trial document and
 * then in the real write, so a closure must give the same result both times. Links and addresses
 * come from the query ports, the text to edit from the vault reader. The index is updated once,
 * after the last write, and an index failure does not undo the notes.
 */
#include "core/kernel/usecase/note/connections.h"

#include <ranges>

#include "base/format.h"
#include "core/kernel/usecase/note/links.h"
#include "shared/note/edit/document.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace domain = shared::note::domain;

// The roles that make up a connection. Removal goes through these only, so a link with another
// role, such as ref, stays even when its target and type match.
constexpr std::array<std::string_view, 3> kConnectionRoles = {domain::kRoleParent, domain::kRoleChild,
                                                              domain::kRoleJump};

}  // namespace


base::Result<void> ConnectionEditor::Run(const std::function<base::Result<void>()>& edit) const {
  base::Result<void> done = WriteUnder(p_.admission, edit);
  // The follower is asked after a success too, then with an empty error. When it claims the error,
  // the caller gets Ok, because the notes themselves are written and only the index lags. Without
  // a follower the index error reaches the caller.
  if (p_.follow && p_.follow->IsIndexOutdated(done ? base::Error() : done.error())) return base::Ok();
  return done;
}

// Either note may record the hierarchy, so both directions are read: the note's own parent links,
// and the child links other notes hold to it. If A has B as child and B has A as parent, B's
// parents list A twice.
base::Result<std::vector<std::string>> ConnectionEditor::GetParents(const base::Context& ctx, const Vault& vault,
                                                                    const std::string& path) const {
  std::vector<std::string> parents;
  QUORL_ASSIGN_OR_RETURN(auto links, p_.links->GetLinks(ctx, vault.ID, path));
  for (const domain::ResolvedLink& l : links) {
    // Links without a resolved note and links into another vault are left out: the result is a
    // list of paths within this vault, and each may be looked up here again.
    if (l.Role.view() == domain::kRoleParent && !l.To.empty() && l.ToVault == vault.ID) parents.push_back(l.To);
  }
  QUORL_ASSIGN_OR_RETURN(auto backlinks, p_.links->GetBacklinks(ctx, vault.ID, path));
  for (const domain::ResolvedLink& l : backlinks) {
    if (l.Role.view() == domain::kRoleChild) parents.push_back(l.From);
  }
  return parents;
}

// The connection's own shape is validated first, so a malformed one fails before any link is
// queried. The cycle check then asks for parents path by path through the callback, which keeps
// this class out of the walk itself.
base::Result<void> ConnectionEditor::Check(const base::Context& ctx, const Vault& vault, const Connection& c) const {
  QUORL_RETURN_IF_ERROR(c.Validate());
  return c.CheckAcyclic([&](const std::string& path) { return GetParents(ctx, vault, path); });
}

// The first address is the one source should use for target now; after it come the other spellings
// its links already use. With links to sub/B and B that both reach sub/B.md, and B as the current
// address, the result is [B, sub/B]. SetChange relies on this order, and the list is never empty
// on success.
base::Result<std::vector<domain::Address>> ConnectionEditor::GetAddresses(const base::Context& ctx,
                                                                          const Vault& vault,
                                                                          const std::string& source,
                                                                          const std::string& target) const {
  std::vector<domain::Address> out;
  QUORL_ASSIGN_OR_RETURN(domain::Address first, GetLinkAddress(ctx, p_.names, target, vault));
  out.push_back(std::move(first));
  QUORL_ASSIGN_OR_RETURN(auto links, p_.links->GetLinks(ctx, vault.ID, source));
  for (const domain::ResolvedLink& l : links) {
    // Compares the resolved note, not the written text, so differently spelled links to one note
    // are all found. Roles and types are not filtered here; the document edits do that.
    if (l.To != target || l.ToVault != vault.ID) continue;
    if (std::ranges::find(out, l.Target) != out.end()) continue;
    out.push_back(l.Target);
  }
  return out;
}

// With a side, the change makes source hold that link; without one, it removes the connection's
// links. The addresses are looked up now, but the document is edited later, so the closures
// capture their data by value.
base::Result<NoteChange> ConnectionEditor::SetChange(const base::Context& ctx, const Vault& vault,
                                                     const std::optional<Side>& side, const std::string& source,
                                                     const std::string& target, const std::string& type) const {
  QUORL_ASSIGN_OR_RETURN(auto addresses, GetAddresses(ctx, vault, source, target));
  if (side) {
    domain::Link link{.Target = addresses.front(),
                      .Role = side->Role,
                      .Type = side->Type,
                      .Why = side->Why,
                      .Label = side->Label,
                      .Marker = side->Marker};
    // The spellings other than the current one; empty when the note uses no other.
    std::vector<domain::Address> others(addresses.begin() + 1, addresses.end());
    return NoteChange{source, [link, others](edit::Document& doc) -> base::Result<void> {
                        QUORL_RETURN_IF_ERROR(doc.SetLink(others, link));
                        // The kept entry keeps its own address; a connection
                        // points at the address the source should use now.
                        for (const domain::Address& old : others) {
                          edit::Changed removed = doc.RemoveLink(old, "", link.Type);
                          if (removed.Err) return base::Fail(removed.Err);
                          // Returning at the first hit adds the link just once. With [B, sub/B],
                          // an entry still written as sub/B is removed and the link comes back as
                          // B.
                          if (removed.Value > 0) return doc.AddLink(link);
                        }
                        return base::Ok();
                      }};
  }
  return NoteChange{source, [addresses, type](edit::Document& doc) -> base::Result<void> {
                      for (const domain::Address& a : addresses) {
                        // Each address is tried with each role: two addresses make six removals.
                        // Finding nothing to remove is not an error, so a note that never held the
                        // link passes unchanged.
                        for (std::string_view role : kConnectionRoles) {
                          edit::Changed removed = doc.RemoveLink(a, role, type);
                          if (removed.Err) return base::Fail(removed.Err);
                        }
                      }
                      return base::Ok();
                    }};
}

base::Result<std::vector<NoteChange>> ConnectionEditor::GetChanges(const base::Context& ctx, const Vault& vault,
                                                                   const Connection& c) const {
  // The type comes from the connection as a whole, because an absent side has none of its own and
  // its removal still needs one.
  const std::string type = GetKind(c);
  std::vector<NoteChange> out;
  QUORL_ASSIGN_OR_RETURN(NoteChange a, SetChange(ctx, vault, c.AB, c.A, c.B, type));
  out.push_back(std::move(a));
  // Both notes always get a change. A missing side becomes a removal, so saving only A's side
  // clears what B recorded under the same type.
  QUORL_ASSIGN_OR_RETURN(NoteChange b, SetChange(ctx, vault, c.BA, c.B, c.A, type));
  out.push_back(std::move(b));
  return out;
}

base::Error ConnectionEditor::UpdateIndex(const base::Context& ctx, const Vault& vault,
                                          const std::vector<std::string>& paths) const {
  // No index port and nothing to index both count as success.
  if (!p_.ports.index || paths.empty()) return {};
  // The notes are already on disk here, so a caller that cancels must not keep the index from
  // learning about them.
  auto updated = p_.ports.index(base::WithoutCancel(ctx), vault, paths);
  if (updated) return {};
  // The wrapped error names the paths and can be told apart from a failed write, which is what
  // Run's follower looks for.
  return edit::WrapIndexOutdated(updated.error(), paths);
}

base::Result<void> ConnectionEditor::Apply(const base::Context& ctx, const Vault& vault,
                                           const std::vector<NoteChange>& changes) const {
  // A dry run first: nothing is written when any change cannot be made.
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.ports.readers->Open(vault));
  // Holds the original bytes in the order of changes, so former[i] belongs to changes[i]. Restore
  // writes exactly these bytes back.
  std::vector<std::string> former;
  for (const NoteChange& nc : changes) {
    auto bytes = reader->Read(ctx, nc.path);
    if (!bytes) {
      // A missing file is reported as a missing note; other read errors keep their own cause.
      if (base::Is(bytes.error(), edit::ErrNotExist())) {
        return base::Fail(base::Errorf("read %s: %w", nc.path, edit::ErrNoNote()));
      }
      return base::Fail(base::Errorf("read %s: %w", nc.path, bytes.error()));
    }
    auto doc = edit::Document::Open(*bytes);
    if (!doc) return base::Fail(base::Errorf("%s: %w", nc.path, doc.error()));
    // Edits only the trial document, which is dropped at the end of the pass. If the second note
    // refuses its change, the first has not been touched yet.
    if (auto changed = nc.change(*doc); !changed) return base::Fail(base::Errorf("%s: %w", nc.path, changed.error()));
    former.push_back(std::move(*bytes));
  }

  Ports unindexed = p_.ports;
  // Each Edit would otherwise update the index for its own note, and the index could show half a
  // connection. One call at the end covers all paths.
  unindexed.index = nullptr;
  std::vector<Written> written;
  for (size_t i = 0; i < changes.size(); ++i) {
    Edit e{.ports = unindexed, .FileStat = {}, .ShouldOverwrite = false, .Bound = 0, .Baseline = std::nullopt};
    edit::Applied applied = e.Apply(ctx, vault, changes[i].path, changes[i].change);
    if (applied.Err) {
      base::Error failed = base::Errorf("write %s: %w", changes[i].path, applied.Err);
      // written holds only the notes before the failed one. If the first write fails it is empty
      // and Restore returns at once; if the second fails, the first is put back.
      base::Error restored = Restore(ctx, vault, written);
      return base::Fail(restored ? base::Join({failed, restored}) : failed);
    }
    // The stat of this write is kept because Restore uses it to notice a later change by someone
    // else.
    written.push_back({changes[i].path, std::move(former[i]), std::move(applied.Value)});
  }
  std::vector<std::string> paths;
  for (const NoteChange& nc : changes) paths.push_back(nc.path);
  // No restore here: both notes are complete, so only the index error is passed on.
  if (base::Error err = UpdateIndex(ctx, vault, paths)) return base::Fail(err);
  return base::Ok();
}

base::Error ConnectionEditor::Restore(const base::Context& ctx, const Vault& vault,
                                      const std::vector<Written>& written) const {
  if (written.empty()) return {};
  auto writer = p_.ports.writers->OpenNoteWriter(vault);
  if (!writer) return writer.error();
  // The caller giving up must not leave half a connection behind.
  const base::Context kept = base::WithoutCancel(ctx);
  std::vector<base::Error> kept_errors;
  std::vector<std::string> restored;
  for (const Written& w : std::views::reverse(written)) {
    // Written against the stat of the connection write: a note someone
    // changed since is left as they made it.
    auto put = (*writer)->Write(kept, w.path, w.former, w.stat);
    if (!put) {
      // One note that cannot be put back does not stop the others; its error is collected and the
      // loop goes on.
      kept_errors.push_back(base::Errorf("restore %s: %w", w.path, put.error()));
      continue;
    }
    restored.push_back(w.path);
  }
  // Only notes that were really put back are indexed again. The one that failed to restore is
  // named in the errors instead.
  if (base::Error err = UpdateIndex(kept, vault, restored)) kept_errors.push_back(err);
  if (kept_errors.empty()) return {};
  if (kept_errors.size() == 1) return kept_errors.front();
  return base::Join(std::move(kept_errors));
}

base::Result<void> SaveConnection::Execute(const base::Context& ctx, const Vault& vault, const Connection& c) const {
  return editor_.Run([&]() -> base::Result<void> {
    // Without this check an empty connection would turn into two removals, since GetChanges treats
    // an absent side as one to clear.
    if (c.IsEmpty()) {
      return base::Fail(base::Errorf("%w: a connection with no record is removed, not saved",
                                     domain::ErrInvalidConnection()));
    }
    QUORL_RETURN_IF_ERROR(editor_.Check(ctx, vault, c));
    QUORL_ASSIGN_OR_RETURN(auto changes, editor_.GetChanges(ctx, vault, c));
    return editor_.Apply(ctx, vault, changes);
  });
}

base::Result<void> RemoveConnection::Execute(const base::Context& ctx, const Vault& vault, const std::string& first,
                                             const std::string& second, const std::string& type) const {
  return editor_.Run([&]() -> base::Result<void> {
    // With both sides absent, this checks just the pair of paths, for example that they are two
    // different notes. Removing adds no parent, so no cycle check follows.
    QUORL_RETURN_IF_ERROR((Connection{.A = first, .B = second, .AB = std::nullopt, .BA = std::nullopt}.Validate()));
    std::vector<NoteChange> changes;
    QUORL_ASSIGN_OR_RETURN(NoteChange a, editor_.SetChange(ctx, vault, std::nullopt, first, second, type));
    changes.push_back(std::move(a));
    QUORL_ASSIGN_OR_RETURN(NoteChange b, editor_.SetChange(ctx, vault, std::nullopt, second, first, type));
    changes.push_back(std::move(b));
    return editor_.Apply(ctx, vault, changes);
  });
}

// Changes only the note at path. What the note at to records about it stays, and that file is
// neither read nor written.
base::Result<void> RemoveSide::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                                       const std::string& to, const std::string& type) const {
  return editor_.Run([&]() -> base::Result<void> {
    QUORL_RETURN_IF_ERROR((Connection{.A = path, .B = to, .AB = std::nullopt, .BA = std::nullopt}.Validate()));
    QUORL_ASSIGN_OR_RETURN(NoteChange a, editor_.SetChange(ctx, vault, std::nullopt, path, to, type));
    return editor_.Apply(ctx, vault, {std::move(a)});
  });
}

base::Result<void> Join::Execute(const base::Context& ctx, const Vault& vault, const std::string& first,
                                 const std::string& second, const Side& side) const {
  return editor_.Run([&]() -> base::Result<void> {
    QUORL_RETURN_IF_ERROR((Connection{.A = first, .B = second, .AB = side, .BA = std::nullopt}.Validate()));
    QUORL_ASSIGN_OR_RETURN(auto links, editor_.ports().links->GetLinks(ctx, vault.ID, second));
    // The side that second already holds towards first under the same type. It is checked together
    // with the new one but not written: if B holds child, A may join as parent but not as jump.
    const std::optional<Side> other = domain::FindSide(links, vault.ID, first, side.Type);
    QUORL_RETURN_IF_ERROR(editor_.Check(ctx, vault, Connection{.A = first, .B = second, .AB = side, .BA = other}));
    QUORL_ASSIGN_OR_RETURN(NoteChange a, editor_.SetChange(ctx, vault, side, first, second, side.Type));
    return editor_.Apply(ctx, vault, {std::move(a)});
  });
}

base::Result<std::vector<domain::Link>> ResolveNamedLinks(const base::Context& ctx, edit::NameQueries* names,
                                                          const std::vector<NamedLink>& links, const Vault& vault) {
  std::vector<domain::Link> out;
  out.reserve(links.size());
  for (const NamedLink& n : links) {
    // Caught before the lookup, so the message says what is wrong. Both failures in this loop
    // carry ErrNoNamedNote, and the one below also keeps the lookup's own error.
    if (n.To.empty()) return base::Fail(base::Errorf("%w: a link needs a note to go to", ErrNoNamedNote()));
    auto address = GetLinkAddress(ctx, names, n.To, vault);
    if (!address) return base::Fail(base::Errorf("%w: %w", ErrNoNamedNote(), address.error()));
    out.push_back(domain::Link{.Target = std::move(*address),
                               .Role = n.Role,
                               .Type = n.Type,
                               .Why = n.Why,
                               .Label = n.Label,
                               .Marker = n.Marker});
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::note
