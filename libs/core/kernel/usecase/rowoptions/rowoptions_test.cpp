#include "core/kernel/usecase/rowoptions/rowoptions.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"

namespace quorl::core::kernel::usecase::rowoptions {
namespace {

namespace pt = port::provider::testing;

using base::testing::Eventually;

const base::Context kCtx = base::Context::Background();

// Plays both the cache file and the configuration revision. The revision is constant, so in these
// tests a kept list goes out of date only through the connection's revision. The mutex is needed
// because background refreshes read and write while the test looks on.
class MemoryFiles final : public ListFiles, public ConfigRevisions {
 public:
  std::optional<std::vector<dc::OptionList>> ReadOptionLists(const std::string& plugin_id) override {
    std::lock_guard lock(mu);
    const auto it = files.find(plugin_id);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  void WriteOptionLists(const std::string& plugin_id, const std::vector<dc::OptionList>& lists) override {
    std::lock_guard lock(mu);
    files[plugin_id] = lists;
  }
  std::string GetPluginConfigRevision(const std::string&) override { return "cfg"; }
  std::vector<dc::OptionList> Kept(const std::string& plugin) {
    std::lock_guard lock(mu);
    // A plugin that has no file yet gets an empty entry here, so callers can test for "nothing
    // kept" without a separate missing case.
    return files[plugin];
  }
  std::mutex mu;
  std::map<std::string, std::vector<dc::OptionList>> files;
};

// One object is the plugin, the source that starts it and the source of running plugins, so a
// single set of counters shows which way a question came in. The plain members answer, fail and
// broken must be set before the first call; hold is atomic because tests change it while a call is
// running.
class Provider final : public port::provider::Provider,
                       public port::provider::ProviderSource,
                       public port::provider::RunningProviders {
 public:
  base::Result<std::string> Call(const base::Context&, const std::string&, const mc::ProviderCall&, std::string_view,
                                 const mc::Send&) override {
    return std::string();
  }
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context& ctx, const std::string& operation,
                                              const mc::ProviderCall& call, const mc::OptionsQuery& query) override {
    // The count goes up before the call is recorded and before the hold, so a test can wait for it
    // to know that a question is under way. The recorded vectors are read without the lock, which
    // is sound only once the calls have returned.
    ++asked;
    {
      std::lock_guard lock(mu);
      calls.push_back(call);
      queries.push_back(query);
      operations.push_back(operation);
    }
    // Keeps the question open until the test clears hold or the context ends; in the latter case
    // the context's own error is returned, as a cooperative plugin would do.
    while (hold) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fail) return base::Fail(fail);
    return answer;
  }
  base::Result<port::provider::Lease> OpenProvider(const base::Context&, const std::string&) override {
    ++opened;
    if (broken) return base::Fail(base::NewError("did not start"));
    // The deleter does nothing because the harness owns this object; a normal one would destroy a
    // member of Harness when the lease goes.
    return port::provider::Lease{std::shared_ptr<port::provider::Provider>(this, [](auto*) {}), {}};
  }
  std::optional<port::provider::Lease> OpenRunningProvider(const base::Context&, const std::string&) override {
    ++running_opened;
    return port::provider::Lease{std::shared_ptr<port::provider::Provider>(this, [](auto*) {}), {}};
  }

  std::mutex mu;
  std::vector<mc::ProviderCall> calls;
  std::vector<mc::OptionsQuery> queries;
  std::vector<std::string> operations;
  mc::ListedOptions answer{{{"gpt", "GPT", ""}, {"llama", "", "local"}}, false};
  base::Error fail;
  std::atomic<bool> hold{false};
  bool broken = false;
  std::atomic<int> asked{0};
  std::atomic<int> opened{0};
  std::atomic<int> running_opened{0};
};

// The order of the row fields matters: region comes before model and effort after it, so region is
// part of a question about model while effort is not. Only model and effort name an operation that
// lists options.
dc::Resolved Connection(int64_t revision = 3) {
  dc::Resolved r;
  r.ID = "c00000001";
  r.Name = "Work";
  r.Revision = revision;
  r.PluginID = "openai";
  r.PluginVersion = "1.0";
  r.Declaration.ID = "api";
  r.Declaration.Operations = {"chat", "embed"};
  r.Fields = {{"baseUrl", "https://x"}};
  dc::ConnectionField region;
  region.Key = "region";
  dc::ConnectionField model;
  model.Key = "model";
  model.OptionsFrom = "models.list";
  dc::ConnectionField effort;
  effort.Key = "effort";
  effort.OptionsFrom = "efforts.list";
  dc::ConnectionField plain;
  plain.Key = "plain";
  r.Declaration.RowFields = {region, model, effort, plain};
  return r;
}

// The options member is declared last and so destroyed first. Its destructor waits for background
// refreshes, which still use the provider, lists and fakes declared above it.
struct Harness {
  Harness() {
    options = std::make_unique<RowOptions>(OptionsDeps{
        .resolve = &resolver,
        .read_secrets = &secrets,
        .source = &provider,
        .running = &provider,
        .lists = &lists,
        .grants = &grants,
    });
  }
  base::Result<Options> List(Strings row = {}, std::vector<std::string> ops = {"chat"}, std::string field = "model") {
    return options->ListOptions(kCtx, "c00000001", field, row, ops);
  }
  void SetRevision(int64_t revision) {
    std::lock_guard lock(mu);
    resolved.Revision = revision;
  }

  // Guards resolved, which a background refresh reads through the resolver while the test may be
  // changing the revision.
  std::mutex mu;
  dc::Resolved resolved = Connection();
  bool missing_key = false;
  MemoryFiles files;
  Lists lists{&files, &files};
  Provider provider;
  pt::FakeResolver resolver{[this](const std::string& id) -> base::Result<dc::Resolved> {
    std::lock_guard lock(mu);
    if (id != resolved.ID) return base::Fail(base::Errorf("%w: %s", dc::ErrNoSuchConnection(), id));
    return resolved;
  }};
  pt::FakeSecrets secrets{[this](const base::Context&, const dc::Resolved&) -> base::Result<Strings> {
    if (missing_key) return base::Fail(base::Errorf("%w: apiKey", dc::ErrMissingSecret()));
    return Strings{{"apiKey", "sk"}};
  }};
  pt::FakeGrants grants{GrantRevision{"", true}};
  std::unique_ptr<RowOptions> options;
};

TEST(RowOptionsTest, OnlyRowFieldsWithAnOptionListHaveOptions) {
  Harness h;
  // The first two are row fields without an option operation, and the last is no row field at all;
  // the three get the same error.
  for (const char* field : {"plain", "region", "nope"}) {
    const auto got = h.List({}, {"chat"}, field);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), dc::ErrNoFieldOptions()));
    EXPECT_EQ(got.error().Message(), std::string("the type lists no options for the field: ") + field);
  }
  // The field is checked before the plugin is opened, so a bad question never starts it.
  EXPECT_EQ(h.provider.opened, 0);
}

// Follows one growing cache through a series of questions. The number of provider calls goes 1, 2,
// 4, 5, 6, and each step shows whether a change made a new question, a forced one or a new
// version.
TEST(RowOptionsTest, AnswersAreKeptPerQuestionAndVersion) {
  Harness h;
  const auto first = h.List({{"region", "eu"}});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].Group, "local");
  ASSERT_EQ(h.provider.calls.size(), 1u);
  EXPECT_EQ(h.provider.calls[0].Options, (Strings{{"region", "eu"}}));
  EXPECT_EQ(h.provider.calls[0].Secrets, (Strings{{"apiKey", "sk"}}));
  EXPECT_EQ(h.provider.operations[0], "models.list");
  EXPECT_FALSE(h.provider.queries[0].IsFresh);

  // The field's own option and later fields do not change the question.
  EXPECT_TRUE(h.List({{"region", "eu"}, {"model", "x"}, {"effort", "high"}}));
  EXPECT_EQ(h.provider.asked, 1);
  // An earlier field does; so do the operations, in order.
  EXPECT_TRUE(h.List({{"region", "us"}}));
  EXPECT_EQ(h.provider.asked, 2);
  EXPECT_TRUE(h.List({{"region", "eu"}}, {"chat", "embed"}));
  EXPECT_TRUE(h.List({{"region", "eu"}}, {"embed", "chat"}));
  EXPECT_EQ(h.provider.asked, 4);
  // The four kept lists are eu with chat, us with chat, eu with chat then embed, and eu with embed
  // then chat.
  EXPECT_EQ(h.files.Kept("openai").size(), 4u);

  // The settings page always asks afresh.
  EXPECT_TRUE(h.options->RefreshOptions(kCtx, "c00000001", "model", {{"region", "eu"}}, {"chat"}));
  EXPECT_EQ(h.provider.asked, 5);
  EXPECT_TRUE(h.provider.queries.back().IsFresh);

  // A new revision asks again and drops every list of the older one.
  h.SetRevision(4);
  EXPECT_TRUE(h.List({{"region", "eu"}}));
  EXPECT_EQ(h.provider.asked, 6);
  const auto kept = h.files.Kept("openai");
  // Four lists of revision 3 were kept, and storing the one answer of revision 4 removed them all,
  // including those for questions that were not asked again.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Revision, 4);
}

// The first answer has no options and the second has one option but is marked incomplete. Both
// still reach the caller; the second question goes to the provider again because nothing was
// stored.
TEST(RowOptionsTest, EmptyOrPartialAnswersAreNotKept) {
  for (const mc::ListedOptions& answer : {mc::ListedOptions{{}, false}, mc::ListedOptions{{{"a", "", ""}}, true}}) {
    Harness h;
    h.provider.answer = answer;
    EXPECT_EQ(h.List().value().size(), answer.Options.size());
    EXPECT_TRUE(h.List());
    EXPECT_EQ(h.provider.asked, 2);
    EXPECT_TRUE(h.files.Kept("openai").empty());
  }
}

// Uses Lists directly to fix the order of arrival: revision 4 is stored first, then revision 3 for
// the same question, as when a slow answer comes in after the connection has changed.
TEST(RowOptionsTest, ALateAnswerOfAnOlderRevisionIsNotKept) {
  MemoryFiles files;
  Lists lists(&files, &files);
  dc::OptionList newer;
  newer.ConnectionID = "c1";
  newer.Field = "model";
  newer.Revision = 4;
  newer.Options = {{"new", "", ""}};
  lists.Put("p", newer);
  dc::OptionList older = newer;
  older.Revision = 3;
  older.Options = {{"old", "", ""}};
  lists.Put("p", older);
  ASSERT_EQ(files.Kept("p").size(), 1u);
  EXPECT_EQ(files.Kept("p")[0].Revision, 4);
  // The question is the same but the kept list has revision 4, so asking for revision 3 finds
  // nothing rather than the newer options.
  EXPECT_FALSE(lists.Get("p", older));
  EXPECT_EQ(lists.Get("p", newer).value()[0].Value, "new");
  lists.Drop("p", "c1");
  EXPECT_TRUE(files.Kept("p").empty());
}

// Each case breaks a different step: reading the secrets, opening the plugin, or the answer
// itself, once with a TryNextError and once with a StopError. The text differs by reason, yet
// every case must still match ErrProviderUnavailable.
TEST(RowOptionsTest, FailuresNameTheReason) {
  const struct {
    std::function<void(Harness&)> setup;
    std::string error;
  } cases[] = {
      {[](Harness& h) { h.missing_key = true; }, "the provider of the connection is unavailable: key missing"},
      {[](Harness& h) { h.provider.broken = true; }, "the provider of the connection is unavailable: unavailable"},
      {[](Harness& h) { h.provider.fail = base::MakeError<dc::TryNextError>(dc::FailureReason::kKeyRejected); },
       "the provider of the connection is unavailable: key rejected"},
      {[](Harness& h) { h.provider.fail = base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest); },
       "the provider of the connection is unavailable: invalid request"},
  };
  for (const auto& c : cases) {
    Harness h;
    c.setup(h);
    const auto got = h.List();
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_TRUE(base::Is(got.error(), dc::ErrProviderUnavailable()));
  }
  Harness h;
  auto [ctx, cancel] = base::WithCancel(kCtx);
  h.provider.hold = true;
  std::thread asker([&, c = ctx] {
    EXPECT_EQ(h.options->ListOptions(c, "c00000001", "model", {}, {"chat"}).error(), base::ErrCanceled());
  });
  // Waiting for the count makes sure the cancel lands inside the provider call. The caller must
  // then get the plain cancel error, not one wrapped as an unavailable provider.
  ASSERT_TRUE(Eventually([&] { return h.provider.asked == 1; }));
  cancel();
  asker.join();
}

