/*
 * Exercises the rows of "connections" settings against a settings file in a fixture folder:
 * removing the rows that name a connection, reading the rows for an operation, listing uses and
 * refreshing plugins. RowsFixture holds the store, the repository and the fakes, and Make() lends
 * pointers to them, so the fixture must outlive the rows made from it. Removal is checked on the
 * file's text, while the rows a plugin shows come from the faked plugin list, which the tests
 * change between calls to steer the outcome.
 */
#include "core/kernel/adapter/settings/connection_rows.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/port/settings/testing/fakes.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using testing::SettingsFolder;

const base::Context kCtx = base::Context::Background();

// Fills in just the key, type and operations; the other fields of the declaration keep their
// defaults.
Declared Rows(std::string key, std::vector<std::string> operations) {
  Declared s;
  s.Key = std::move(key);
  s.Type = "connections";
  s.Operations = std::move(operations);
  return s;
}

// One detected id and one type that is still pending. An id under "org.x/other" is neither, which
// lets a test tell the three cases apart.
class FakeDetections : public Detections {
 public:
  std::vector<connection::Connection> ListDetected() override { return {{.ID = "org.x/ollama/llama"}}; }
  bool IsPending(std::string_view key) override { return key == "org.x/lmstudio"; }
};

struct RowsFixture {
  SettingsFolder folder;
  FakeDetections detections;
  port::settings::testing::ListedPlugins listed;
  port::settings::testing::RecordedRefresh push;
  // These references alias fields of the fakes, so a test that sets plugins changes what the rows
  // see through listed. Members are initialised in declaration order, so the fakes must stay above
  // them.
  std::vector<PluginInfo>& plugins = listed.plugins;
  std::vector<std::vector<std::string>>& refreshed = push.refreshed;
  std::vector<std::string>& reported = push.reported;
  base::Error& refresh_error = push.error;
  Store store = folder.MakeStore();
  ConnectionRepository repo{store, nullptr};
  // The second plugin declares two settings, so a removal has to visit more than one setting of
  // the same owner.
  std::map<std::string, std::vector<Declared>> declared = {
      {"org.a.one", {Rows("agents", {"llm.chat"})}},
      {"org.b.two", {Rows("first", {"llm.chat"}), Rows("second", {"llm.embed"})}},
  };

  ConnectionRows Make() {
    return ConnectionRows(ConnectionRowsSource{
        .Stored = &store,
        .Connections = &repo,
        .Detected = &detections,
        .Plugins = &listed,
        .Declared = folder.Declared(declared),
        .Refresh = &push,
    });
  }
};

TEST(ConnectionRowsTest, RemoveRowsWritesEverySettingInOneWriteTheApplicationsFirst) {
  RowsFixture f;
  // Besides plain rows, the text holds an element that is no object (5), a value that is no list
  // ("not rows") and an owner without a declaration.
  const std::string text =
      "{\n"
      "  \"app\": {\"search\": {\"reranking\": [{\"connection\": \"c0000000a\"}, {\"connection\": \"c0000000b\"}]}},\n"
      "  \"org.a.one\": {\"agents\": [{\"connection\": \"c0000000a\", \"model\": \"m\"}, 5]},\n"
      "  \"org.b.two\": {\"first\": [{\"connection\": \"c0000000a\"}], \"second\": \"not rows\"},\n"
      "  \"org.c.unknown\": {\"x\": [{\"connection\": \"c0000000a\"}]}\n"
      "}\n";
  f.folder.Write(text);
  ConnectionRows rows = f.Make();
  ASSERT_TRUE(rows.RemoveRows(kCtx, "c0000000a"));
  // Three settings lose a row here (one of the application, one of each declared plugin), yet the
  // version moves by one.
  EXPECT_EQ(f.folder.files().GetVersion(), 1u) << "one write";
  // A matching row goes with all its members, such as "model". The 5, the text value and the
  // undeclared owner stay, and a list that loses its last row remains as an empty list.
  EXPECT_EQ(f.folder.Read(),
            "{\n"
            "  \"app\": {\"search\": {\"reranking\": [{\"connection\":\"c0000000b\"}]}},\n"
            "  \"org.a.one\": {\"agents\": [5]},\n"
            "  \"org.b.two\": {\"first\": [], \"second\": \"not rows\"},\n"
            "  \"org.c.unknown\": {\"x\": [{\"connection\": \"c0000000a\"}]}\n"
            "}\n");
  const std::string after = f.folder.Read();
  ASSERT_TRUE(rows.RemoveRows(kCtx, "c0000000f"));
  EXPECT_EQ(f.folder.Read(), after) << "a connection no row names writes nothing";
}

