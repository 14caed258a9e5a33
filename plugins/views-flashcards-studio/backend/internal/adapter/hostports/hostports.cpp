/*
 * Turns calls on the plugin's ports into calls on host clients, each bound to one vault at the
 * moment it is asked for. Readers, writers and log stores keep their bound client for their
 * lifetime, whereas the query classes and the schedule store bind a new one on each call. Failures
 * of file and log operations pass through ReadError, which puts two host errors into the ports'
 * words; the index, cache and lock calls hand back the client's errors as they are. Move notices
 * come as a feed that tells a clean end, a failure and a cancelled wait apart.
 */
#include "views-flashcards-studio/backend/internal/adapter/hostports/hostports.h"

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports {

namespace host = plugin::sdk::host;
namespace hd = plugin::sdk::host::domain;

namespace {

// For calls whose success value already has the port's type: the value passes untouched and just
// the error is mapped.
template <typename T>
base::Result<T> Translated(base::Result<T> got) {
  if (!got) return base::Fail(ReadError(got.error()));
  return got;
}

class Reader final : public ports::VaultReader {
 public:
  explicit Reader(host::Client client) : client_(std::move(client)) {}
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) override {
    auto got = client_.Read(ctx, path);
    if (!got) return base::Fail(ReadError(got.error()));
    // The port wants the text alone, so the content is moved out of the host's answer and the rest
    // is dropped; the differing type is why Translated doesn't serve here.
    return std::move(got->Content);
  }
  base::Result<note::FileStat> StatFile(const base::Context& ctx, std::string_view path) override {
    return Translated(client_.StatFile(ctx, path));
  }

 private:
  host::Client client_;
};

class Writer final : public ports::VaultWriter {
 public:
  explicit Writer(host::Client client) : client_(std::move(client)) {}
  base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view bytes) override {
    return Translated(client_.Create(ctx, path, std::string(bytes)));
  }
  base::Result<note::FileStat> Write(const base::Context& ctx, std::string_view path, std::string_view bytes,
                                     const note::FileStat& expected) override {
    // expected is the state the caller last saw. The host compares it with the file and refuses a
    // stale one, and that refusal reaches the caller unchanged by ReadError.
    return Translated(client_.Write(ctx, path, std::string(bytes), expected));
  }

 private:
  host::Client client_;
};

constexpr std::string_view kLogSuffix = ".jsonl";

class Store final : public ports::LogStore {
 public:
  explicit Store(host::StoreClient folder) : folder_(std::move(folder)) {}
  base::Result<void> AppendLog(const base::Context& ctx, std::string_view run, std::string_view bytes) override {
    // Run "a" is kept in "a.jsonl". ReadLog builds the same name and ListLogs takes the suffix off
    // again, so the three must change together.
    return Translated(folder_.Append(ctx, std::string(run) + std::string(kLogSuffix), std::string(bytes)));
  }
  base::Result<std::vector<ports::Entry>> ListLogs(const base::Context& ctx) override {
    auto files = folder_.List(ctx);
    if (!files) return base::Fail(ReadError(files.error()));
    std::vector<ports::Entry> out;
    for (const auto& f : *files) {
      // Case counts: "c.JSONL" is no log.
      if (!f.Name.ends_with(kLogSuffix)) continue;
      // "a.jsonl" has 7 characters and the suffix 6, which leaves the run "a". The ends_with test
      // above keeps this subtraction from going below zero.
      out.push_back({f.Name.substr(0, f.Name.size() - kLogSuffix.size()), f.Size});
    }
    return out;
  }
  base::Result<std::string> ReadLog(const base::Context& ctx, std::string_view run) override {
    return Translated(folder_.Read(ctx, std::string(run) + std::string(kLogSuffix)));
  }

 private:
  host::StoreClient folder_;
};

}  // namespace

// Maps by identity through base::Is, so a wrapped host error is recognised too. The port's error
// replaces the host's, and with it any detail in the host's message.
base::Error ReadError(base::Error err) {
  // An empty error stays empty, so success can't turn into a failure here.
  if (!err) return err;
  if (base::Is(err, hd::ErrAlreadyExists())) return ports::ErrAlreadyThere();
  if (base::Is(err, hd::ErrLocked())) return ports::ErrHeld();
  return err;
}

