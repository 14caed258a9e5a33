// The note reads and edits the window's note service asks for: a note read,
// saved, created, renamed and its properties written; a new note in a
// relation to another; and the two-sided connections between notes saved,
// removed, a side at a time or whole, and joined. The note use cases
// implement these; the service reads their failures by the errors here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::port::note {

// "the link does not name a note"
const base::Error& ErrNoNamedNote();
// "every untitled note name is taken"
const base::Error& ErrNoUntitledName();
// "a note cannot be created in this relation"
const base::Error& ErrBadRelation();

struct CreateResult {
  std::string Path;
  std::string ID;
  std::string Title;                // trimmed
  std::vector<std::string> Shares;  // other notes carrying the new note's name
};

// The result is filled whenever the note was written, also beside an error
// that says only the index update or the name lookup failed.
using Created = base::Partial<CreateResult>;

// A link given by the path of the note it goes to.
struct NamedLink {
  std::string To;
  shared::note::domain::LinkRole Role;
  std::string Type;
  std::string Why;
  std::string Label;
  shared::note::domain::LinkMarker Marker;
};

struct NewNote {
  std::string Title;
  std::string Body;  // the prose below the frontmatter
  std::string Path;  // the folder that receives the note; "" for the top
  std::vector<shared::note::domain::Link> Links;
  std::vector<NamedLink> Named;  // links given by the path of their note
};

class NoteCreator {
 public:
  virtual ~NoteCreator() = default;
  // Names the file after the title.
  virtual Created Execute(const base::Context& ctx, const shared::note::domain::Vault& vault, NewNote note) const = 0;
  // Takes the first free title of "Untitled note", "Untitled note 2" …
  virtual Created ExecuteUntitled(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                  NewNote note) const = 0;
};

class NoteReader {
 public:
  virtual ~NoteReader() = default;
  virtual base::Result<shared::note::edit::Contents> Execute(const base::Context& ctx,
                                                             const shared::note::domain::Vault& vault,
                                                             const std::string& path) const = 0;
};

class NoteSaver {
 public:
  virtual ~NoteSaver() = default;
  // With a baseline the note must still hold what the editor read.
  virtual shared::note::edit::Applied Save(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                           const std::string& path, std::string_view body,
                                           const std::optional<shared::note::edit::Baseline>& baseline) const = 0;
};

enum class TitleSource { kFilename, kFrontmatter };

struct RenameResult {
  std::string Path;  // after the rename; the old path when the file did not move
  std::string Title;  // trimmed
  TitleSource By = TitleSource::kFilename;
  std::optional<shared::note::domain::MoveResult> Moved;  // absent when the file did not move
};

// What a rename did, also beside a failure of the title's write or the move.
using Renamed = base::Partial<RenameResult>;

class NoteRenamer {
 public:
  virtual ~NoteRenamer() = default;
  virtual Renamed Execute(const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& path,
                          const std::string& title) const = 0;
};

// What moving a note would rewrite in the notes that link to it, counted
// as the repair after the move rewrites: each link written in a form the
// repair changes, as often as it is written, and the notes holding them in
// the order of their backlinks.
struct LinkRepairs {
  int64_t links = 0;
  std::vector<std::string> notes;

  friend bool operator==(const LinkRepairs&, const LinkRepairs&) = default;
};

class RepairPreviewer {
 public:
  virtual ~RepairPreviewer() = default;
  // Writes nothing: the index says which notes link to from, and each of
  // those is read once.
  virtual base::Result<LinkRepairs> PreviewRepairs(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                   const std::string& from, const std::string& to) const = 0;
};

class PropertyWriter {
 public:
  virtual ~PropertyWriter() = default;
  // Sets the keys with a value and removes those without, the note expected
  // at the stat (zero: no check).
  virtual shared::note::edit::Applied Execute(
      const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& path,
      const std::map<std::string, std::optional<shared::note::yaml::Value>>& values,
      const shared::note::domain::FileStat& at) const = 0;
};

class RelatedNoteCreator {
 public:
  virtual ~RelatedNoteCreator() = default;
  // role is the relation the new note has to from.
  virtual Created Execute(const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& from,
                          const shared::note::domain::LinkRole& role, const std::string& title,
                          const std::string& type, const shared::note::domain::LinkMarker& marker) const = 0;
};

class ConnectionSaver {
 public:
  virtual ~ConnectionSaver() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const shared::note::domain::Connection& c) const = 0;
};

class ConnectionRemover {
 public:
  virtual ~ConnectionRemover() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const std::string& first, const std::string& second,
                                     const std::string& type) const = 0;
};

class SideRemover {
 public:
  virtual ~SideRemover() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const std::string& path, const std::string& to,
                                     const std::string& type) const = 0;
};

class NoteJoiner {
 public:
  virtual ~NoteJoiner() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const std::string& first, const std::string& second,
                                     const shared::note::domain::Side& side) const = 0;
};

}  // namespace quorl::core::kernel::port::note
