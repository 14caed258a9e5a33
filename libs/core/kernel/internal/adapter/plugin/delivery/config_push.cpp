/*
 * Brings a running plugin's settings and the host's performance limits to it in one Configure call
 * and keeps the answer. ConfigureActivated, NotifyPluginConfig and SetPerformance lead to
 * ConfigurePlugin, which sets the process priority and goes on through Configure, GetSnapshot and
 * Deliver to Send; Refresh enters at Deliver. They first take the one-place queue lock_, used as a
 * mutex. The ledger sets tell Refresh what is still owed, and notified_ holds the last revision
 * the watchers were run for. Each shared mutex guards its own group of fields and is released
 * before a call goes out.
 */
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"

#include <thread>

#include "base/format.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::delivery {

namespace connect = shared::protocol::connect;
using domain::plugin::HealthAction;
using domain::plugin::HealthItem;
using domain::plugin::ProcessState;
using domain::plugin::Severity;

namespace {

// Counts characters, not bytes, so that no multi-byte character is split: for "réé" and n = 2 the
// sizes 1 and 2 make i = 3, and three bytes come back. A shorter text comes back whole. The result
// is a view into s and must not outlive it.
std::string_view PrefixRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t taken = 0; i < s.size() && taken < n; ++taken) i += base::DecodeRune(s, i).size;
  return s.substr(0, i);
}

// The values as one JSON object, keys in ascending order at every level.
base::Result<std::string> EncodeValues(const SettingValues& values) {
  try {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = value;
    // dump throws on a string that is not valid UTF-8; the catch turns that into a failed result.
    return object.dump();
  } catch (const std::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
}

}  // namespace

ConfigPush::ConfigPush(const ConfigSource* set, std::shared_ptr<supervision::Supervisors> sups,
                       std::function<void(const base::Error&)> report, domain::plugin::HealthItems* health)
    : set_(set), sups_(std::move(sups)), report_(std::move(report)), health_(health) {}

Performance ConfigPush::GetPerformance() const {
  std::shared_lock lock(perfMu_);
  return performance_;
}

int ConfigPush::GetProcessNice() const {
  // Works on one copy, so profile and nice value belong together: {"fast", 4, 2} gives 2, an empty
  // profile gives 10 whatever Nice holds.
  const Performance p = GetPerformance();
  return p.Profile.empty() ? kBalancedNice : p.Nice;
}

base::Result<std::optional<Snapshot>> ConfigPush::GetSnapshot(const std::string& pluginID) const {
  const Performance performance = GetPerformance();
  auto endpoint = sups_->GetEndpoint(pluginID);
  auto sup = sups_->Get(pluginID);
  // An empty optional is a success and means "not running", which callers answer by running
  // watchers; an error means that the settings could not be encoded.
  if (!endpoint || !sup) return std::optional<Snapshot>();
  if (const auto state = sup->GetState(); state != ProcessState::kActive && state != ProcessState::kIdle) {
    return std::optional<Snapshot>();
  }
  // Read once, so that the JSON and the text values made from it cannot differ when a setting
  // changes in between.
  const SettingValues values = set_->GetPluginSettings(pluginID);
  auto json = EncodeValues(values);
  if (!json) return base::Fail(base::Errorf("marshal plugin %s settings: %w", pluginID, json.error()));
  Snapshot snapshot{pluginID, *endpoint, std::move(*json), FormatSettingValues(values)};
  // Written after the settings, so the host's value wins where a setting has the same key.
  for (auto& [key, value] : performance.GetConfigValues()) snapshot.Values[key] = value;
  return std::optional<Snapshot>(std::move(snapshot));
}

std::string ConfigPush::GetPluginConfigRevision(const std::string& pluginID) const {
  SettingValues values = set_->GetPluginSettings(pluginID);
  values.erase("enabled");  // switching a plugin on or off is no new configuration
  auto json = EncodeValues(values);
  // The empty text stands for settings that cannot be encoded, since this method has no way to
  // return an error.
  if (!json) return "";
  const Performance p = GetPerformance();
  std::string text = set_->GetVersion(pluginID);
  for (const std::string& part : {*json, p.Profile, std::to_string(p.Threads), std::to_string(p.Nice)}) {
    // The separator keeps neighbouring parts apart: without it, 1 thread at nice 12 and 11 threads
    // at nice 2 would both add "112" and hash alike.
    text += '\0';
    text += part;
  }
  return base::Sha256Hex(text);
}