base::Result<std::unique_ptr<ports::VaultReader>> Readers::Open(const note::Vault& vault) {
  return std::unique_ptr<ports::VaultReader>(std::make_unique<Reader>(vaults_(vault.ID)));
}

base::Result<ports::Release> Writers::Lock(const base::Context& ctx, const note::Vault& vault) {
  // The client's release already keeps ctx's values without its
  // cancellation and names its failure "release vault lock: ...".
  QUORL_ASSIGN_OR_RETURN(host::VaultLock release, vaults_(vault.ID).Lock(ctx));
  // The caller owns the release and has to call it to give the lock back. Open doesn't take the
  // lock itself; the two are separate calls.
  return ports::Release(std::move(release));
}

base::Result<std::unique_ptr<ports::VaultWriter>> Writers::Open(const note::Vault& vault) {
  return std::unique_ptr<ports::VaultWriter>(std::make_unique<Writer>(vaults_(vault.ID)));
}

base::Result<std::vector<std::string>> Notes::GetPathsOfType(const base::Context& ctx, const note::VaultID& vault,
                                                             const note::NoteType& type) {
  return vaults_(vault).GetPathsOfType(ctx, type);
}

// Makes two host calls: the paths of the type, then the notes for their titles. If either fails
// the whole query fails, so no partial list is returned.
base::Result<std::vector<ports::CardModel>> Notes::GetCardModels(const base::Context& ctx,
                                                                 const note::VaultID& vault) {
  const host::Client client = vaults_(vault);
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> paths, client.GetPathsOfType(ctx, note::NoteType("card-model")));
  // paths is passed without a move because the loop below still walks it.
  QUORL_ASSIGN_OR_RETURN(auto refs, client.GetNotes(ctx, paths));
  std::vector<ports::CardModel> out;
  out.reserve(paths.size());
  // Walks the paths and not the map, which keeps the host's order and also keeps paths without a
  // note. With paths m/Words.md and m/Bare.md and a note for the first alone, the titles are
  // "Words" and "".
  for (auto& path : paths) {
    auto ref = refs.find(path);
    std::string title = ref == refs.end() ? std::string() : ref->second.Title;
    // The path is moved last; moved any earlier, the lookup above would search for an emptied
    // string.
    out.push_back({std::move(path), std::move(title)});
  }
  return out;
}

base::Result<std::map<std::string, note::NoteRef>> Notes::GetNotes(const base::Context& ctx,
                                                                   const note::VaultID& vault,
                                                                   std::vector<std::string> paths) {
  return vaults_(vault).GetNotes(ctx, std::move(paths));
}

base::Result<std::map<std::string, note::NoteType>> Notes::GetTypes(const base::Context& ctx,
                                                                    const note::VaultID& vault,
                                                                    std::vector<std::string> paths) {
  return vaults_(vault).GetTypes(ctx, std::move(paths));
}

base::Result<std::vector<std::string>> Notes::GetNamedPaths(const base::Context& ctx, const note::VaultID& vault,
                                                            std::string_view name) {
  return vaults_(vault).GetNamedPaths(ctx, name);
}

std::string Notes::GetTitle(const base::Context& ctx, const note::VaultID& vault, std::string_view path) {
  if (path.empty()) return {};
  auto refs = vaults_(vault).GetNotes(ctx, {std::string(path)});
  // A failure is swallowed, so a caller can't tell it from a note without a title. Use GetNotes
  // where the difference matters.
  if (!refs) return {};
  auto ref = refs->find(std::string(path));
  return ref == refs->end() ? std::string() : ref->second.Title;
}

base::Result<bool> Notes::Has(const base::Context& ctx, const note::VaultID& vault) {
  auto state = vaults_(vault).EnsureIndexed(ctx);
  if (!state) {
    // A vault the host doesn't list is a plain "no"; every other failure stays an error, so that
    // trouble with the host isn't read as a missing index.
    if (base::Is(state.error(), hd::ErrVaultNotListed())) return false;
    return base::Fail(state.error());
  }
  return state->Status == host::IndexStatus::kIndexed;
}

