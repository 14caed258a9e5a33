#include "plugin/sdk/autorun/autorun.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/domain/records.h"

namespace quorl::plugin::sdk::autorun {

using nlohmann::json;

namespace {

const std::vector<std::string>& FollowedEvents() {
  static const std::vector<std::string> events = {"file.added", "file.changed", "file.moved", "file.removed"};
  return events;
}

base::Result<void> WritePending(const base::Context& ctx, const host::changes::Store& store,
                                const std::map<int64_t, std::string>& pending) {
  auto written = store.Write(ctx, kPendingFile, EncodePending(pending));
  if (!written) return base::Fail(base::Errorf("write %s: %w", kPendingFile, written.error()));
  return base::Ok();
}

}  // namespace

std::optional<std::map<int64_t, std::string>> ParsePending(std::string_view bytes) {
  auto parsed = base::ParseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer() || version->get<int64_t>() != 1) return std::nullopt;
  std::map<int64_t, std::string> pending;
  auto files = j.find("files");
  if (files == j.end() || files->is_null()) return pending;
  if (!files->is_object()) return std::nullopt;
  for (const auto& [key, value] : files->items()) {
    int64_t id = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size() || !value.is_string()) return std::nullopt;
    pending[id] = value.get<std::string>();
  }
  return pending;
}

std::string EncodePending(const std::map<int64_t, std::string>& pending) {
  json files = json::object();
  for (const auto& [id, path] : pending) files[std::to_string(id)] = path;
  return json{{"version", 1}, {"files", std::move(files)}}.dump();
}

Follower::Follower(const Vaults& vaults, Runs& runs, FileTest test, Names names, const processenv::Reports* report)
    : open_(vaults), runs_(runs), test_(test), names_(std::move(names)), report_(report) {}

void Follower::Report(std::string_view what, const base::Error& err) const {
  if (report_) report_->ReportError(what, err);
}

std::shared_ptr<Follower::VaultState> Follower::GetVault(const std::string& vault) {
  std::lock_guard lock(mu_);
  auto& state = vaults_[vault];
  if (!state) state = std::make_shared<VaultState>();
  return state;
}

void Follower::Track(VaultState& state, const host::FileChange& change) const {
  if (test_(change.Path)) {
    state.pending[change.SourceID] = change.Path;
  } else {
    state.pending.erase(change.SourceID);
  }
}

void Follower::Keep(VaultState& state, const std::vector<host::FileChange>& changes) const {
  for (const auto& change : changes) {
    if (change.Event == "file.added" || change.Event == "file.changed") {
      state.started.erase(change.Path);
      Track(state, change);
    } else if (change.Event == "file.moved") {
      Track(state, change);
    } else if (change.Event == "file.removed") {
      state.pending.erase(change.SourceID);
    }
  }
}

base::Result<void> Follower::Review(const base::Context& ctx, const Vault& v, VaultState& state) const {
  auto head = v.Feed->ListFileChanges(ctx, {.Since = {}, .Events = FollowedEvents(), .Limit = 0});
  if (!head) return base::Fail(base::Errorf("read the file changes: %w", head.error()));
  state.pending.clear();
  host::FileChangeCursor cursor{head->Next.FeedID, 0};
  for (;;) {
    auto page = v.Feed->ListFileChanges(ctx, {.Since = cursor, .Events = {"file.added", "file.changed"}, .Limit = 0});
    if (!page) return base::Fail(base::Errorf("read the files: %w", page.error()));
    if (page->IsReset) {
      Report(names_.WalkFailure, base::NewError("the file change feed no longer holds every file"));
      break;
    }
    Keep(state, page->Changes);
    // A page that does not move the cursor on would be read forever.
    if (!page->HasMore || page->Next == cursor) break;
    cursor = page->Next;
  }
  return WritePending(ctx, *v.Store, state.pending);
}

base::Result<void> Follower::StartPending(const base::Context& ctx, const std::string& vault, const Vault& v,
                                          VaultState& state) {
  // The map orders source ids ascending.
  const auto pending = state.pending;
  bool removed = false;
  base::Error failed;
  for (const auto& [id, path] : pending) {
    bool done = false;
    if (state.started.contains(path)) {
      auto running = runs_.IsRunning(ctx, vault, path);
      if (!running) {
        failed = running.error();
        break;
      }
      if (!*running) {
        state.started.erase(path);
        done = true;
      }
    } else {
      auto started = runs_.Start(ctx, vault, path);
      if (!started && ctx.Done()) {
        // A stop is no failed start, and nothing starts after it.
        failed = started.error();
        break;
      }
      if (!started) {
        Report(names_.StartFailure + path, started.error());
      } else if (*started == State::kDone) {
        done = true;
      } else {
        state.started.insert(path);
      }
    }
    if (done) {
      state.pending.erase(id);
      removed = true;
    }
  }
  if (removed) {
    auto written = WritePending(ctx, *v.Store, state.pending);
    if (!written) return base::Fail(failed ? base::Join({failed, written.error()}) : written.error());
  }
  if (failed) return base::Fail(failed);
  return base::Ok();
}

base::Result<void> Follower::Execute(const base::Context& ctx, const std::string& vault) {
  std::shared_ptr<VaultState> state = GetVault(vault);
  std::lock_guard lock(state->mu);
  const Vault v = open_.Open(vault);
  if (!state->isLoaded) {
    auto bytes = v.Store->Read(ctx, kPendingFile);
    std::optional<std::map<int64_t, std::string>> record;
    if (bytes) {
      record = ParsePending(*bytes);
    } else if (!base::Is(bytes.error(), host::domain::ErrNotFound())) {
      return base::Fail(base::Errorf("read %s: %w", kPendingFile, bytes.error()));
    }
    if (record) {
      state->pending = std::move(*record);
    } else {
      QUORL_RETURN_IF_ERROR(host::changes::Forget(ctx, *v.Feed, *v.Store, kCursorFile));
      state->pending.clear();
    }
    state->isLoaded = true;
  }
  auto followed = host::changes::Follow(
      ctx, *v.Feed, *v.Store, kCursorFile, FollowedEvents(),
      [&](const base::Context& c, const std::vector<host::FileChange>& changes) -> base::Result<void> {
        Keep(*state, changes);
        return WritePending(c, *v.Store, state->pending);
      },
      [&](const base::Context& c) { return Review(c, v, *state); });
  if (!followed) {
    state->isLoaded = false;
    return base::Fail(base::Errorf("follow the file changes: %w", followed.error()));
  }
  return StartPending(ctx, vault, v, *state);
}

Automatic::Automatic(Follower& follower, ShownVault& shown, std::string setting_key,
                     const processenv::Reports* report)
    : follower_(follower), shown_(shown), key_(std::move(setting_key)), report_(report) {}

Automatic::~Automatic() { Close(); }

void Automatic::UpdateSettings(const std::map<std::string, std::string>& values) {
  auto it = values.find(key_);
  const bool on = it != values.end() && it->second == "true";
  const bool was = isOn_.exchange(on);
  if (was || !on) return;
  passes_.Go([this](const base::Context& ctx) {
    auto vault = shown_.GetShownVaultID(ctx);
    if (!vault) return;
    auto done = follower_.Execute(ctx, *vault);
    if (!done && !ctx.Done() && report_) report_->ReportError("follow the file changes of " + *vault, done.error());
  });
}

base::Result<void> Automatic::HandleEvent(const base::Context& ctx, std::string_view event) {
  constexpr std::string_view kPrefix = "onFilesChanged:";
  if (!event.starts_with(kPrefix) || event.size() == kPrefix.size() || !isOn_) return base::Ok();
  return follower_.Execute(ctx, std::string(event.substr(kPrefix.size())));
}

void Automatic::Close() { passes_.Close(); }

Vault HostVaults::Open(const std::string& vault) const {
  return Vault{std::make_unique<host::Client>(vaults_.With(host::domain::VaultID(vault))),
               std::make_unique<host::changes::StoreFiles>(stores_.With(host::domain::VaultID(vault)))};
}

void Slot::Set(std::shared_ptr<Automatic> feed) {
  std::lock_guard lock(mu_);
  feed_ = std::move(feed);
}

base::Result<void> Slot::HandleEvent(const base::Context& ctx, std::string_view event) {
  std::shared_ptr<Automatic> f;
  {
    std::lock_guard lock(mu_);
    f = feed_;
  }
  if (!f) return base::Ok();
  return f->HandleEvent(ctx, event);
}

}  // namespace quorl::plugin::sdk::autorun