base::Result<void> ConfigPush::Lock(const base::Context& ctx) {
  // A caller whose context has ended is turned away even when the slot is free.
  if (ctx.Err()) return base::Fail(ctx.Err());
  return lock_.Push(ctx, true);
}

// Uses the background context, because the caller's own may have ended during the push and the
// slot must be given back all the same.
void ConfigPush::Unlock() { (void)lock_.Pop(base::Context::Background()); }

// Forgets what an earlier process answered. While the mark stands, Refresh passes the plugin over
// and leaves the push to ConfigureActivated.
void ConfigPush::AwaitFirstConfigure(const std::string& pluginID) {
  std::unique_lock lock(ledgerMu_);
  delivered_.erase(pluginID);
  rejected_.erase(pluginID);
  awaitingFirst_.insert(pluginID);
}

bool ConfigPush::IsAwaitingFirstConfigure(const std::string& pluginID) const {
  std::shared_lock lock(ledgerMu_);
  return awaitingFirst_.contains(pluginID);
}

bool ConfigPush::IsDue(const std::string& pluginID) const {
  std::shared_lock lock(ledgerMu_);
  // A refusal settles the matter just as a delivery does, so Refresh does not repeat it unless the
  // plugin is forced.
  return !delivered_.contains(pluginID) && !rejected_.contains(pluginID) && !awaitingFirst_.contains(pluginID);
}

// A failure through the caller's own context removes the delivery but adds no rejection, so a
// plugin that was delivered before becomes due again.
void ConfigPush::RecordOutcome(const std::string& pluginID, const base::Error& err, bool callersOwn) {
  std::unique_lock lock(ledgerMu_);
  delivered_.erase(pluginID);
  if (!err) {
    delivered_.insert(pluginID);
    rejected_.erase(pluginID);
  } else if (!callersOwn) {
    rejected_.insert(pluginID);
  }
}

base::Result<void> ConfigPush::ConfigureActivated(const base::Context& ctx, const std::string& pluginID) {
  auto clear = [&] {
    std::unique_lock lock(ledgerMu_);
    awaitingFirst_.erase(pluginID);
  };
  if (auto locked = Lock(ctx); !locked) {
    // The mark has to go on this path too, or Refresh would pass the plugin over until its next
    // start.
    clear();
    return locked;
  }
  auto pushed = ConfigurePlugin(ctx, pluginID);
  // Cleared after the push, because Deliver and Configure read the mark to choose how watchers
  // run, and before Unlock, so that a Refresh waiting for the slot sees the plugin as started.
  clear();
  Unlock();
  // A refusal is not reported here, as Deliver has already dealt with it; other errors, such as
  // settings that cannot be encoded, would otherwise be lost.
  if (!pushed && base::As<RefusedError>(pushed.error()) == nullptr) {
    Report(base::Errorf("push settings to plugin %s: %w", pluginID, pushed.error()));
  }
  // A plugin that refuses, or does not answer in time, still started.
  return base::Ok();
}

base::Result<void> ConfigPush::NotifyPluginConfig(const base::Context& ctx, const std::string& pluginID) {
  if (auto locked = Lock(ctx); !locked) return locked;
  auto pushed = ConfigurePlugin(ctx, pluginID);
  Unlock();
  return pushed;
}

void ConfigPush::SetPerformance(const base::Context& ctx, const Performance& performance) {
  {
    std::unique_lock lock(perfMu_);
    // Equal limits end here, before any plugin is called. The lock's scope closes before the
    // pushes, which take perfMu_ again through GetPerformance.
    if (performance_ == performance) return;
    performance_ = performance;
  }
  for (const auto& id : sups_->ListEndpointOwners()) {
    // The slot is taken anew for each plugin, and one failure does not keep the limits from the
    // rest.
    if (auto pushed = NotifyPluginConfig(ctx, id); !pushed) {
      Report(base::Errorf("push the performance limits to plugin %s: %w", id, pushed.error()));
    }
  }
}

