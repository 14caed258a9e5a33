/*
 * Runs the events role against real plugin processes, with the bus on a fake clock. Most tests
 * install copies of a test plugin under chosen activation events, emit, move the clock with
 * Settle, and compare the log the plugins wrote with the expected lines. Others leave the clock
 * alone and call TakeFileTypes, ListActivatedBy or TriggerEvent directly, which shows one step
 * without a dispatch interfering. A missing supervisor serves as proof that a plugin was never
 * even considered for starting.
 */
#include "core/kernel/internal/adapter/plugin/events/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::events {
namespace {

using namespace std::chrono_literals;
using base::Context;
using base::testing::Eventually;
using domain::plugin::Holder;
using lifecycle::Discovered;
using lifecycle::testing::PluginHost;
using shared::note::domain::ContentType;
using shared::note::domain::NoteType;

FileType Type(std::string content, std::string note = "") {
  return {ContentType(std::move(content)), NoteType(std::move(note))};
}

class EventsTest : public ::testing::Test {
 protected:
  EventsTest() {
    log_ = host_.root + "/events.log";
    // The plugin processes write to this path and Delivered reads it back, so the variable must be
    // set before any of them starts.
    host_.Set("QUORL_TEST_EVENTS", log_);
  }

  // A copy of the test plugin that these activation events start.
  void Install(const std::string& id, std::vector<std::string> activationEvents) {
    host_.InstallActivatedBy(id, std::move(activationEvents));
    ids_.insert(id);
  }

  // Keeps what EventsRoles asks of the list: id order, which the std::set gives, and nothing in
  // safe mode. A plugin without an entry in host_.enabled counts as enabled; only an explicit
  // false leaves it out.
  std::vector<Discovered> ListEnabled() {
    std::vector<Discovered> plugins;
    if (host_.mode.IsSafeMode()) return plugins;
    for (const std::string& id : ids_) {
      std::lock_guard lock(host_.enabledMu);
      if (auto it = host_.enabled.find(id); it != host_.enabled.end() && !it->second) continue;
      plugins.push_back(*host_.set.GetKnownPlugin(id));
    }
    return plugins;
  }

  // The role on the fake clock, delivering through activator.
  std::unique_ptr<Events> Make(bridge::Activator* activator = nullptr) {
    EventsRoles roles;
    roles.listEnabled = [this] { return ListEnabled(); };
    roles.mode = &host_.mode;
    roles.activation = activator != nullptr ? activator : host_.activation.get();
    adapterlib::eventbus::Options bus;
    // Time stands still until a test advances it, so emissions made in between fall into one burst
    // however slow the machine is.
    bus.clock = &host_.clock;
    bus.errors = &host_.sink;
    return std::make_unique<Events>(std::move(roles), std::move(bus));
  }

  // Moves the fake clock until the bus has dispatched what fell due.
  void Settle(Events& events, std::chrono::milliseconds d = 60ms) {
    // Advancing only makes events due; the bus dispatches them on its own threads, so the wait
    // that follows runs on real time. The 30 seconds are a limit for loaded machines, not a delay.
    host_.clock.Advance(d);
    ASSERT_TRUE(Eventually([&] { return events.GetEventBus()->IsSettled(); }, 30s));
  }

  // "<plugin id> <event>" per delivery, sorted.
  std::vector<std::string> Delivered() {
    std::vector<std::string> lines = lifecycle::testing::LogLines(log_);
    // Sorted so that expectations do not depend on the order in which separate processes wrote
    // their lines.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  PluginHost host_;
  std::string log_;
  std::set<std::string> ids_;
};

TEST_F(EventsTest, OneBurstOfFileChangesReachesEachActivatedPluginOnce) {
  Install("org.t.all", {"onFilesChanged"});
  Install("org.t.images", {"onFilesChanged:image/*"});       // types of the first emission
  Install("org.t.decks", {"onFilesChanged:note:deck"});      // of the second
  Install("org.t.pdf", {"onFilesChanged:application/pdf"});  // of the third
  Install("org.t.audio", {"onFilesChanged:audio/*"});        // of none
  Install("org.t.index", {"onIndexChanged"});
  auto events = Make();
  // The three emissions are 20ms apart on the fake clock and form one burst. Its merged set holds
  // the PDF, the PNG, the deck and the note, so each mask below is judged against all of them and
  // not just against the last emission.
  events->EmitFilesChanged("v1", {Type("text/markdown", "note"), Type("image/png")});
  host_.clock.Advance(20ms);
  events->EmitFilesChanged("v1", {Type("text/markdown", "deck"), Type("text/markdown", "note")});
  host_.clock.Advance(20ms);
  events->EmitFilesChanged("v1", {Type("application/pdf"), Type("image/png")});
  ASSERT_NO_FATAL_FAILURE(Settle(*events));
  // One line per plugin although three emissions were made. The audio mask matches nothing in the
  // set, and the index plugin listens for another event.
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"org.t.all onFilesChanged:v1", "org.t.decks onFilesChanged:v1",
                                                   "org.t.images onFilesChanged:v1", "org.t.pdf onFilesChanged:v1"}));
  EXPECT_TRUE(host_.Reports().empty());
  // Delivered and let go: each process is up with no holder.
  for (const char* id : {"org.t.all", "org.t.decks", "org.t.images", "org.t.pdf"}) {
    auto usage = host_.sups->Get(id)->GetUsage();
    ASSERT_TRUE(usage.has_value()) << id;
    EXPECT_TRUE(usage->Holders.empty()) << id;
  }
  // Activation registers a supervisor while preparing a plugin, so a null here shows that the mask
  // ruled the plugin out before activation was asked.
  EXPECT_EQ(host_.sups->Get("org.t.audio"), nullptr);
}

