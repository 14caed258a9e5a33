// What plugins change in the notes of a vault through the host vault
// service: renames, moves and removals note by note, the vault's problems,
// link edits and frontmatter writes. NoteChanges is the port the
// composition lends over the note use cases; the handlers live in
// vaultcalls.h and only translate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

using shared::note::domain::FileStat;
using shared::note::domain::MoveResult;
using shared::note::domain::Vault;
using shared::note::domain::VaultProblem;

struct NoteRenamed {
  std::string Path;  // after the call
  bool IsByFilename = false;  // the note's name comes from its file name
  std::optional<MoveResult> Moved;
  base::Error Err;  // may stand beside a move that was made
};

struct NoteRemoved {
  std::string Trashed;  // empty when nothing went to the trash
  std::vector<std::string> Dangling;
  base::Error Err;
};

struct ProblemsFound {
  std::vector<std::string> Ran;  // the names of the checks that ran
  std::vector<VaultProblem> Found;
};

struct LinkAddition {
  std::string From;
  FileStat Baseline;  // empty: no check
  shared::note::domain::Link Link;
};

struct FrontmatterWrite {
  std::string Path;
  FileStat Baseline;
  // An absent value removes its key.
  std::map<std::string, std::optional<shared::note::yaml::Value>> Values;
};

// A note's stat after an edit, or why it was not made.
using NoteEdited = base::Result<FileStat>;

// The note use cases for any vault. The batch operations answer one result
// per item, in order, and never fail as a whole.
class NoteChanges {
 public:
  virtual ~NoteChanges() = default;
  virtual NoteRenamed RenameNote(const base::Context& ctx, const Vault& vault, const std::string& path,
                                 const std::string& title) const = 0;
  virtual base::Partial<MoveResult> MoveNote(const base::Context& ctx, const Vault& vault, const std::string& from,
                                             const std::string& to) const = 0;
  // Into the vault's trash.
  virtual NoteRemoved RemoveNote(const base::Context& ctx, const Vault& vault, const std::string& path) const = 0;
  // The named checks, or the default ones for none; "unavailable" when the
  // checks cannot run here.
  virtual base::Result<ProblemsFound> GetProblems(const base::Context& ctx, const Vault& vault,
                                                  const std::vector<std::string>& checks) const = 0;
  virtual base::Result<std::vector<VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                                   const Vault& vault) const = 0;
  virtual std::vector<NoteEdited> AddLinks(const base::Context& ctx, const Vault& vault,
                                           const std::vector<LinkAddition>& additions) const = 0;
  // Gives the links of target the non-empty attributes of fields.
  virtual NoteEdited UpdateLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                 const shared::note::domain::Address& target, const shared::note::domain::Link& fields,
                                 const FileStat& baseline) const = 0;
  // Removes the links of target (of any type; of role, when not empty).
  virtual NoteEdited RemoveLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                 const shared::note::domain::Address& target,
                                 const shared::note::domain::LinkRole& role, const FileStat& baseline) const = 0;
  virtual std::vector<NoteEdited> WriteFrontmatter(const base::Context& ctx, const Vault& vault,
                                                   const std::vector<FrontmatterWrite>& writes) const = 0;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
