// The flashcards ports over the SDK's host clients. Each operation is one
// host call (GetCardModels two, GetTitle at most one) on a client bound to
// the vault asked for; nothing is cached here, and opening a reader, writer
// or store does no input or output.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports {

namespace note = shared::note::domain;

// The host services of one vault: a copy of the host client bound to it (an
// empty id binds none, and the host takes the vault its window shows).
using HostVaults = std::function<plugin::sdk::host::Client(const note::VaultID& vault)>;
// The plugin's host store folder of one vault.
using HostStores = std::function<plugin::sdk::host::StoreClient(const note::VaultID& vault)>;

// The host's "the file already exists" becomes ErrAlreadyThere and "the file
// is locked by another program" ErrHeld; anything else passes unchanged.
base::Error ReadError(base::Error err);

class Readers final : public ports::VaultReaders {
 public:
  explicit Readers(HostVaults vaults) : vaults_(std::move(vaults)) {}
  base::Result<std::unique_ptr<ports::VaultReader>> Open(const note::Vault& vault) override;

 private:
  HostVaults vaults_;
};

class Writers final : public ports::VaultWriters {
 public:
  explicit Writers(HostVaults vaults) : vaults_(std::move(vaults)) {}
  // The release reaches the host even after ctx was cancelled; its failure
  // reads "release vault lock: ...".
  base::Result<ports::Release> Lock(const base::Context& ctx, const note::Vault& vault) override;
  base::Result<std::unique_ptr<ports::VaultWriter>> Open(const note::Vault& vault) override;

 private:
  HostVaults vaults_;
};

// The note queries of the host's index.
class Notes final : public ports::TypeQueries, public ports::CardModelQueries, public ports::NoteRefs {
 public:
  explicit Notes(HostVaults vaults) : vaults_(std::move(vaults)) {}
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const note::VaultID& vault,
                                                        const note::NoteType& type) override;
  // One entry per card-model path in the host's order; a path the host has
  // no note entry for gets an empty title.
  base::Result<std::vector<ports::CardModel>> GetCardModels(const base::Context& ctx,
                                                            const note::VaultID& vault) override;
  base::Result<std::map<std::string, note::NoteRef>> GetNotes(const base::Context& ctx, const note::VaultID& vault,
                                                              std::vector<std::string> paths) override;
  base::Result<std::map<std::string, note::NoteType>> GetTypes(const base::Context& ctx, const note::VaultID& vault,
                                                               std::vector<std::string> paths);
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const note::VaultID& vault,
                                                       std::string_view name);
  // Empty for an empty path (no host call), an unknown path or a failure.
  std::string GetTitle(const base::Context& ctx, const note::VaultID& vault, std::string_view path);
  // Whether the host's index holds the vault: false for a vault the host
  // does not list and while it is still being indexed.
  base::Result<bool> Has(const base::Context& ctx, const note::VaultID& vault);

 private:
  HostVaults vaults_;
};

class Links final : public ports::LinkQueries {
 public:
  explicit Links(HostVaults vaults) : vaults_(std::move(vaults)) {}
  base::Result<ports::ResolvedLinks> ResolveLinks(const base::Context& ctx, const note::VaultID& vault,
                                                  std::string_view path,
                                                  const std::vector<std::string>& targets) override;
  base::Result<std::vector<note::ResolvedLink>> GetLinks(const base::Context& ctx, const note::VaultID& vault,
                                                         std::string_view path) override;
  base::Result<std::vector<note::ResolvedLink>> GetBacklinks(const base::Context& ctx, const note::VaultID& vault,
                                                             std::string_view path) override;

 private:
  HostVaults vaults_;
};

class Problems final : public ports::ProblemQueries {
 public:
  explicit Problems(HostVaults vaults) : vaults_(std::move(vaults)) {}
  base::Result<std::vector<note::VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                                 const note::VaultID& vault) override;

 private:
  HostVaults vaults_;
};

// The answer logs: the files "<run>.jsonl" of the vault's store folder.
class Logs final : public ports::LogStores {
 public:
  explicit Logs(HostStores stores) : stores_(std::move(stores)) {}
  base::Result<std::unique_ptr<ports::LogStore>> Open(const note::Vault& vault) override;

 private:
  HostStores stores_;
};

// One named entry of the host's cache per vault.
class Schedules final : public ports::ScheduleStore {
 public:
  Schedules(HostVaults vaults, std::string name) : vaults_(std::move(vaults)), name_(std::move(name)) {}
  base::Result<std::string> Read(const base::Context& ctx, const note::VaultID& vault) override;
  base::Result<void> Write(const base::Context& ctx, const note::VaultID& vault, std::string_view bytes) override;

 private:
  HostVaults vaults_;
  std::string name_;
};

// The host's move stream of one vault; the empty id follows the shown vault.
class Moves final : public usecase::reloads::Moves {
 public:
  Moves(HostVaults vaults, note::VaultID vault) : vaults_(std::move(vaults)), vault_(std::move(vault)) {}
  base::Result<std::unique_ptr<usecase::reloads::MoveFeed>> Subscribe(const base::Context& ctx) override;

 private:
  HostVaults vaults_;
  note::VaultID vault_;
};

// The set of host ports the backend keeps and lends to its use cases.
struct Ports {
  explicit Ports(const HostVaults& vaults, const HostStores& stores)
      : Readers(vaults), Writers(vaults), Notes(vaults), Links(vaults), Problems(vaults), Logs(stores),
        vaults_(vaults) {}
  hostports::Readers Readers;
  hostports::Writers Writers;
  hostports::Notes Notes;
  hostports::Links Links;
  hostports::Problems Problems;
  hostports::Logs Logs;
  // "schedules" and "days" are the two the review use cases keep.
  std::unique_ptr<Schedules> NewSchedules(std::string name) const {
    return std::make_unique<hostports::Schedules>(vaults_, std::move(name));
  }

 private:
  HostVaults vaults_;
};

// Asks the host to scan the written paths of the vault into its index.
ports::IndexUpdater NewIndexUpdater(HostVaults vaults);

}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports
