// Changes of the settings file as lists of changed settings, for everyone
// who listens: each window's settings stream and the plugin host.
//
// While anyone subscribes, the folder of the settings file is watched
// through the shared hub; the file events of one save are joined into one
// refresh 100 ms after the first of them, which rereads the flattened
// values, compares them with the last ones and queues the changed settings
// for every subscriber. Writes of the program itself refresh right after
// they are written. Queues are unbounded (settings change at the pace of the
// user) and pushing never waits, so a slow reader only lengthens its own
// queue; a reader that goes away must leave, which drops its queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/port/settings/settings.h"
#include "platform/watch/event_queue.h"

namespace quorl::core::kernel::internal::adapter::settingevents {

using domain::settings::Setting;
using domain::settings::Values;

// What an active period reads, and where its failures go.
class ValuesSource {
 public:
  virtual ~ValuesSource() = default;
  // The flattened values of the settings file as it is now.
  virtual base::Result<Values> ReadValues() = 0;
  // The baseline when the first read fails.
  virtual Values InitialValues() = 0;
  virtual void ReportError(const base::Error& err) = 0;
};

// What an active period reads and watches.
struct Source {
  // Lent for the whole period; null: no values, and failures go nowhere.
  ValuesSource* Reader = nullptr;
  adapterlib::watchhub::Hub* Hub = nullptr;
  std::string Path;  // the settings file
};

// One subscriber's lists of changed settings, in the order of the refreshes.
class Changes {
 public:
  Changes();
  // The oldest list, waiting while there is none; none once the subscriber
  // has left (what was pending is dropped). Fails with ctx.Err() when ctx
  // ends first.
  base::Result<std::optional<std::vector<Setting>>> Next(const base::Context& ctx);
  size_t Pending() const;
  bool IsClosed() const;

  // For the events: queues a list without waiting; closes the queue.
  void Push(std::vector<Setting> changed);
  // True the first time only.
  bool Close();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

struct Subscription {
  std::shared_ptr<Changes> changes;
  // Leaves once; later calls do nothing.
  std::function<void()> unsubscribe;
};
// A closed queue and an unsubscribe that does nothing.
Subscription ClosedSubscription();

// The bursts of one save are joined for this long after the first event.
inline constexpr std::chrono::milliseconds kJoinWindow{100};
// Room for hub events between two reads of the joiner.
inline constexpr size_t kWatchRoom = 64;

struct EventsOptions {
  base::Clock* clock = nullptr;  // the join window; null: the machine's clock
};

// One for the whole program.
class Events {
 public:
  explicit Events(EventsOptions options = {});
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  // Ends the active period, if any; subscriptions still held get nothing more.
  ~Events();

  // The first subscriber of an active period starts the watch and reads the
  // baseline with its source; later ones share both. Nothing is sent for the
  // values present when a subscriber joins. With until, the subscriber also
  // leaves when that context ends.
  Subscription Subscribe(Source source, const base::Context* until = nullptr);
  // Rereads with source and queues what changed; nothing while idle.
  // Failures go to the active source.
  void Refresh(ValuesSource& source);

  size_t Subscribers() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// The settings file as a feed reads it: where it lies, asked at each
// subscription, and its values.
class FeedSource : public ValuesSource {
 public:
  virtual base::Result<std::string> LocateFile() = 0;
};

// How the program hands a source to the events.
struct FeedOptions {
  Events* events = nullptr;  // null: closed subscriptions, refreshes do nothing
  // Outlives the feed and every period it starts; null: closed
  // subscriptions, refreshes do nothing.
  FeedSource* source = nullptr;
  adapterlib::watchhub::Hub* hub = nullptr;
};

class Feed final : public port::settings::ChangeSubscriber, public port::settings::SettingRefresher {
 public:
  explicit Feed(FeedOptions options) : o_(std::move(options)) {}

  // A path that cannot be located is reported and gives a closed queue.
  Subscription Subscribe() const;
  // Subscribe, as the settings use cases and the plugin host take it: each
  // call is a subscriber of its own.
  port::settings::ChangeSubscription SubscribeChanges() const override;
  // The same, leaving when ctx ends: a stream that ends keeps no queue.
  Subscription Subscribe(const base::Context& ctx) const;
  // Reads the values again and tells every subscriber of a change.
  void Refresh() override;

 private:
  Subscription SubscribeUntil(const base::Context* until) const;
  FeedOptions o_;
};

// Whether a hub event of the settings folder may be a save of the file
// named name: an event for that name, or a report of lost events.
bool IsSaveEvent(std::string_view name, const platform::watch::Event& event);

// The settings that differ between two snapshots, in byte order of their
// joined paths: a key gone from after reads "null".
std::vector<Setting> Diff(const Values& before, const Values& after);

}  // namespace quorl::core::kernel::internal::adapter::settingevents
