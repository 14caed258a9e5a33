/*
 * Carries settings to the plugin host, first as a hand-over at start and then as lists of changes.
 * ApplyToPlugins registers one subscription keyed by the configuration's address; its thread takes
 * lists off the queue and passes them to NotifyPlugins, which applies them and then rings
 * PluginChanges. The notifier and the objects it points to are borrowed by that thread, so they
 * must live until the subscription has been ended and its thread joined.
 */
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"

#include <algorithm>

#include "base/format.h"
#include "base/wait.h"

namespace quorl::core::kernel::internal::adapter::pluginnotify {
namespace {

namespace ds = domain::settings;

// Looks at the shape only: {"x.y", "enabled"} matches, a three-part path does not. Whether the
// first part is a plugin is checked later.
bool IsEnabledPath(const std::vector<std::string>& path) { return path.size() == 2 && path[1] == "enabled"; }

bool IsPerformancePath(const std::vector<std::string>& path) {
  return path == std::vector<std::string>{"app", "performance", "profile"};
}

}  // namespace

// ---- Wake

struct Wake::State {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false;
};

// Copies of a Wake share this state, which is how the copy kept by PluginChanges reaches the one a
// subscriber holds.
Wake::Wake() : s_(std::make_shared<State>()) {}

void Wake::Notify() const {
  {
    std::lock_guard lock(s_->mu);
    // A flag, not a count: two calls before a wait leave a single signal.
    s_->pending = true;
  }
  s_->cv.notify_all();
}

base::Result<void> Wake::Wait(const base::Context& ctx) const {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  // A wait that ends through its context returns before the flag is cleared, so it uses up no
  // signal.
  if (!base::WaitUntil(ctx, lock, s.cv, s_, [&s] { return s.pending; })) return base::Fail(ctx.Err());
  s.pending = false;
  return base::Ok();
}

bool Wake::Pending() const {
  std::lock_guard lock(s_->mu);
  return s_->pending;
}

// ---- PluginChanges

PluginChanges::Subscription PluginChanges::Subscribe() {
  std::lock_guard lock(mu_);
  // Numbers are not reused, so cancelling twice cannot remove a later subscriber. The cancel
  // function holds this object's address and must not be called after its end.
  const uint64_t number = next_++;
  Wake wake;
  subscribers_.emplace(number, wake);
  return {wake, [this, number] {
            std::lock_guard lock(mu_);
            subscribers_.erase(number);
          }};
}

base::Listening PluginChanges::Watch(std::function<void()> notify) {
  return base::Listen<int>(watchers_.Subscribe(base::Context::Background()),
                           [notify = std::move(notify)](int) { notify(); });
}

void PluginChanges::Signal() {
  {
    std::lock_guard lock(mu_);
    for (const auto& [number, wake] : subscribers_) wake.Notify();
  }
  // Outside the lock: a watcher may stop its watch.
  watchers_.Publish(0);
}

// ---- HostSubscriptions

std::shared_ptr<HostSubscriptions::Entry> HostSubscriptions::Start(const port::settings::ChangeSubscriber& subscriber,
                                                                    Handler handler) {
  auto entry = std::make_shared<Entry>();
  auto subscription = subscriber.SubscribeChanges();
  entry->unsubscribe = subscription.unsubscribe;
  entry->delivery = std::thread([changes = subscription.changes, handler = std::move(handler)] {
    for (;;) {
      auto next = changes->Next(base::Context::Background());
      // The loop ends when the queue fails or yields nothing; the joins below depend on
      // unsubscribe bringing that about.
      if (!next || !*next) return;
      handler(**next);
    }
  });
  return entry;
}

void HostSubscriptions::Subscribe(const void* key, const port::settings::ChangeSubscriber& subscriber,
                                  Handler handler) {
  if (!key) {
    auto entry = Start(subscriber, std::move(handler));
    std::lock_guard lock(mu_);
    unkeyed_.push_back(entry);
    return;
  }
  auto entry = std::make_shared<Entry>();
  // Locked before the entry can be found in the map, so an Unsubscribe that finds it waits until
  // both fields are filled in.
  std::unique_lock setting_up(entry->mu);
  {
    std::lock_guard lock(mu_);
    // A key already present returns here, before the subscriber is asked for anything.
    if (!hosts_.emplace(key, entry).second) return;
  }
  auto started = Start(subscriber, std::move(handler));
  entry->unsubscribe = std::move(started->unsubscribe);
  entry->delivery = std::move(started->delivery);
}

// Call it from outside the handler, because it joins the thread the handler runs on. A null key
// finds nothing, as those subscriptions are not in the map.
void HostSubscriptions::Unsubscribe(const void* key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto found = hosts_.find(key);
    if (found == hosts_.end()) return;
    entry = found->second;
    hosts_.erase(found);
  }
  std::lock_guard wait_for_setup(entry->mu);
  // Must come before the join, which would otherwise wait for a thread still blocked on its queue.
  if (entry->unsubscribe) entry->unsubscribe();
  if (entry->delivery.joinable()) entry->delivery.join();
}

