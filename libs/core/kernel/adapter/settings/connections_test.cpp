/*
 * Follows the connection list from its text to the file: reading elements with their notices,
 * changing the list through the repository or the folder's files, the shape of new ids, and the
 * detection lists offered as registries. The change tests write a settings file, run a function on
 * the decoded list and compare the whole text afterwards, so they also pin the spacing and the
 * order of members that a change must leave alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/port/settings/testing/fakes.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using domain::connection::Connection;
using testing::SettingsFolder;

const base::Context kConnectionsCtx = base::Context::Background();

// A change that hands back the list it was given, for the cases where nothing should be written.
ConnectionsChange Keep() {
  return [](std::vector<Connection> list) -> base::Result<std::vector<Connection>> { return list; };
}

TEST(ReadConnectionsTest, WrongShapesAreNumberedAndSkipped) {
  struct Case {
    std::string raw;
    size_t count;
    std::vector<std::string> notices;
  };
  // In the third case a bare text is no object and the revision "2" is text, not a number, so two
  // of three elements are skipped under their own positions. The fourth mixes letter cases in the
  // member names and has null fields. A lone null counts as one connection, because only the shape
  // is judged at this stage.
  const Case cases[] = {
      {"null", 0, {}},
      {"{}", 0, {"quorl.json: connections is not a list; its connections are ignored"}},
      {R"([{"id":"c0000000a","type":"org.x/llm","name":"A","revision":1}, "text", {"id":"c0000000b","revision":"2"}])",
       1,
       {"quorl.json: connections[1] has the wrong shape; the connection is ignored",
        "quorl.json: connections[2] has the wrong shape; the connection is ignored"}},
      {R"([{"ID":"c0000000a","Type":"org.x/llm","NAME":"A","Revision":1,"fields":null}])", 1, {}},
      {R"([{"id":"c0000000a","revision":1.5}])", 0,
       {"quorl.json: connections[0] has the wrong shape; the connection is ignored"}},
      {R"([null])", 1, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a new File; notices would otherwise add up from one case to the next.
    File file;
    ReadConnections(file, c.raw);
    EXPECT_EQ(file.Connections.size(), c.count) << c.raw;
    EXPECT_EQ(file.Notices, c.notices) << c.raw;
  }
  File file;
  // The upper-case "ID" still fills the id, and the members of "fields" are carried over by name.
  ReadConnections(file, R"([{"ID":"c0000000a","type":"org.x/llm","name":"A","revision":1,"fields":{"url":"u"}}])");
  ASSERT_EQ(file.Connections.size(), 1u);
  EXPECT_EQ(file.Connections[0].ID, "c0000000a");
  EXPECT_EQ(file.Connections[0].Fields.at("url"), "u");
}

TEST(ChangeConnectionsTest, WithoutAFileTheFirstChangeCreatesOnlyTheList) {
  SettingsFolder folder;
  Store store = folder.MakeStore();
  ConnectionRepository repo(store, nullptr);
  // A missing file reads as an empty list, not as an error.
  auto listed = repo.ListConnections(kConnectionsCtx);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ASSERT_TRUE(repo.ChangeConnections(kConnectionsCtx, [](std::vector<Connection> list) -> base::Result<std::vector<Connection>> {
    // No fields are set here, which shows in the file as an empty object.
    list.push_back({.ID = "c0000000a", .TypeID = "org.x/llm", .Name = "Work", .Revision = 1});
    return list;
  }));
  // The new file gets neither a version nor an "app" member, just the list.
  EXPECT_EQ(folder.Read(),
            "{\n  \"connections\": [{\"id\":\"c0000000a\",\"type\":\"org.x/llm\",\"name\":\"Work\",\"revision\":1,"
            "\"fields\":{}}]\n}\n");
  listed = repo.ListConnections(kConnectionsCtx);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
}

TEST(ChangeConnectionsTest, TwoConnectionsWithOneIdAreBothWrittenBackAndUnreadableOnesStayInPlace) {
  SettingsFolder folder;
  // Two readable connections share an id and the third has a number as its id. The extra spaces
  // and the "keep" member in the third reveal whether its text is copied or written anew.
  folder.Write(
      "{\n  \"v\": 1,\n  \"connections\": [\n    {\"id\": \"c0000000a\", \"type\": \"org.x/llm\", \"name\": \"A\", "
      "\"revision\": 1},\n    {\"id\": \"c0000000a\", \"type\": \"org.x/llm\", \"name\": \"B\", \"revision\": 1},\n"
      "    {\"id\": 7,   \"keep\": \"me\"}\n  ],\n  \"org.example.after\": {}\n}\n");
  auto checked = folder.MakeStore().ReadCheckedFile(kConnectionsCtx);
  ASSERT_TRUE(checked);
  // The shape notice comes before the one about the id, since all elements are decoded before the
  // list is checked for validity.
  EXPECT_EQ(checked->Notices,
            (std::vector<std::string>{"quorl.json: connections[2] has the wrong shape; the connection is ignored",
                                      "quorl.json: connection \"c0000000a\": the id is used twice; the connection is ignored"}));
  std::vector<Connection> seen;
  // This calls the folder's files directly, so no store or repository takes part.
  ASSERT_TRUE(folder.files().ChangeConnections(
      kConnectionsCtx, folder.Path(), [&](std::vector<Connection> list) -> base::Result<std::vector<Connection>> {
        seen = list;
        // Only the second connection changes, though its id equals that of the first; a match by
        // id alone could update the wrong entry.
        list[1].Revision = 2;
        return list;
      }));
  // The function gets both connections with the shared id, unlike the checked read, but not the
  // unreadable element.
  ASSERT_EQ(seen.size(), 2u);
  // Readable entries are written compactly, while the third element keeps its exact text and its
  // last place. The members before and after the list stay as they were.
  EXPECT_EQ(folder.Read(),
            "{\n  \"v\": 1,\n  \"connections\": [{\"id\":\"c0000000a\",\"type\":\"org.x/llm\",\"name\":\"A\","
            "\"revision\":1,\"fields\":{}},{\"id\":\"c0000000a\",\"type\":\"org.x/llm\",\"name\":\"B\",\"revision\":2,"
            "\"fields\":{}},{\"id\": 7,   \"keep\": \"me\"}],\n  \"org.example.after\": {}\n}\n");
}

TEST(ChangeConnectionsTest, AnUnchangedListWritesNothingButStillAnnounces) {
  SettingsFolder folder;
  // The spacing and the order of "b" before "a" differ from a freshly written entry, so a needless
  // rewrite would show in the text.
  const std::string text = "{\"connections\": [ {\"id\": \"c0000000a\", \"type\": \"org.x/llm\", \"name\": \"A\", "
                           "\"revision\": 3, \"fields\": {\"b\": 1, \"a\": \"x\"}} ]}";
  folder.Write(text);
  struct stat before {};
  ASSERT_EQ(::stat(folder.Path().c_str(), &before), 0);
  port::settings::testing::CountedRefresher counted;
  int& changed = counted.count;
  Store store = folder.MakeStore();
  ConnectionRepository repo(store, &counted);
  ASSERT_TRUE(repo.ChangeConnections(kConnectionsCtx, Keep()));
  struct stat after {};
  ASSERT_EQ(::stat(folder.Path().c_str(), &after), 0);
  EXPECT_EQ(folder.Read(), text);
  // The text alone cannot reveal a rewrite with the same bytes. The modification time would reveal
  // one, and the inode would change if a new file took the old one's place.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The refresher is called once even though the file was not touched.
  EXPECT_EQ(changed, 1);
}

TEST(ChangeConnectionsTest, RefusalsLeaveTheFile) {
  SettingsFolder folder;
  // A list that does not parse must stop the change before anything is written, or the user's text
  // would be lost.
  folder.Write("{\"connections\": [}");
  auto got = folder.files().ChangeConnections(kConnectionsCtx, folder.Path(), Keep());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with(ResolvePath(folder.Path()) + ": invalid JSON")) << got.error().Message();
  EXPECT_EQ(folder.Read(), "{\"connections\": [}");
  // An error from the change function itself comes back as the same error, and the file keeps its
  // text.
  const base::Error mine = base::NewError("no");
  folder.Write("{}");
  got = folder.files().ChangeConnections(
      kConnectionsCtx, folder.Path(), [&](std::vector<Connection>) -> base::Result<std::vector<Connection>> { return base::Fail(mine); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), mine);
  EXPECT_EQ(folder.Read(), "{}");
}

TEST(ConnectionIDTest, ShapeOfNewIds) {
  // The ids are random, so one sample would say little; fifty are held against the domain's own
  // rule.
  for (int i = 0; i < 50; ++i) {
    auto id = CreateConnectionID();
    ASSERT_TRUE(id);
    EXPECT_TRUE(domain::connection::IsValidID(*id)) << *id;
  }
}

// Both answers are plain fields that a test fills in before it asks the registries.
class SettableDetections : public Detections {
 public:
  std::vector<Connection> detected;
  std::set<std::string> pending;
  std::vector<Connection> ListDetected() override { return detected; }
  bool IsPending(std::string_view key) override { return pending.contains(std::string(key)); }
};

TEST(DetectedRegistriesTest, AlwaysKnownAndPassingOtherLists) {
  // Even with every source null, the two detection lists answer with an empty list, meaning known
  // but without entries. Any other name gives nullopt, meaning no such list.
  const auto none = AddDetectedRegistries(nullptr, nullptr, nullptr);
  EXPECT_EQ(none("detectedConnections"), std::vector<std::string>{});
  EXPECT_EQ(none("pendingDetections"), std::vector<std::string>{});
  EXPECT_EQ(none("themes"), std::nullopt);
  domain::settings::Values values;
  // Without ids the key is not added at all, so no empty list appears among the values.
  AddDetectedConnectionIDs(&values, nullptr);
  EXPECT_TRUE(values.empty());

  SettableDetections detections;
  detections.detected = {{.ID = "org.x/ollama/llama"}};
  detections.pending = {"org.x/lmstudio"};
  domain::connection::Type a;
  // A type's key joins the plugin id and the declared id with a slash: "org.x" and "lmstudio" give
  // "org.x/lmstudio", the text held in pending.
  a.PluginID = "org.x";
  a.Declaration.ID = "ollama";
  domain::connection::Type b = a;
  b.Declaration.ID = "lmstudio";
  const auto registries = AddDetectedRegistries(
      [](std::string_view list) -> std::optional<std::vector<std::string>> {
        if (list == "themes") return std::vector<std::string>{"preset:quorl"};
        return std::nullopt;
      },
      [&] { return std::vector<domain::connection::Type>{a, b}; }, &detections);
  EXPECT_EQ(registries("detectedConnections"), std::vector<std::string>{"org.x/ollama/llama"});
  // Both types are asked in turn, and only the one marked as pending is listed.
  EXPECT_EQ(registries("pendingDetections"), std::vector<std::string>{"org.x/lmstudio"});
  EXPECT_EQ(registries("themes"), std::vector<std::string>{"preset:quorl"});
  AddDetectedConnectionIDs(&values, &detections);
  // Values hold JSON text, so the ids arrive as an encoded list.
  EXPECT_EQ(values.at("detectedConnections"), "[\"org.x/ollama/llama\"]");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
