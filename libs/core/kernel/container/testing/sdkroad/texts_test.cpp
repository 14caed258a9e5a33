// A PDF's words through the editor's real road: the file put on disk goes
// through the vault watch and the index's change feed to the PDF reader's
// process, which reads it through the host and records its text version;
// the window indexes that text at once, and the window's search box, the
// plugins' text search, the query language and the page's text service
// find its words at the file's path and page; the command palette lists the
// version and deletes it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/sdkroad/road_test.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::core::kernel::container::testing::sdkroad {
namespace {

using Json = nlohmann::json;
using base::testing::Eventually;
namespace pdftesting = plugins::readers_pdf::backend::testing;

constexpr char kPdfReader[] = "qx.quorl.readers.pdf";
constexpr char kQuerier[] = "t.querier";


// The first found entry of a Connect JSON answer's list at path.
Json FoundAt(const std::string& body, const std::string& list, const std::string& path) {
  const Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object()) return Json();
  for (const auto& hit : answer.value(list, Json::array())) {
    if (hit.value("path", "") == path) return hit;
  }
  return Json();
}

// The editor's road with the PDF reader installed, the plugins' commands
// offered to the window, and a PDF put into the vault.
class TextsInTheEditor : public ::testing::Test {
 protected:
  TextsInTheEditor()
      : road_(Notes{{"a.md", "# A\n\nplain words\n"}}, [this](EditorRoad& road) {
          commands_ = std::make_unique<trigger::TriggerWiring>(&road.host.set, road.host.activation.get(),
                                                               std::vector<std::string>{kPdfReader}, nullptr);
          road.h.resources.plugins.commands = commands_->plugins;
          road.h.resources.plugins.command_runs =
              std::shared_ptr<const port::command::PluginCommandRuns>(std::shared_ptr<void>(), commands_->bridge.get());
        }) {
    road_.InstallProgram(kPdfReader, QUORL_READERS_PDF_PROGRAM, {"vault:read", "index:read", "vault:write"},
                         {"onFilesChanged"});
    road_.Install(kQuerier, {"vault:read", "index:read"});
    road_.PutOnDisk("docs/report.pdf", pdftesting::OnePagePdf("heliotrope marmalade"));
  }

  // The search box's hit of the PDF for the word, once there is one; null
  // when none came.
  Json SearchBoxHit(const std::string& word) {
    Json hit;
    EXPECT_TRUE(Eventually(
        [&] {
          auto reply = road_.h.Post("/quorl.v1.SearchService/SearchText",
                                    Json{{"query", word}, {"mode", "SEARCH_MODE_WORDS"}}.dump());
          hit = FoundAt(reply.body, "found", "docs/report.pdf");
          return !hit.is_null();
        },
        std::chrono::seconds(60)));
    return hit;
  }

  std::unique_ptr<trigger::TriggerWiring> commands_;  // outlives the editor's use
  EditorRoad road_;
};

TEST_F(TextsInTheEditor, APdfsWordsAreFoundAtItsPathAndPage) {
  // The page's search box.
  const Json hit = SearchBoxHit("heliotrope");
  ASSERT_FALSE(hit.is_null());
  EXPECT_NE(hit.value("text", "").find("heliotrope"), std::string::npos) << hit.dump();
  // Its place: the page the words are on.
  EXPECT_NE(hit.value("selector", "").find("\"page\":1"), std::string::npos) << hit.dump();

  // The plugins' text search, as the reader itself asks it.
  const auto reader = road_.Start(kPdfReader);
  const auto searched = he::testing::Call(road_.server->GetPort(), "/quorl.v1.HostSearchService/SearchText",
                                          "Bearer " + reader.Token, R"({"query":"marmalade"})");
  EXPECT_EQ(searched.status, 200) << searched.body;
  EXPECT_NE(searched.body.find("docs/report.pdf"), std::string::npos) << searched.body;
  EXPECT_NE(searched.body.find("heliotrope marmalade"), std::string::npos) << searched.body;

  // The query language's words.
  auto queried = road_.Ask(kQuerier, "query", Json{{"query", "words(\"marmalade\")"}, {"pageSize", 10}}.dump());
  ASSERT_EQ(queried.status, 200) << queried.body;
  EXPECT_NE(queried.body.find("docs/report.pdf"), std::string::npos) << queried.body;

  // The page's text service reads the live text.
  auto live = road_.h.Post("/quorl.v1.TextService/ReadLiveText", R"({"path":"docs/report.pdf"})");
  EXPECT_EQ(live.status, 200) << live.body;
  EXPECT_NE(live.body.find("\"text\":\"marmalade\""), std::string::npos) << live.body;
  EXPECT_NE(live.body.find(kPdfReader), std::string::npos) << live.body;
}

// The palette's delete command lists the file's version and deletes it: the
// text is no longer live, and its words are no longer found.
TEST_F(TextsInTheEditor, ThePalettesDeleteCommandDropsTheVersion) {
  ASSERT_FALSE(SearchBoxHit("heliotrope").is_null());
  const std::string list = R"({"path":"docs/report.pdf","commands":[{"command":"app:version.delete"}]})";
  auto items = road_.h.Post("/quorl.v1.CommandService/ListCommandItems", list);
  ASSERT_EQ(items.status, 200) << items.body;
  const Json listed = Json::parse(items.body, nullptr, false);
  std::string version;
  for (const auto& of : listed.value("lists", Json::array())) {
    for (const auto& item : of.value("items", Json::array())) version = item.value("id", "");
  }
  ASSERT_EQ(version.rfind(std::string(kPdfReader) + "/", 0), 0u) << items.body;

  auto ran = road_.h.Post("/quorl.v1.CommandService/RunPluginCommand",
                          Json{{"command", "app:version.delete"}, {"path", "docs/report.pdf"}, {"itemId", version}}.dump());
  EXPECT_EQ(ran.status, 200) << ran.body;
  auto live = road_.h.Post("/quorl.v1.TextService/ReadLiveText", R"({"path":"docs/report.pdf"})");
  EXPECT_EQ(live.body.find("heliotrope"), std::string::npos) << live.body;
  EXPECT_TRUE(Eventually([&] {
    auto reply = road_.h.Post("/quorl.v1.SearchService/SearchText",
                              R"({"query":"heliotrope","mode":"SEARCH_MODE_WORDS"})");
    return reply.status == 200 && FoundAt(reply.body, "found", "docs/report.pdf").is_null();
  }));
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
