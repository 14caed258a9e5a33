/*
 * Remembers the live version of each path that has versions and tells one listener about changes.
 * ReportFilesChanged tells only when Update sees a change, Report in every case. mu_ guards the
 * map and the listener, but is not held while Texts reads or while the listener runs.
 */
#include "core/kernel/usecase/textversion/changes.h"

namespace quorl::core::kernel::usecase::textversion {

void Changes::SetListener(std::shared_ptr<port::textversion::VersionListener> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

base::Result<bool> Changes::Update(const base::Context& ctx, const Vault& vault, const std::string& path) {
  LiveFound found = texts_->FindLive(ctx, vault, path);
  // A file that cannot be read while it has versions has no live version.
  if (found.Err && !base::Is(found.Err, ErrFileUnreadable())) return base::Fail(found.Err);
  const std::pair<std::string, std::string> key{vault.ID.str(), path};
  std::lock_guard lock(mu_);
  if (found.Value.Versions.empty()) {
    lives_.erase(key);
    return false;
  }
  // An empty ID stands for having versions but no live one, so losing the live version counts as a
  // change too.
  const TextVersionID id = found.Value.Live ? found.Value.Live->GetID() : TextVersionID();
  // A path seen for the first time is reported as changed, since there is nothing to compare it
  // with.
  auto [it, inserted] = lives_.try_emplace(key, id);
  if (inserted) return true;
  const bool changed = it->second != id;
  it->second = id;
  return changed;
}

void Changes::Tell(const Vault& vault, const std::string& path) {
  // The copy keeps the listener alive if SetListener replaces it meanwhile, and calling it without
  // mu_ lets it call back into this object.
  std::shared_ptr<port::textversion::VersionListener> listener;
  {
    std::lock_guard lock(mu_);
    listener = listener_;
  }
  if (listener) listener->ReportVersionsChanged(vault, path);
}

base::Result<void> Changes::ReportFilesChanged(const base::Context& ctx, const Vault& vault,
                                               const std::vector<std::string>& paths) {
  std::vector<base::Error> errors;
  for (const std::string& path : paths) {
    auto changed = Update(ctx, vault, path);
    if (!changed) {
      errors.push_back(changed.error());
      continue;
    }
    if (*changed) Tell(vault, path);
  }
  if (base::Error err = base::Join(std::move(errors))) return base::Fail(err);
  return base::Ok();
}

void Changes::Report(const base::Context& ctx, const Vault& vault, const std::string& path) {
  if (!Update(ctx, vault, path)) {
    // The remembered ID may date from before the write. With the entry gone, the next Update that
    // finds versions inserts it afresh and answers true.
    std::lock_guard lock(mu_);
    lives_.erase({vault.ID.str(), path});
  }
  Tell(vault, path);
}

}  // namespace quorl::core::kernel::usecase::textversion
