// The services lent to the host endpoint as the program comes up: one
// immutable set, replaced whole by copy and swap, and read afresh by every
// call, so nothing is reopened when a service arrives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/hold.h"
#include "base/locked_shared.h"
#include "base/signal.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/task.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/hostsearch/access.h"
#include "core/kernel/port/plugin/health_notices.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/plugincalls/work.h"
#include "core/kernel/port/provider/model_calls.h"
#include "core/kernel/port/textversion/textversion.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/access.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// The ports of the services still to come; each gains its operations with
// its service. The composition owns what they point at.
// One model call for a plugin, through the rows of its setting, and the
// rows with a row field's options.
using port::provider::ModelCalls;
using port::provider::RowLists;
// The text-version use cases for any vault: the puts of plugins' texts and
// the reads of them.
struct TextAccess {
  const port::textversion::VersionPuts* puts = nullptr;
  const port::textversion::TextReads* reads = nullptr;
};
// The program's window as plugins act on it.
using WindowControl = port::plugincalls::WindowControl;
// The window's search, lent once its source and index are built; the
// composition fills the three ports with one object.
struct SearchAccess {
  const port::hostsearch::SearchIndex* Index = nullptr;
  const port::hostsearch::TextSearch* Text = nullptr;
  const port::hostsearch::SearchFloors* Floors = nullptr;
  const port::hostsearch::KeptSearches* Runs = nullptr;  // none: the kept searches answer NO_MODEL
};
// The turns for heavy plugin work and the tasks plugins show meanwhile.
using port::plugincalls::Turn;
using port::plugincalls::WorkQueue;
// The host log.
using LogWriter = port::plugincalls::LogWriter;
// Model files fetched by address into the shared models folder.
using ModelFiles = port::plugincalls::ModelFiles;
// Stops a plugin's process on its own request.
class ProcessRelease {
 public:
  virtual ~ProcessRelease() = default;
  virtual base::Result<void> ReleaseProcess(const base::Context& ctx, const std::string& pluginID) const = 0;
};

class NoteChanges;  // notes.h
class NoteLookups;  // lookups.h

// "the window has closed and taken back what it lent to plugins": a call that
// read the window's share just as the window closed. Unavailable.
const base::Error& ErrTakenBack();

// The id of the plugin that makes the call.
std::string CallerPluginID(const base::Context& ctx);

// Every field may be empty.
struct Lent {
  const hostendpoint::ModelCalls* ModelCalls = nullptr;
  const hostendpoint::RowLists* RowLists = nullptr;
  std::optional<vault::Access> Vault;
  std::optional<hostendpoint::TextAccess> Texts;
  const hostendpoint::WindowControl* Window = nullptr;
  const port::plugincalls::VaultList* VaultList = nullptr;
  const hostendpoint::SearchAccess* Search = nullptr;
  hostendpoint::WorkQueue* Work = nullptr;
  const hostendpoint::LogWriter* Logs = nullptr;
  // A plugin's own health items, reported and cleared; refusals wrap
  // "invalid health item".
  const port::plugin::HealthReporting* HealthReports = nullptr;
  const port::plugin::HealthClearing* HealthClears = nullptr;
  const hostendpoint::ModelFiles* Models = nullptr;
  const hostendpoint::ProcessRelease* Processes = nullptr;
  const hostendpoint::NoteChanges* Notes = nullptr;
  const hostendpoint::NoteLookups* Lookups = nullptr;
  // The calls in flight through what a window lends (window control, vault
  // list, log, texts, notes, lookups, search, work queue): the window seals
  // it as it takes its share back and waits for them before letting those
  // parts go. None: what is lent stays as long as the endpoint.
  std::shared_ptr<adapter::window::gate::Inflight> WindowCalls;

  // A pass for one call through the window's share, given back when it goes;
  // ErrTakenBack once the window took the share back. Take it before the
  // first use of a window part and keep it until the last.
  base::Result<base::Hold> Borrow() const;
  // Model calls, vault access, work queue or search: what makes opening
  // the endpoint worth it.
  bool HasMainService() const { return ModelCalls != nullptr || Vault || Work != nullptr || Search != nullptr; }
};

class Lender final : public vault::Source {
 public:
  Lender() : current_(std::make_shared<const Lent>()) {}

  // Applies change to a copy of the current set and installs the copy.
  void Update(const std::function<void(Lent&)>& change) {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<Lent>(*current_.load());
    change(*next);
    current_.store(std::move(next));
  }
  // The current set; never changed in place.
  std::shared_ptr<const Lent> Get() const { return current_.load(); }
  // Update for a window's share going away: installs the changed set and
  // refuses new passes of the share's WindowCalls. The signal fires once
  // every pass taken before is given back (at once when none is out): the
  // owner lets the share's parts go only then.
  base::Signal TakeBack(const std::function<void(Lent&)>& change);

  std::optional<vault::Access> GetPluginVault() const override { return Get()->Vault; }
  base::Result<vault::LentList> GetPluginVaultList() const override;

 private:
  std::mutex mu_;  // one update at a time; readers only load
  base::LockedShared<const Lent> current_;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
