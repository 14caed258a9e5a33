// The plugin events role: the host's parts emit events through it, it
// publishes them on the debounced bus, and when the bus dispatches an event
// it starts each enabled plugin whose manifest the event activates (without
// provisioning its dependencies), delivers the event over the plugin's event
// service, and lets the plugin go at once. The file types announced with the
// files-changed emissions of one burst are delivered as one set, which the
// manifests' file masks are matched against.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/hooks.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapterlib/eventbus/bus.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::internal::adapter::plugin::events {

using shared::note::domain::FileType;

// "onFilesChanged:" followed by a vault id names a vault's file changes.
inline constexpr std::string_view kFilesChangedPrefix = "onFilesChanged:";
inline constexpr std::string_view kIndexChangedPrefix = "onIndexChanged:";

struct EventsRoles {
  // The enabled plugins, in the order events are delivered in (by id); none
  // in safe mode.
  std::function<std::vector<lifecycle::Discovered>()> listEnabled;
  const lifecycle::Mode* mode = nullptr;
  // Starts and releases plugins; its client table reaches them.
  bridge::Activator* activation = nullptr;
};

class Events final : public adapterlib::eventbus::Trigger,
                     public lifecycle::EventBusCloser,
                     public port::plugin::PluginEvents,
                     public port::plugin::PluginFileChanges {
 public:
  // bus: the bus to build, with this role as its trigger; none drops every
  // emission.
  explicit Events(EventsRoles roles, std::optional<adapterlib::eventbus::Options> bus = std::nullopt);
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  ~Events() override;

  // Dropped in safe mode.
  void EmitEvent(std::string_view event) override;
  // "onFilesChanged:<vaultID>" with the types merged into what the burst
  // announced so far; dropped in safe mode.
  void EmitFilesChanged(std::string_view vaultID, const std::vector<FileType>& types) override;

  // The bus's trigger: delivers the event to each plugin it activates, one
  // after another; every failure is joined, none stops the others.
  adapterlib::eventbus::TriggerOutcome TriggerEvent(const base::Context& ctx, const std::string& event) override;

  // Null without a bus.
  adapterlib::eventbus::Bus* GetEventBus() const { return bus_.get(); }
  // Closes the bus, delivering what is pending; no error without a bus.
  base::Result<void> CloseBus(const base::Context& ctx) override;

  // Takes the file types announced for the event (sorted by content type,
  // then note type, without duplicates); none when nothing was announced.
  std::optional<std::vector<FileType>> TakeFileTypes(const std::string& event);
  // The ids of the enabled plugins the event activates; takes its file types.
  std::vector<std::string> ListActivatedBy(const std::string& event);

 private:
  bool IsSafeMode() const { return roles_.mode != nullptr && roles_.mode->IsSafeMode(); }

  EventsRoles roles_;
  std::mutex mu_;
  std::map<std::string, std::vector<FileType>, std::less<>> fileTypes_;
  // Last: its threads call back into this role, so it goes first.
  std::unique_ptr<adapterlib::eventbus::Bus> bus_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::events
