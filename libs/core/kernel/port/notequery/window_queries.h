// The note queries the window's note service asks: the note a vault opens
// on, the notes around open notes, their headings, the targets of addresses
// written in a note, its backlinks, and the connection between two notes.
// The note query use cases implement these; the service passes their records
// on as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::notequery {

class OpeningNoteFinder {
 public:
  virtual ~OpeningNoteFinder() = default;
  virtual base::Result<std::optional<shared::note::domain::NoteRef>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault) const = 0;
};

// A graph with the note types of all its notes and the tab kinds of the
// focus and its first-level notes; the views of one call share the maps.
struct RelatedNotesView : shared::note::domain::NoteGraph {
  std::shared_ptr<const std::unordered_map<std::string, shared::note::domain::NoteType>> Types;
  std::shared_ptr<const std::unordered_map<std::string, std::string>> TabKinds;
};

class RelatedViews {
 public:
  virtual ~RelatedViews() = default;
  // One view per path, in the given order; a depth of 1 or 2 (0 counts as 1).
  virtual base::Result<std::vector<RelatedNotesView>> Execute(const base::Context& ctx,
                                                              const shared::note::domain::Vault& vault,
                                                              const std::vector<std::string>& paths,
                                                              uint32_t depth) const = 0;
};

struct NoteHeadings {
  std::string Path;
  std::vector<shared::note::domain::Heading> Headings;

  friend bool operator==(const NoteHeadings&, const NoteHeadings&) = default;
};

class HeadingLists {
 public:
  virtual ~HeadingLists() = default;
  // One entry per path the index holds, in the order of the paths.
  virtual base::Result<std::vector<NoteHeadings>> Execute(const base::Context& ctx,
                                                          const shared::note::domain::VaultID& vault,
                                                          const std::vector<std::string>& paths) const = 0;
};

class LinkResolver {
 public:
  virtual ~LinkResolver() = default;
  // The targets, written in the note at from, that resolve, each under its
  // text as given.
  virtual base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& from,
      const std::vector<std::string>& targets) const = 0;
};

class BacklinkLists {
 public:
  virtual ~BacklinkLists() = default;
  // Every link into the note with the linking note's role for it.
  virtual base::Result<std::vector<shared::note::domain::Backlink>> Execute(const base::Context& ctx,
                                                                            const shared::note::domain::VaultID& vault,
                                                                            const std::string& path) const = 0;
};

// A note that links to another, with where it writes those links.
struct LinkingNote {
  std::string path;
  // The body's lines holding such a link, trimmed, each once, in order.
  std::vector<std::string> lines;
  bool in_properties = false;  // the frontmatter holds one

  friend bool operator==(const LinkingNote&, const LinkingNote&) = default;
};

struct LinkingNotes {
  std::vector<LinkingNote> notes;  // the first of them only
  int64_t total = 0;               // every note that links there
};

class LinkingNoteLists {
 public:
  virtual ~LinkingNoteLists() = default;
  // The notes linking to path, other than itself, in the order of the
  // backlinks: at most limit of them, each read once.
  virtual base::Result<LinkingNotes> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                             const std::string& path, size_t limit) const = 0;
};

class ConnectionReader {
 public:
  virtual ~ConnectionReader() = default;
  // The sides a and b hold toward each other with exactly this type.
  virtual base::Result<shared::note::domain::Connection> Execute(const base::Context& ctx,
                                                                 const shared::note::domain::VaultID& vault,
                                                                 const std::string& a, const std::string& b,
                                                                 const std::string& type) const = 0;
};

}  // namespace quorl::core::kernel::port::notequery
