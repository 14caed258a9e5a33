// Notes for the tests of this package, built field by field.
#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/note.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::index::note::testing {

using shared::note::domain::Address;
using shared::note::domain::Link;
using shared::note::domain::LinkRole;
using shared::note::domain::NoteChunks;

// A link of the role to the address as a note writes it ("Entropy",
// "note://01...", "https://x").
inline Link To(const std::string& written, const std::string& role = "ref") {
  Link link;
  link.Target = shared::note::domain::ParseAddress(written);
  link.Role = LinkRole(role);
  return link;
}

struct NoteSpec {
  std::string path;
  std::vector<Link> links;
  std::string id;
  shared::note::domain::Frontmatter frontmatter;
  std::string type = "note";
  int64_t size = 10;
  int64_t mtime = 1000;
};

inline NoteChunks MakeNote(const NoteSpec& spec) {
  NoteChunks nc;
  nc.Note.FileStat.Path = spec.path;
  nc.Note.FileStat.Size = spec.size;
  nc.Note.FileStat.ModTime = base::Time::FromUnixNanos(spec.mtime);
  nc.Note.Title = shared::note::domain::Basename(spec.path);
  nc.Note.Type = shared::note::domain::NoteType(spec.type);
  nc.Note.ID = spec.id;
  nc.Note.Frontmatter = spec.frontmatter;
  nc.Note.Links = spec.links;
  nc.Recipe = "note-cut-1";
  return nc;
}

}  // namespace quorl::core::kernel::adapter::index::note::testing