TEST_F(EventsTest, TheFileTypesOfABurstAreMergedSortedWithoutDuplicates) {
  auto events = Make();
  // The clock is never advanced in this test, so no dispatch can take the types before the
  // assertions do.
  events->EmitFilesChanged("v1", {Type("text/markdown", "note"), Type("image/png")});
  events->EmitFilesChanged("v1", {Type("text/markdown", "deck"), Type("text/markdown", "note")});
  events->EmitFilesChanged("v1", {Type("application/pdf"), Type("image/png")});
  events->EmitFilesChanged("v2", {});
  // Six types were announced and two of them twice, the PNG and the markdown note, which leaves
  // four. Content type decides the order first; the two markdown entries tie on it, so their note
  // types put deck before note.
  EXPECT_EQ(events->TakeFileTypes("onFilesChanged:v1"),
            (std::vector<FileType>{Type("application/pdf"), Type("image/png"), Type("text/markdown", "deck"),
                                   Type("text/markdown", "note")}));
  EXPECT_EQ(events->TakeFileTypes("onFilesChanged:v1"), std::nullopt);  // taken
  // An emission without types still counts as one.
  EXPECT_EQ(events->TakeFileTypes("onFilesChanged:v2"), std::vector<FileType>{});
}

TEST_F(EventsTest, AFilesChangedEventWhoseTypesWereTakenActivatesNoPlugin) {
  Install("org.t.all", {"onFilesChanged"});
  auto events = Make();
  events->EmitFilesChanged("v1", {Type("text/markdown", "note")});
  // Stands in for an earlier dispatch that has already taken the types of this burst.
  ASSERT_TRUE(events->TakeFileTypes("onFilesChanged:v1").has_value());
  EXPECT_TRUE(events->ListActivatedBy("onFilesChanged:v1").empty());
  // A bare name, without a vault, is not such an event.
  EXPECT_EQ(events->ListActivatedBy("onFilesChanged"), std::vector<std::string>{"org.t.all"});
}

TEST_F(EventsTest, ActivationEventsChooseThePlugins) {
  Install("org.t.all", {"onFilesChanged"});
  Install("org.t.images", {"onFilesChanged:image/*"});
  Install("org.t.index", {"onIndexChanged"});
  Install("org.t.both", {"onIndexChanged", "onFilesChanged:text/markdown"});
  // Would match both kinds of event, so its absence from every expected list is due to being
  // disabled.
  Install("org.t.off", {"onIndexChanged", "onFilesChanged"});
  Install("org.t.none", {});
  {
    std::lock_guard lock(host_.enabledMu);
    host_.enabled["org.t.off"] = false;
  }
  auto events = Make();
  struct Case {
    std::string event;
    std::vector<FileType> types;  // emitted first when not empty
    std::vector<std::string> want;
  };
  // The last two cases match no plugin: one is an unrelated name, the other lacks the colon, which
  // shows that sharing the leading letters with onIndexChanged is not enough.
  const std::vector<Case> cases = {
      {"onIndexChanged:v1", {}, {"org.t.both", "org.t.index"}},
      // Markdown notes changed: the image mask does not take them.
      {"onFilesChanged:v1", {Type("text/markdown", "note")}, {"org.t.all", "org.t.both"}},
      {"onFilesChanged:v1", {Type("image/jpeg")}, {"org.t.all", "org.t.images"}},
      {"onTypingA", {}, {}},
      {"onIndexChangedv1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Cutting the prefix off gives the vault id, here v1, so the emission stores its types under
    // exactly the event asked for next. ListActivatedBy takes them again, which keeps the markdown
    // types of one case out of the image case after it.
    if (!c.types.empty()) events->EmitFilesChanged(c.event.substr(kFilesChangedPrefix.size()), c.types);
    EXPECT_EQ(events->ListActivatedBy(c.event), c.want);
  }
}

TEST_F(EventsTest, AnImageMaskPluginIsNotStartedByMarkdownChanges) {
  Install("org.t.all", {"onFilesChanged"});
  Install("org.t.images", {"onFilesChanged:image/*"});
  auto events = Make();
  events->EmitFilesChanged("v1", {Type("text/markdown", "note")});
  ASSERT_NO_FATAL_FAILURE(Settle(*events));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"org.t.all onFilesChanged:v1"});
  EXPECT_EQ(host_.sups->Get("org.t.images"), nullptr);  // never started
}