TEST(ConnectionRowsTest, ReadRowSettingKeepsKnownDetectedAndPendingRows) {
  RowsFixture f;
  // Five rows in order: a stored connection, an unknown id, a detected id, an id below a pending
  // type, and an id whose type is neither detected nor pending. The first, third and fourth must
  // survive.
  f.folder.Write(
      "{\"connections\": [{\"id\": \"c0000000a\", \"type\": \"org.x/llm\", \"name\": \"A\", \"revision\": 1}],"
      " \"app\": {\"search\": {\"reranking\": [{\"connection\": \"c0000000a\", \"model\": \"m\"},"
      " {\"connection\": \"c0000000d\"}, {\"connection\": \"org.x/ollama/llama\"}, {\"connection\": \"org.x/lmstudio/q\"},"
      " {\"connection\": \"org.x/other/q\"}]}}}");
  ConnectionRows rows = f.Make();
  auto got = rows.ReadRowSetting(kCtx, "app", "llm.rerank");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Rows.size(), 3u);
  // Members beside "connection" are collected by name, here "model".
  EXPECT_EQ(got->Rows[0], (connection::Row{"c0000000a", {{"model", "m"}}, false}));
  EXPECT_EQ(got->Rows[1].ConnectionID, "org.x/ollama/llama");
  EXPECT_EQ(got->Rows[2].ConnectionID, "org.x/lmstudio/q");
  // Stays false for the application although the type org.x/lmstudio is still pending.
  EXPECT_FALSE(got->IsDiscovering);
  // The rows stored for llm.rerank must not show up under another operation, and asking for one is
  // no error.
  auto other = rows.ReadRowSetting(kCtx, "app", "llm.chat");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Rows.empty());

  // Both settings serve llm.chat. The first is hidden and the second is shown, so falling through
  // to the second would wrongly give a row.
  f.plugins = {{"org.a.one", "One",
                {{Rows("agents", {"llm.chat"}), false, true, "[{\"connection\":\"c0000000a\"}]"},
                 {Rows("later", {"llm.chat"}), true, true, "[{\"connection\":\"c0000000a\"}]"}}}};
  auto hidden = rows.ReadRowSetting(kCtx, "org.a.one", "llm.chat");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, connection::RowSetting{}) << "only the first matching setting counts, and it is hidden";
  // The same rows object sees this change, because the plugin list is asked again on each call.
  f.plugins[0].Settings[0].IsShown = true;
  auto shown = rows.ReadRowSetting(kCtx, "org.a.one", "llm.chat");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Rows.size(), 1u);
  EXPECT_TRUE(shown->IsDiscovering);
}

TEST(ConnectionRowsTest, UsesAndRefresh) {
  RowsFixture f;
  // The application's use is found in the file, those of the plugins in the row texts listed
  // below.
  f.folder.Write("{\"app\": {\"search\": {\"reranking\": [{\"connection\": \"c0000000a\"}]}}}");
  f.plugins = {{"org.a.one", "One", {{Rows("agents", {"llm.chat"}), true, false, "[{\"connection\":\"c0000000a\"}]"}}},
               {"org.b.two", "Two",
                {{Rows("first", {"llm.chat"}), true, false, "[{\"connection\":\"c0000000a\"}]"},
                 {Rows("second", {"llm.embed"}), true, false, "[{\"connection\":\"c0000000a\"}]"}}}};
  ConnectionRows rows = f.Make();
  auto uses = rows.ListUses(kCtx, "c0000000a");
  ASSERT_TRUE(uses);
  // There is one use for each setting, not for each owner: org.b.two appears twice, and the
  // application comes first.
  const std::vector<connection::Use> want = {{"app", "Quorl", {"llm.rerank"}},
                                             {"org.a.one", "One", {"llm.chat"}},
                                             {"org.b.two", "Two", {"llm.chat"}},
                                             {"org.b.two", "Two", {"llm.embed"}}};
  EXPECT_EQ(*uses, want);
  ASSERT_TRUE(rows.Refresh(kCtx, "c0000000a"));
  // A single push names both plugins, and org.b.two once although two of its settings name the
  // connection.
  EXPECT_EQ(f.refreshed, (std::vector<std::vector<std::string>>{{"org.a.one", "org.b.two"}}));

  f.plugins.clear();
  f.refreshed.clear();
  ASSERT_TRUE(rows.Refresh(kCtx, "c0000000a"));
  EXPECT_TRUE(f.refreshed.empty()) << "a connection only the application uses refreshes no plugin";

  f.plugins = {{"org.a.one", "One", {{Rows("agents", {"llm.chat"}), true, false, "[{\"connection\":\"c0000000a\"}]"}}}};
  // The push fails, but Refresh still succeeds and the failure ends up in reported with the
  // connection's id.
  f.refresh_error = base::NewError("push failed");
  ASSERT_TRUE(rows.Refresh(kCtx, "c0000000a"));
  EXPECT_EQ(f.reported, std::vector<std::string>{"send the configuration after connection c0000000a changed: push failed"});
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