HostSubscriptions::~HostSubscriptions() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mu_);
    // Entries are copied out so that the joins run without mu_ held.
    for (auto& [key, entry] : hosts_) entries.push_back(entry);
    for (auto& entry : unkeyed_) entries.push_back(entry);
    hosts_.clear();
    unkeyed_.clear();
  }
  for (auto& entry : entries) {
    std::lock_guard wait_for_setup(entry->mu);
    if (entry->unsubscribe) entry->unsubscribe();
    if (entry->delivery.joinable()) entry->delivery.join();
  }
}

// ---- NotifyPlugins

void NotifyPlugins::Execute(const std::vector<Setting>& changed) const {
  const base::Context ctx = base::Context::Background();
  // Two passes keep the given order within each group: enabled, k becomes k, enabled. The pointers
  // refer into the caller's list, which outlives this call.
  std::vector<const Setting*> ordered;
  for (const auto& setting : changed) {
    if (!IsEnabledPath(setting.Path)) ordered.push_back(&setting);
  }
  for (const auto& setting : changed) {
    if (IsEnabledPath(setting.Path)) ordered.push_back(&setting);
  }
  for (const Setting* setting : ordered) {
    if (!ds::IsPluginSetting(setting->Path)) continue;
    auto value = o_.codec->Decode(setting->JSON);
    // Text that does not decode is skipped without a report.
    if (!value) continue;
    std::optional<Value> given;
    // A JSON null is passed on as no value, meaning the key was removed.
    if (!value->is_null()) given = std::move(*value);
    if (auto applied = o_.apply->ApplyPluginSetting(ctx, setting->Path[0], setting->Path[1], given); !applied) {
      Report(base::Errorf("update plugin setting %s: %w", ds::DisplayPath(setting->Path), applied.error()));
    }
  }
  for (const auto& setting : changed) {
    if (!IsPerformancePath(setting.Path)) continue;
    auto value = o_.codec->Decode(setting.JSON);
    if (!value || !value->is_string()) {
      Report(base::Errorf("the performance profile is not a name: %s", setting.JSON));
      continue;
    }
    if (o_.config && o_.profiles) o_.config->SetPerformance(ctx, o_.profiles->ResolveProfile(value->get<std::string>()));
  }
  // Comes last, so whoever is woken finds the list already applied.
  if (o_.changes != nullptr) o_.changes->Signal();
}

// ---- ApplyToPlugins

void ApplyToPlugins::Execute(const std::optional<PluginValues>& stored, std::string_view profile, int threads,
                             int nice) const {
  o_.config->SetPerformance(base::Context::Background(), Performance{std::string(profile), threads, nice});
  if (stored) o_.config->SetSettings(*stored);
  o_.config->SetValueStore(this);
  if (o_.hosts && o_.subscriber) {
    // Executing again with the same configuration repeats the hand-over above but adds no second
    // subscription.
    o_.hosts->Subscribe(o_.config, *o_.subscriber, [notify = o_.notify](const std::vector<Setting>& changed) {
      if (notify) notify->Execute(changed);
    });
  }
}

base::Result<void> ApplyToPlugins::PersistValue(std::string_view plugin_id, std::string_view key,
                                                const Value& value) const {
  QUORL_ASSIGN_OR_RETURN(auto text, o_.codec->Encode(value));
  // The write function must be set, since calling an empty std::function throws.
  return o_.write({{{std::string(plugin_id), std::string(key)}, text}});
}

}  // namespace quorl::core::kernel::internal::adapter::pluginnotify