base::Result<void> ConfigPush::ConfigurePlugin(const base::Context& ctx, const std::string& pluginID) {
  if (auto sup = sups_->Get(pluginID)) {
    // Repeated with each push, so changed limits also reach processes that already run. A failure
    // is reported and the configuration still goes out.
    if (auto set = sup->Child.SetNice(GetProcessNice()); !set) {
      Report(base::Errorf("set priority of %s: %w", pluginID, set.error()));
    }
  }
  return Configure(ctx, pluginID);
}

base::Result<void> ConfigPush::Configure(const base::Context& ctx, const std::string& pluginID) {
  auto snapshot = GetSnapshot(pluginID);
  if (!snapshot) return base::Fail(snapshot.error());
  if (!*snapshot) {
    RunWatchers(pluginID, IsAwaitingFirstConfigure(pluginID));
    return base::Ok();
  }
  return Deliver(ctx, **snapshot);
}

base::Result<void> ConfigPush::Deliver(const base::Context& ctx, const Snapshot& snapshot) {
  const bool awaitingFirst = IsAwaitingFirstConfigure(snapshot.PluginID);
  auto [sent, err] = Send(ctx, snapshot);
  // If the caller's context has ended, the failure says nothing about the plugin: no rejection is
  // recorded and its health notice stays as it was.
  const bool callersOwn = err && ctx.Err();
  RecordOutcome(snapshot.PluginID, err, callersOwn);
  if (!callersOwn) RecordConfigureAnswer(snapshot.PluginID, base::As<RefusedError>(err));
  // A plugin without the call has err empty and sent false: it counts as delivered, but its
  // watchers do not run.
  if (!err && sent) RunWatchers(snapshot.PluginID, awaitingFirst);
  if (err) return base::Fail(err);
  return base::Ok();
}

std::pair<bool, base::Error> ConfigPush::Send(const base::Context& ctx, const Snapshot& snapshot) const {
  auto client = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
      sups_->Clients().Get(snapshot.Endpoint), transport::GetBaseURL(snapshot.Endpoint),
      {connect::WithInterceptors({transport::AuthInterceptor(snapshot.Endpoint.Token)})});
  ::quorl::v1::ConfigureRequest request;
  request.set_plugin_id(snapshot.PluginID);
  request.set_configuration_json(snapshot.ConfigJSON);
  for (const auto& [key, value] : snapshot.Values) (*request.mutable_values())[key] = value;
  auto [call, cancel] = base::WithTimeout(ctx, kConfigureTimeLimit);
  auto answer = client->Configure(call, connect::Request<::quorl::v1::ConfigureRequest>(std::move(request)));
  cancel();
  if (answer) return {true, {}};
  const connect::Code code = connect::CodeOf(answer.error());
  // A plugin without the call takes no configuration.
  if (code == connect::Code::kUnimplemented) return {false, {}};
  std::string text;
  if (code == connect::Code::kDeadlineExceeded) {
    text = "timed out";
  } else if (const auto* rpc = base::As<connect::ConnectError>(answer.error())) {
    text = rpc->message().empty() ? std::string(connect::CodeName(code)) : rpc->message();
  } else {
    text = answer.error().Message();
    if (text.empty()) text = connect::CodeName(code);
  }
  // Every failure that gets here becomes a RefusedError, which Deliver and ConfigureActivated look
  // for by type.
  return {false, base::MakeError<RefusedError>(snapshot.PluginID, std::move(text))};
}