// The first List stores an answer, since a refresh renews only questions already kept. The new
// revision then makes that list outdated before the refresh starts.
TEST(RowOptionsTest, RefreshesFromTheRunningPluginOneAtATime) {
  Harness h;
  ASSERT_TRUE(h.List());
  h.provider.hold = true;
  h.SetRevision(4);
  h.options->RefreshRunning("c00000001");
  ASSERT_TRUE(Eventually([&] { return h.provider.asked == 2; }));
  h.options->RefreshRunning("c00000001");
  h.options->RefreshRunning("c00000001");
  // The held refresh is still under way, so the two further requests are turned away before they
  // open the plugin.
  EXPECT_EQ(h.provider.running_opened, 1);
  h.provider.hold = false;
  h.options->WaitIdle();
  // A refresh from the running plugin may use the plugin's own cache, unlike the one from
  // RefreshConnection further down.
  EXPECT_FALSE(h.provider.queries.back().IsFresh);
  const auto kept = h.files.Kept("openai");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Revision, 4);
  // Once done, the next call may refresh again; updates refresh afresh.
  h.options->RefreshRunning("c00000001");
  h.options->WaitIdle();
  EXPECT_EQ(h.provider.running_opened, 2);
  h.options->RefreshConnection("c00000001");
  h.options->WaitIdle();
  EXPECT_TRUE(h.provider.queries.back().IsFresh);
}

TEST(RowsTest, OffersTheRowsOfConnectionsThatServe) {
  Harness h;
  std::vector<dc::Row> rows = {{"c00000001", {{"model", "gpt"}}, false}, {"cgone0000", {}, false}};
  // Gives three outcomes: a working connection, an unreadable one, and no such connection for any
  // other id. Rows must skip the last kind but report the unreadable one.
  const pt::FakeResolver resolve([&](const std::string& id) -> base::Result<dc::Resolved> {
    if (id == "c00000001") return h.resolved;
    if (id == "cbroken00") return base::Fail(base::NewError("quorl.json is unreadable"));
    return base::Fail(dc::ErrNoSuchConnection());
  });
  // Returns the same rows for every plugin and operation and holds them by reference, so the row
  // added at the end of the test is seen by the next listing.
  const pt::FakeRows lists([&](const std::string&, const std::string&) { return base::Result<std::vector<dc::Row>>(rows); });
  Rows offered(resolve, lists, h.options.get());
  const auto listed = offered.ListRows("app", "chat").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ConnectionName, "Work");
  EXPECT_EQ(listed[0].Options, (Strings{{"model", "gpt"}}));
  ASSERT_EQ(listed[0].Fields.size(), 4u);
  EXPECT_EQ(listed[0].Fields[1], (mc::RowField{"model", "", "models.list", false}));
  // The row is still there, but its connection declares only chat and embed, so it is not offered
  // for rerank.
  EXPECT_TRUE(offered.ListRows("app", "rerank").value().empty());

  EXPECT_TRUE(offered.ListRowOptions(kCtx, "app", "chat", "c00000001", "model", {}));
  EXPECT_EQ(h.provider.operations.back(), "models.list");
  EXPECT_EQ(h.provider.queries.back().Operations, std::vector<std::string>{"chat"});
  const auto elsewhere = offered.ListRowOptions(kCtx, "app", "chat", "c00000009", "model", {});
  EXPECT_TRUE(base::Is(elsewhere.error(), dc::ErrNoSuchConnection()));

  // A connection that fails to resolve for another reason than being gone fails the whole listing,
  // even though the first row is still good.
  rows.push_back({"cbroken00", {}, false});
  EXPECT_EQ(offered.ListRows("app", "chat").error().Message(), "quorl.json is unreadable");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::rowoptions
