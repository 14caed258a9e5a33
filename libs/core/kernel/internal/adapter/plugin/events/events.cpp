/*
 * An event travels in two halves: the bus carries its name, and fileTypes_ holds the file types
 * announced under that same name. An emission stores its types and then publishes; a later
 * dispatch enters through TriggerEvent, takes the types out, filters the enabled plugins by
 * manifest and serves them in list order. Safe mode is checked at both ends, so an event published
 * before it began is still dropped at dispatch.
 */
#include "core/kernel/internal/adapter/plugin/events/events.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"

namespace quorl::core::kernel::internal::adapter::plugin::events {

namespace eventbus = adapterlib::eventbus;

Events::Events(EventsRoles roles, std::optional<eventbus::Options> bus) : roles_(std::move(roles)) {
  if (bus) {
    // The bus calls back through this pointer, so the object must keep its address; the deleted
    // copy operations rule out moves as well.
    bus->host = this;
    bus_ = std::make_unique<eventbus::Bus>(std::move(*bus));
  }
}

Events::~Events() { bus_.reset(); }

void Events::EmitEvent(std::string_view event) {
  if (IsSafeMode() || !bus_) return;
  bus_->Publish(event);
}

void Events::EmitFilesChanged(std::string_view vaultID, const std::vector<FileType>& types) {
  if (IsSafeMode() || !bus_) return;
  std::string event = std::string(kFilesChangedPrefix) + std::string(vaultID);
  {
    // The types must be in the map before Publish, or a dispatch could find none and serve nobody.
    // The lock ends first, because a dispatch takes mu_ too.
    std::lock_guard lock(mu_);
    // Creates the entry even when types is empty, so the dispatch can tell such an emission from
    // one whose types were already taken.
    std::vector<FileType>& list = fileTypes_[event];
    list.insert(list.end(), types.begin(), types.end());
    std::sort(list.begin(), list.end(), [](const FileType& a, const FileType& b) {
      if (a.Content.str() != b.Content.str()) return a.Content.str() < b.Content.str();
      return a.Note.str() < b.Note.str();
    });
    // Unique drops equal neighbours only, hence the sort before it.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  bus_->Publish(event);
}

std::optional<std::vector<FileType>> Events::TakeFileTypes(const std::string& event) {
  std::lock_guard lock(mu_);
  auto it = fileTypes_.find(event);
  if (it == fileTypes_.end()) return std::nullopt;
  std::vector<FileType> types = std::move(it->second);
  fileTypes_.erase(it);
  return types;
}

std::vector<std::string> Events::ListActivatedBy(const std::string& event) {
  // Taken before any early return, so types nobody listens for do not leak into the next burst.
  const std::optional<std::vector<FileType>> types = TakeFileTypes(event);
  // The files of this burst went with an earlier dispatch.
  if (event.size() > kFilesChangedPrefix.size() && event.starts_with(kFilesChangedPrefix) && !types) return {};
  std::vector<std::string> ids;
  if (!roles_.listEnabled) return ids;
  for (const lifecycle::Discovered& plugin : roles_.listEnabled()) {
    if (!plugin.Manifest.IsActivatedBy(event)) continue;
    if (types && !plugin.Manifest.IsTakingFileTypes(*types)) continue;
    ids.push_back(plugin.Manifest.ID);
  }
  return ids;
}

eventbus::TriggerOutcome Events::TriggerEvent(const base::Context& ctx, const std::string& event) {
  eventbus::TriggerOutcome outcome;
  if (IsSafeMode()) return outcome;
  const std::vector<std::string> ids = ListActivatedBy(event);
  if (ids.empty()) return outcome;
  // An event never waits for a plugin's downloads.
  const base::Context startCtx = lifecycle::WithoutProvisioning(ctx);
  std::vector<base::Error> errs;
  for (const std::string& id : ids) {
    const domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, "handle event " + event);
    auto endpoint = roles_.activation->EnsureActive(startCtx, id, holder);
    if (!endpoint) {
      errs.push_back(base::Errorf("activate plugin %s on %s: %w", id, event, endpoint.error()));
      continue;
    }
    auto client = transport::GetClient(roles_.activation->Clients(), *endpoint);
    auto delivered = transport::DeliverPluginEvent(ctx, std::move(client), *endpoint, event);
    // Runs before the delivery result is looked at, so a failed delivery gives its lease back too
    // and the id still counts as served.
    roles_.activation->Release(id, endpoint->Token, holder);
    outcome.Value.push_back(id);
    if (!delivered) errs.push_back(base::Errorf("deliver %s to plugin %s: %w", event, id, delivered.error()));
  }
  outcome.Err = base::Join(std::move(errs));
  return outcome;
}

base::Result<void> Events::CloseBus(const base::Context& ctx) {
  if (!bus_) return base::Ok();
  return bus_->Close(ctx);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::events