base::Result<ports::ResolvedLinks> Links::ResolveLinks(const base::Context& ctx, const note::VaultID& vault,
                                                       std::string_view path,
                                                       const std::vector<std::string>& targets) {
  QUORL_ASSIGN_OR_RETURN(auto links, vaults_(vault).ResolveLinks(ctx, path, targets));
  ports::ResolvedLinks out;
  // The target is copied as the key while the link is moved, so links is spent after this loop.
  for (auto& [target, link] : links) out.emplace(target, std::move(link));
  return out;
}

base::Result<std::vector<note::ResolvedLink>> Links::GetLinks(const base::Context& ctx, const note::VaultID& vault,
                                                              std::string_view path) {
  return vaults_(vault).GetLinks(ctx, path);
}

base::Result<std::vector<note::ResolvedLink>> Links::GetBacklinks(const base::Context& ctx,
                                                                  const note::VaultID& vault, std::string_view path) {
  return vaults_(vault).GetBacklinks(ctx, path);
}

base::Result<std::vector<note::VaultProblem>> Problems::GetParseProblems(const base::Context& ctx,
                                                                         const note::VaultID& vault) {
  return vaults_(vault).GetParseProblems(ctx);
}

base::Result<std::unique_ptr<ports::LogStore>> Logs::Open(const note::Vault& vault) {
  return std::unique_ptr<ports::LogStore>(std::make_unique<Store>(stores_(vault.ID)));
}

base::Result<std::string> Schedules::Read(const base::Context& ctx, const note::VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(host::CacheEntry entry, vaults_(vault).ReadCache(ctx, name_));
  // A missing entry becomes an error, which keeps it apart from a stored entry with empty content.
  // The %w lets base::Is still find ErrNotExist under the added text.
  if (!entry.Found) return base::Fail(base::Errorf("cache entry %s: %w", name_, base::ErrNotExist()));
  return std::move(entry.Content);
}

base::Result<void> Schedules::Write(const base::Context& ctx, const note::VaultID& vault, std::string_view bytes) {
  return vaults_(vault).WriteCache(ctx, name_, std::string(bytes));
}

ports::IndexUpdater NewIndexUpdater(HostVaults vaults) {
  // The closure owns its HostVaults, so it may outlive the object that made it; the vault is
  // chosen anew on each call.
  return [vaults = std::move(vaults)](const base::Context& ctx, const note::Vault& vault,
                                      const std::vector<std::string>& paths) -> base::Result<void> {
    return vaults(vault.ID).Scan(ctx, paths);
  };
}

namespace {

// Reduces the host's notices to three outcomes: true for a move, false for a clean end, an error
// for anything else. What moved isn't passed on.
class MoveFeed final : public usecase::reloads::MoveFeed {
 public:
  explicit MoveFeed(std::unique_ptr<plugin::sdk::host::MoveWatch> watch) : watch_(std::move(watch)) {}
  base::Result<bool> Next(const base::Context& ctx) override {
    auto move = watch_->Next(ctx);
    if (!move) {
      // The queue closes after the stream's last notice: a clean end.
      if (base::Is(move.error(), base::ErrQueueClosed()) && !ctx.Err()) return false;
      return base::Fail(move.error());
    }
    // A notice can itself carry an error; it must be checked before true is returned, or a failed
    // stream would count as a move.
    if (move->Err) return base::Fail(move->Err);
    return true;
  }

 private:
  std::unique_ptr<plugin::sdk::host::MoveWatch> watch_;
};

}  // namespace

base::Result<std::unique_ptr<usecase::reloads::MoveFeed>> Moves::Subscribe(const base::Context& ctx) {
  // The vault was fixed when Moves was built; each subscription opens a watch of its own, which
  // the feed then owns.
  QUORL_ASSIGN_OR_RETURN(auto watch, vaults_(vault_).WatchMoves(ctx));
  return std::make_unique<MoveFeed>(std::move(watch));
}

}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports
