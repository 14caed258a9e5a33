// Two-sided connections: the links two notes hold to each other under one
// type, saved, removed or joined as one change. A change of two notes is made
// whole or undone: when the second note cannot be written, the first is put
// back unless someone else changed it since.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

using shared::note::domain::Connection;
using shared::note::domain::Side;

using port::note::ErrNoNamedNote;

struct ConnectionPorts {
  Ports ports;
  port::notequery::LinkQueries* links = nullptr;  // lent
  edit::NameQueries* names = nullptr;  // lent; may be null: links use base names
  port::vaultport::WriteAdmission* admission = nullptr;  // lent; null admits every write
  // The window's reading of an edit's error: true when it only says that the
  // index was not updated (the window then shows its "update index" task).
  // Lent; null: every error is the edit's.
  port::vault::IndexFollow* follow = nullptr;
};

// The one note edit of a connection change.
struct NoteChange {
  std::string path;
  edit::Change change;
};

// What the four connection use cases share.
class ConnectionEditor {
 public:
  explicit ConnectionEditor(ConnectionPorts ports) : p_(std::move(ports)) {}

  // Runs edit under the write admission and lets the window read its error.
  base::Result<void> Run(const std::function<base::Result<void>()>& edit) const;
  // Validates the connection and keeps the hierarchy free of cycles.
  base::Result<void> Check(const base::Context& ctx, const Vault& vault, const Connection& c) const;
  // The changes that make A hold AB and B hold BA, under the connection's type.
  base::Result<std::vector<NoteChange>> GetChanges(const base::Context& ctx, const Vault& vault,
                                                   const Connection& c) const;
  base::Result<NoteChange> SetChange(const base::Context& ctx, const Vault& vault, const std::optional<Side>& side,
                                     const std::string& source, const std::string& target,
                                     const std::string& type) const;
  // Tries every change first, then writes them one by one, restoring the
  // written notes when a later write fails; then updates the index.
  base::Result<void> Apply(const base::Context& ctx, const Vault& vault, const std::vector<NoteChange>& changes) const;

  const ConnectionPorts& ports() const { return p_; }

 private:
  base::Result<std::vector<std::string>> GetParents(const base::Context& ctx, const Vault& vault,
                                                    const std::string& path) const;
  base::Result<std::vector<shared::note::domain::Address>> GetAddresses(const base::Context& ctx, const Vault& vault,
                                                                        const std::string& source,
                                                                        const std::string& target) const;
  base::Error UpdateIndex(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) const;

  struct Written {
    std::string path;
    std::string former;
    FileStat stat;
  };
  base::Error Restore(const base::Context& ctx, const Vault& vault, const std::vector<Written>& written) const;

  ConnectionPorts p_;
};

class SaveConnection final : public port::note::ConnectionSaver {
 public:
  // editor outlives the use case.
  explicit SaveConnection(const ConnectionEditor& editor) : editor_(editor) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const Connection& c) const override;

 private:
  const ConnectionEditor& editor_;
};

class RemoveConnection final : public port::note::ConnectionRemover {
 public:
  // editor outlives the use case.
  explicit RemoveConnection(const ConnectionEditor& editor) : editor_(editor) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::string& first,
                             const std::string& second, const std::string& type) const override;

 private:
  const ConnectionEditor& editor_;
};

class RemoveSide final : public port::note::SideRemover {
 public:
  // editor outlives the use case.
  explicit RemoveSide(const ConnectionEditor& editor) : editor_(editor) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const std::string& to, const std::string& type) const override;

 private:
  const ConnectionEditor& editor_;
};

class Join final : public port::note::NoteJoiner {
 public:
  // editor outlives the use case.
  explicit Join(const ConnectionEditor& editor) : editor_(editor) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::string& first,
                             const std::string& second, const Side& side) const override;

 private:
  const ConnectionEditor& editor_;
};

// A link given by the path of the note it goes to.
using port::note::NamedLink;

// The links with their targets' addresses; the first failure fails the list.
base::Result<std::vector<shared::note::domain::Link>> ResolveNamedLinks(const base::Context& ctx,
                                                                        edit::NameQueries* names,
                                                                        const std::vector<NamedLink>& links,
                                                                        const Vault& vault);

}  // namespace quorl::core::kernel::usecase::note