// Records what activation is asked, then asks the real one.
class RecordingActivator final : public bridge::Activator {
 public:
  explicit RecordingActivator(bridge::Activator* next) : next_(next) {}
  base::Result<domain::plugin::Endpoint> EnsureActive(const Context& ctx, const std::string& id,
                                                      const Holder& holder) override {
    // Held during the forwarded call as well, so recorded calls run one at a time. The next
    // activator must not call back into this object, since the mutex is not recursive.
    std::lock_guard lock(mu);
    calls.push_back({id, holder, lifecycle::IsWithoutProvisioning(ctx)});
    return next_->EnsureActive(ctx, id, holder);
  }
  base::Result<domain::plugin::Endpoint> EnsureActiveForQuestion(const Context& ctx, const std::string& id,
                                                                 const Holder& holder) override {
    return next_->EnsureActiveForQuestion(ctx, id, holder);
  }
  void Release(const std::string& id, std::string_view token, const Holder& holder) override {
    std::lock_guard lock(mu);
    // The flag is a filler here: a release gets no context to read it from.
    releases.push_back({id, holder, false});
    next_->Release(id, token, holder);
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const Holder& holder) override {
    next_->ReleaseQuestion(id, token, holder);
  }
  transport::ClientSource* Clients() override { return next_->Clients(); }

  struct Call {
    std::string id;
    Holder holder;
    // Meaningful for entries in calls only.
    bool withoutProvisioning;
  };
  // Guards both lists while the bus's threads fill them; the test reads them unlocked, after
  // Settle.
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<Call> releases;

 private:
  // Not owned, so it has to outlive the recorder.
  bridge::Activator* next_;
};

TEST_F(EventsTest, EventsHoldPluginsAsEventsAndProvisionNothing) {
  Install("org.t.p", {"onFilesChanged"});
  // A dependency whose check always fails: an event start never makes it.
  host_.RequireModel("org.t.p");
  std::atomic<int> checks = 0;
  auto activation = host_.NewActivationFailingChecks([&](const auto&) { ++checks; });
  // Declared before the role, as is the activation, so both are destroyed after it and a late
  // dispatch still finds them.
  RecordingActivator recorder(activation.get());

  auto events = Make(&recorder);
  events->EmitFilesChanged("v1", {Type("text/markdown", "note")});
  ASSERT_NO_FATAL_FAILURE(Settle(*events));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"org.t.p onFilesChanged:v1"});
  // The delivery succeeded although the required model is missing, and the check was not merely
  // ignored: it was never made.
  EXPECT_EQ(checks.load(), 0);
  // The last field is the purpose text that TriggerEvent passes to GetHolder. The release must
  // carry an equal holder, because the lease is looked up by it.
  const Holder want{"Events", "", "", "handle event onFilesChanged:v1"};
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].holder, want);
  EXPECT_TRUE(recorder.calls[0].withoutProvisioning);
  ASSERT_EQ(recorder.releases.size(), 1u);  // given back with the same holder
  EXPECT_EQ(recorder.releases[0].holder, want);
  auto usage = host_.sups->Get("org.t.p")->GetUsage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->StartedBy, want);
  EXPECT_TRUE(usage->Holders.empty());
  (void)host_.stopper->StopTargets(Context::Background(), host_.sups->TakeRunningTargets(), 10ms);
}