void ConfigPush::RecordConfigureAnswer(const std::string& pluginID, const RefusedError* refusal) {
  if (health_ == nullptr) return;
  if (refusal == nullptr) {
    health_->Remove(pluginID, "configure");
    return;
  }
  std::string text = refusal->Text;
  std::string detail;
  // A text of 121 characters becomes 119 and the ellipsis, with the full text as detail; one of
  // 120 stays whole and has no detail. The detail is cut first, while text still holds the whole
  // refusal.
  if (base::RuneCount(text) > kMaxNoticeText) {
    detail = std::string(PrefixRunes(text, kMaxNoticeDetail));
    text = std::string(PrefixRunes(text, kMaxNoticeText - 1)) + "\xe2\x80\xa6";
  }
  health_->Set(HealthItem{pluginID, "configure", Severity::kError, std::move(text), std::move(detail),
                            HealthAction{"app:settings.open", {{"plugin", pluginID}}, ""}});
}

base::Result<void> ConfigPush::Refresh(const base::Context& ctx, const std::vector<std::string>& forced) {
  {
    // Done before waiting for the slot, so the forced plugins stay due even if the caller gives up
    // in Lock.
    std::unique_lock lock(ledgerMu_);
    for (const auto& id : forced) {
      delivered_.erase(id);
      rejected_.erase(id);
    }
  }
  if (auto locked = Lock(ctx); !locked) return locked;
  const std::set<std::string> forcedSet(forced.begin(), forced.end());
  std::vector<std::string> ids;
  for (const auto& id : set_->ListIDs()) {
    if (!IsAwaitingFirstConfigure(id)) ids.push_back(id);
  }
  // One entry per plugin, sized before the threads start, so each thread writes its own without a
  // lock.
  std::vector<base::Error> results(ids.size());
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The slot is held once for the whole round. The threads call Deliver directly, since
    // NotifyPluginConfig would wait for the slot that this call holds.
    tasks.emplace_back([&, i] {
      const std::string& id = ids[i];
      auto snapshot = GetSnapshot(id);
      if (!snapshot) {
        results[i] = snapshot.error();
      } else if (*snapshot) {
        if (IsDue(id)) {
          if (auto delivered = Deliver(ctx, **snapshot); !delivered) results[i] = delivered.error();
        }
      } else if (forcedSet.contains(id)) {
        Run(id, GetPluginConfigRevision(id));
      }
    });
  }
  for (auto& task : tasks) task.join();
  Unlock();
  std::vector<base::Error> errors;
  for (auto& err : results) {
    if (err) errors.push_back(std::move(err));
  }
  if (auto joined = base::Join(std::move(errors))) return base::Fail(joined);
  return base::Ok();
}

std::function<void()> ConfigPush::WatchPluginConfig(const std::string& pluginID, std::function<void()> callback) {
  uint64_t number;
  {
    std::unique_lock lock(watchersMu_);
    number = next_++;
    // Whether the plugin is enabled is asked when the callback runs, not when it is registered.
    watchers_[pluginID][number] = [this, pluginID, callback = std::move(callback)] {
      if (set_->IsPluginEnabled(pluginID)) callback();
    };
  }
  // Stops later runs; a callback that Run has already copied may still be called.
  return [this, pluginID, number] {
    std::unique_lock lock(watchersMu_);
    if (auto it = watchers_.find(pluginID); it != watchers_.end()) it->second.erase(number);
  };
}

void ConfigPush::Run(const std::string& pluginID, const std::string& revision) {
  // Copied under the lock and started after it, so a callback may itself register or stop a
  // watcher.
  std::vector<std::function<void()>> callbacks;
  {
    std::unique_lock lock(watchersMu_);
    notified_[pluginID] = revision;
    if (auto it = watchers_.find(pluginID); it != watchers_.end()) {
      for (const auto& [number, callback] : it->second) callbacks.push_back(callback);
    }
  }
  for (auto& callback : callbacks) {
    (void)callbacks_.Go([callback = std::move(callback)](const base::Context&) { callback(); });
  }
}

void ConfigPush::RunWatchers(const std::string& pluginID, bool awaitingFirst) {
  const std::string revision = GetPluginConfigRevision(pluginID);
  // A restart with the revision last announced changes nothing for watchers, so they are left
  // alone. Outside a first configure they run even if the revision is the same.
  if (awaitingFirst) {
    std::shared_lock lock(watchersMu_);
    auto it = notified_.find(pluginID);
    if (it != notified_.end() && it->second == revision) return;
  }
  Run(pluginID, revision);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::delivery
