/*
 * Creates a note by writing a new file into the vault, then updates the index and looks up which
 * other notes share its file name. Both ways into Create resolve named links first, then do the
 * rest inside WriteUnder, where Titled builds the whole file in memory before it opens a writer.
 * CreateInRelation prepares a note with one link back and hands it to Create. An error from before
 * the write comes with an empty Value; one from the index or name lookup comes with the written
 * note filled in.
 */
#include "core/kernel/usecase/note/create.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/usecase/note/links.h"
#include "core/kernel/domain/vault/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/document.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace domain = shared::note::domain;

constexpr char kUntitled[] = "Untitled note";
// Counts the plain name as the first, so the last title tried is "Untitled note 100".
constexpr int kUntitledNames = 100;

shared::note::ulid::Generator Generator(const Ports& ports) {
  if (ports.entropy) return shared::note::ulid::Generator{ports.entropy};
  return shared::note::ulid::NewGenerator();
}

}  // namespace


// Appends the resolved links after those already in note.Links, which fixes their order in the
// file. A failed lookup returns before the note is changed.
base::Result<void> Create::ResolveNamed(const base::Context& ctx, const Vault& vault, NewNote& note) const {
  QUORL_ASSIGN_OR_RETURN(auto resolved, ResolveNamedLinks(ctx, names_, note.Named, vault));
  note.Links.insert(note.Links.end(), resolved.begin(), resolved.end());
  note.Named.clear();
  return base::Ok();
}

Created Create::Execute(const base::Context& ctx, const Vault& vault, NewNote note) const {
  if (auto named = ResolveNamed(ctx, vault, note); !named) return Created{{}, named.error()};
  // Two kinds of failure stay apart here: run fails when WriteUnder refuses, while an error from
  // Titled travels inside the Created value.
  auto run = WriteUnder(admission_, [&]() -> base::Result<Created> { return Titled(ctx, vault, note); });
  if (!run) return Created{{}, run.error()};
  return *run;
}

Created Create::ExecuteUntitled(const base::Context& ctx, const Vault& vault, NewNote note) const {
  if (auto named = ResolveNamed(ctx, vault, note); !named) return Created{{}, named.error()};
  // The whole search for a name runs inside one WriteUnder call.
  auto run = WriteUnder(admission_, [&]() -> base::Result<Created> {
    for (int n = 1; n <= kUntitledNames; ++n) {
      // Replaces whatever title the caller gave: n = 1 gives "Untitled note", n = 2 gives
      // "Untitled note 2".
      note.Title = n == 1 ? std::string(kUntitled) : base::Sprintf("%s %d", kUntitled, n);
      Created made = Titled(ctx, vault, note);
      // A taken name is the one reason to go on. An index error also returns here, because its
      // note is already written and another round would make a second one.
      if (!made.Err || !base::Is(made.Err, kernel::domain::vault::ErrExists())) return made;
    }
    return Created{{}, ErrNoUntitledName()};
  });
  if (!run) return Created{{}, run.error()};
  return *run;
}

// Does not look for an existing file first: the writer's Create reports a taken path, and
// ExecuteUntitled relies on that error.
Created Create::Titled(const base::Context& ctx, const Vault& vault, const NewNote& note) const {
  const std::string title(base::TrimSpace(note.Title));
  auto name = domain::Filename(title);
  if (!name) return Created{{}, name.error()};
  const std::string path = domain::CleanPath(domain::JoinPath(note.Path, name->Name + ".md"));
  // The folder comes from the caller: its characters pass the path rule, and
  // the note writer keeps the path inside the vault.
  if (auto checked = domain::CheckPath(path); !checked) return Created{{}, checked.error()};
  for (const domain::Link& link : note.Links) {
    if (auto ok = CheckWritable(link); !ok) return Created{{}, ok.error()};
  }
  auto id = Generator(ports_).NewID(ports_.now ? ports_.now->Now() : base::Time::Now());
  if (!id) return Created{{}, id.error()};

  std::string bytes = edit::Create(*id, note.Body);
  // The id and body need no further edit when the file name says the title exactly. "A/B" becomes
  // A-B.md, so the real title has to go into the frontmatter.
  if (!name->Exact || !note.Links.empty()) {
    auto doc = edit::Document::Open(bytes);
    if (!doc) return Created{{}, doc.error()};
    if (!name->Exact) {
      if (auto set = doc->SetTitle(title); !set) return Created{{}, set.error()};
    }
    for (const domain::Link& link : note.Links) {
      if (auto added = doc->AddLink(link); !added) return Created{{}, added.error()};
    }
    bytes = doc->Bytes();
  }
  // Measured after the edits, so the id, title and links count towards the bound as well as the
  // body.
  if (auto sized = edit::CheckSize(path, static_cast<int64_t>(bytes.size()), kDefaultBound); !sized) {
    return Created{{}, sized.error()};
  }
  auto writer = ports_.writers->OpenNoteWriter(vault);
  if (!writer) return Created{{}, writer.error()};
  if (auto made = (*writer)->Create(ctx, path, bytes); !made) return Created{{}, made.error()};

  Created out{.Value = {.Path = path, .ID = *id, .Title = title, .Shares = {}}, .Err = {}};
  if (ports_.index) {
    // The file exists by now, so a caller who cancels must not stop the index from learning of it.
    if (auto updated = ports_.index(base::WithoutCancel(ctx), vault, {path}); !updated) {
      out.Err = edit::WrapIndexOutdated(updated.error(), {path});
      return out;
    }
  }
  if (names_) {
    auto named = names_->GetNamedPaths(ctx, vault.ID, domain::Basename(path));
    if (!named) {
      out.Err = named.error();
      return out;
    }
    for (std::string& p : *named) {
      // The index may already list the new note under this name, so its own path is left out.
      if (p != path) out.Value.Shares.push_back(std::move(p));
    }
  }
  return out;
}

Created CreateInRelation::Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                                  const shared::note::domain::LinkRole& role, const std::string& title,
                                  const std::string& type, const shared::note::domain::LinkMarker& marker) const {
  const std::string& r = role.str();
  if (from.empty() || (r != domain::kRoleParent && r != domain::kRoleChild && r != domain::kRoleJump)) {
    return Created{{}, base::Errorf("%w: %q of %q", ErrBadRelation(), r, from)};
  }
  // The link is written from the new note's side, so the role turns round: a child names from as
  // its parent, and a jump stays a jump.
  const domain::LinkRole inverse(r == domain::kRoleChild    ? domain::kRoleParent
                                 : r == domain::kRoleParent ? domain::kRoleChild
                                                            : domain::kRoleJump);
  auto target = GetLinkAddress(ctx, names_, from, vault);
  if (!target) return Created{{}, target.error()};
  NewNote note;
  note.Path = domain::PathDir(from);
  if (note.Path == ".") note.Path.clear();
  note.Links.push_back(domain::Link{.Target = *target, .Role = inverse, .Type = type, .Why = {}, .Label = {},
                                    .Marker = marker});
  // A title of spaces is not empty: it goes to Execute, which refuses it, and does not become an
  // untitled note.
  if (!title.empty()) {
    note.Title = title;
    return create_.Execute(ctx, vault, std::move(note));
  }
  return create_.ExecuteUntitled(ctx, vault, std::move(note));
}

}  // namespace quorl::core::kernel::usecase::note