TEST_F(EventsTest, AFailingPluginIsSkippedAndTheOthersStillHearTheEvent) {
  Install("org.t.a-broken", {"onIndexChanged"});
  Install("org.t.b-slow", {"onIndexChanged"});
  Install("org.t.c-fine", {"onIndexChanged"});
  Discovered broken = *host_.set.GetKnownPlugin("org.t.a-broken");
  // The entrypoint does not exist, so starting this plugin fails. Its id sorts first, which puts
  // the failure ahead of the two plugins that must still be served.
  broken.Manifest.Backend.Entrypoint = "backend/missing";
  host_.set.Add(broken);
  // Answers long after the delivery's 3 seconds have passed (it ends with the
  // test), so however late a loaded machine runs the delivery's deadline,
  // the answer never beats it.
  host_.SetFor("org.t.b-slow", "QUORL_TEST_EVENT_DELAY_MS", "600000");
  auto events = Make();
  // TriggerEvent is called directly here, so the test names the caller itself.
  const auto ctx = domain::plugin::WithCaller(Context::Background(), {.Who = "Events"});
  auto outcome = events->TriggerEvent(ctx, "onIndexChanged:v1");
  // The slow plugin is listed although its delivery failed, since it was started; the broken one
  // never became active and is left out.
  EXPECT_EQ(outcome.Value, (std::vector<std::string>{"org.t.b-slow", "org.t.c-fine"}));
  ASSERT_TRUE(outcome.Err);
  const std::string text = outcome.Err.Message();
  EXPECT_TRUE(text.starts_with("activate plugin org.t.a-broken on onIndexChanged:v1: ")) << text;
  EXPECT_NE(text.find("\ndeliver onIndexChanged:v1 to plugin org.t.b-slow: "), std::string::npos) << text;
  // Joined errors are separated by a newline, so a single newline means exactly two failures and
  // none for the healthy plugin.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // Polled, because the line is written by another process.
  EXPECT_TRUE(Eventually([&] {
    auto got = Delivered();
    return std::find(got.begin(), got.end(), "org.t.c-fine onIndexChanged:v1") != got.end();
  }));
  // The slow plugin's lease was given back all the same.
  auto usage = host_.sups->Get("org.t.b-slow")->GetUsage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_TRUE(usage->Holders.empty());
}

TEST_F(EventsTest, ABusDispatchReportsFailuresToTheErrorSink) {
  Install("org.t.broken", {"onIndexChanged"});
  Discovered broken = *host_.set.GetKnownPlugin("org.t.broken");
  broken.Manifest.Backend.Entrypoint = "backend/missing";
  host_.set.Add(broken);
  auto events = Make();
  // Goes through the bus, unlike the test above, so the failure has no caller to return to and
  // must arrive at the sink set in Make.
  events->EmitEvent("onIndexChanged:v1");
  ASSERT_NO_FATAL_FAILURE(Settle(*events));
  auto reports = host_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("activate plugin org.t.broken on onIndexChanged:v1: ")) << reports[0];
}

TEST_F(EventsTest, SafeModePublishesNothingAndPendingDispatchesDeliverNothing) {
  Install("org.t.all", {"onFilesChanged", "onIndexChanged"});
  auto events = Make();
  events->EmitFilesChanged("v1", {Type("text/markdown", "note")});  // pending when safe mode begins
  host_.mode.SetSafe(true);
  events->EmitFilesChanged("v2", {Type("text/markdown", "note")});
  events->EmitEvent("onIndexChanged:v2");
  // EmitFilesChanged returns before it touches the map, so the dropped emission leaves no types
  // behind for a dispatch after safe mode.
  EXPECT_EQ(events->TakeFileTypes("onFilesChanged:v2"), std::nullopt);
  // Called as the bus would call it for the pending event. An empty outcome without an error means
  // that dropping an event is not a failure.
  auto outcome = events->TriggerEvent(Context::Background(), "onFilesChanged:v1");
  EXPECT_TRUE(outcome.Value.empty());
  EXPECT_FALSE(outcome.Err);
  // Closing flushes the pending v1 event through TriggerEvent once more, and the checks below
  // confirm that this reached no plugin.
  ASSERT_TRUE(events->CloseBus(Context::Background()));
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(host_.sups->Get("org.t.all"), nullptr);
  EXPECT_TRUE(host_.Reports().empty());
}

TEST_F(EventsTest, ClosingTheBusDeliversWhatIsPendingAndDropsLaterEmissions) {
  Install("org.t.all", {"onIndexChanged"});
  auto events = Make();
  events->EmitEvent("onIndexChanged:v1");
  // The clock has not moved, so the delivery checked next can only come from the close itself.
  ASSERT_TRUE(events->CloseBus(Context::Background()));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"org.t.all onIndexChanged:v1"});
  events->EmitEvent("onIndexChanged:v2");
  // Gives a wrongly accepted event the time to be dispatched; without it the count below would
  // prove nothing.
  ASSERT_NO_FATAL_FAILURE(Settle(*events));
  EXPECT_EQ(Delivered().size(), 1u);
  EXPECT_TRUE(events->CloseBus(Context::Background()));

  // Without a bus there is nothing to emit on or to close.
  EventsRoles roles;
  // The list and the activator stay unset, which is fine as long as there is no bus to trigger a
  // dispatch.
  roles.mode = &host_.mode;
  Events bare(std::move(roles));
  bare.EmitEvent("onIndexChanged:v1");
  bare.EmitFilesChanged("v1", {Type("text/markdown")});
  EXPECT_EQ(bare.GetEventBus(), nullptr);
  // Nothing is stored without a bus, since no dispatch would ever take it out again.
  EXPECT_EQ(bare.TakeFileTypes("onFilesChanged:v1"), std::nullopt);
  EXPECT_TRUE(bare.CloseBus(Context::Background()));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::events
