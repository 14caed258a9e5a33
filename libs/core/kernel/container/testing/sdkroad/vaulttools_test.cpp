// The vault tools program in the editor's real road: an agent's library
// searches, plain and in the query language, go through the host's tool
// bridge to the program and from it to the editor's own search of its real
// index.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/sdkroad/road_test.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/testing/infos.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"

namespace quorl::core::kernel::container::testing::sdkroad {
namespace {

namespace toolbridge = internal::adapter::plugin::toolbridge;
using Json = nlohmann::json;
using base::testing::Eventually;

constexpr char kTools[] = "qx.quorl.agents.tools.vault";
constexpr char kAgent[] = "p.reader";

// The vault tools and one agent that may read the vault and its index.
toolbridge::testing::Infos Agents() {
  toolbridge::testing::Infos infos;
  infos.Add(kAgent, {"vault:read", "index:read"}, false);
  infos.Add(kTools, {"vault:read", "index:read"});
  return infos;
}

class VaultToolsInTheEditor : public ::testing::Test {
 protected:
  static Notes Sea() {
    Notes notes;
    for (int i = 0; i < 5; ++i) {
      notes.push_back({"Sea/tide-" + std::to_string(i) + ".md",
                       "# Note " + std::to_string(i) + "\n\nThe tide turns at noon.\n"});
    }
    notes.push_back({"Land/hill.md", "# Hill\n\nGrass and stone.\n"});
    return notes;
  }
  static std::set<std::string> Tidal() {
    std::set<std::string> out;
    for (int i = 0; i < 5; ++i) out.insert("Sea/tide-" + std::to_string(i) + ".md");
    return out;
  }

  // The notes of the sample vault the program ships with.
  static Notes Sample() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(QUORL_SOURCE_DIR) / "examples" / "vault";
    Notes notes;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      notes.push_back({entry.path().lexically_relative(folder).generic_string(), bytes.str()});
    }
    return notes;
  }

  explicit VaultToolsInTheEditor(const Notes& notes = Sea())
      : road_(notes),
        catalog_({.Activator = road_.host.activation.get(),
                  .Host = &infos_,
                  .Files = nullptr,
                  .Revision = {},
                  .Clock = &road_.clock,
                  .Out = {}}) {
    road_.InstallProgram(kTools, QUORL_VAULTTOOLS_PROGRAM, {"vault:read", "index:read"});
  }

  v1::ToolResult Call(const std::string& name, const Json& args) {
    v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(kVaultID);
    auto answer = catalog_.CallTool(base::Context::Background(), kAgent, request);
    EXPECT_TRUE(answer) << name << ": " << answer.error().Message();
    if (!answer) return {};
    EXPECT_EQ(answer->error(), v1::TOOL_ERROR_CODE_UNSPECIFIED) << name;
    return answer->result();
  }
  Json Ok(const std::string& name, const Json& args) {
    auto result = Call(name, args);
    EXPECT_FALSE(result.is_error()) << name << ": " << result.text();
    return result.is_error() ? Json() : Json::parse(result.structured());
  }

  // The paths of the items of a result's list, each once.
  static std::set<std::string> Paths(const Json& items) {
    std::set<std::string> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) out.insert(item.value("path", ""));
    return out;
  }

  EditorRoad road_;
  toolbridge::testing::Infos infos_ = Agents();
  toolbridge::Catalog catalog_;
};

TEST_F(VaultToolsInTheEditor, LibrarySearchFindsThePassagesOfTheIndexedNotes) {
  // The index fills after the vault opens: searched until every note is in.
  Json found;
  ASSERT_TRUE(Eventually(
      [&] {
        found = Ok("library_search", {{"query", "tide"}});
        return Paths(found["matches"]) == Tidal();
      },
      std::chrono::seconds(30)))
      << found.dump();
  EXPECT_EQ(found["query"], "tide");
  for (const auto& match : found["matches"]) {
    EXPECT_NE(match.value("text", "").find("tide"), std::string::npos) << match.dump();
  }

  // Kept to notes in a folder that has none of the words: nothing.
  Json land = Ok("library_search", {{"query", "tide"}, {"folder", "Land"}});
  EXPECT_TRUE(Paths(land["matches"]).empty()) << land.dump();
}

TEST_F(VaultToolsInTheEditor, LibraryQueryRunsAKeptSearchOfTheLanguage) {
  Json found;
  ASSERT_TRUE(Eventually(
      [&] {
        found = Ok("library_query", {{"query", "words(\"tide\")"}, {"wait", 20}});
        return !found.value("isRunning", true) && Paths(found["results"]) == Tidal();
      },
      std::chrono::seconds(30)))
      << found.dump();
  EXPECT_FALSE(found["id"].get<std::string>().empty());
  EXPECT_TRUE(found["errors"].empty()) << found.dump();
  EXPECT_EQ(found["totalResults"].get<size_t>(), found["results"].size()) << found.dump();
  for (const auto& result : found["results"]) {
    EXPECT_TRUE(result.value("uri", "").starts_with("quorl:Sea%2Ftide-")) << result.dump();
  }

  // A query the language refuses comes back as its errors, with no results.
  Json refused = Ok("library_query", {{"query", "words(\"tide\""}, {"wait", 20}});
  EXPECT_FALSE(refused["errors"].empty()) << refused.dump();
  EXPECT_TRUE(Paths(refused["results"]).empty()) << refused.dump();
}

class VaultToolsOverTheSampleVault : public VaultToolsInTheEditor {
 protected:
  VaultToolsOverTheSampleVault() : VaultToolsInTheEditor(Sample()) {}
};

// Every note of the sample vault names its own type (daily, guide, list…):
// note_search still finds in them what the search box finds.
TEST_F(VaultToolsOverTheSampleVault, NoteSearchFindsWhatTheSearchBoxFinds) {
  struct Case {
    std::string query;
    std::set<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"sandbar", {"Sample files.md"}},
      {"lentil", {"Ideas.md", "Recipe - lentil soup.md", "Daily/2026-03-04.md"}},
      {"Cooked", {"Daily/2026-03-04.md"}},
  };
  for (const Case& c : cases) {
    // The library search answers from the index, which fills after the
    // vault opens; note_search reads the notes the host lists.
    Json library;
    ASSERT_TRUE(Eventually(
        [&] {
          library = Ok("library_search", {{"query", c.query}, {"kinds", {"note"}}});
          return Paths(library["matches"]) == c.paths;
        },
        std::chrono::seconds(30)))
        << c.query << ": " << library.dump();
    const Json notes = Ok("note_search", {{"query", c.query}});
    EXPECT_EQ(notes["total"], c.paths.size()) << c.query << ": " << notes.dump();
    EXPECT_EQ(Paths(notes["matches"]), c.paths) << c.query << ": " << notes.dump();
  }
}

// note_list and vault_get's count take the same notes: all of them, in
// path order, whatever type each names.
TEST_F(VaultToolsOverTheSampleVault, NoteListListsEveryNoteAndTheVaultCountsThem) {
  std::vector<std::string> every;
  for (const auto& [path, text] : Sample()) every.push_back(path);
  std::sort(every.begin(), every.end());
  // The host lists the notes its index holds, which fills after the vault opens.
  Json listed;
  ASSERT_TRUE(Eventually(
      [&] {
        listed = Ok("note_list", {{"limit", 500}});
        return listed["total"] == every.size();
      },
      std::chrono::seconds(30)))
      << listed.dump();
  std::vector<std::string> paths;
  for (const auto& note : listed["notes"]) paths.push_back(note.value("path", ""));
  EXPECT_EQ(paths, every);
  EXPECT_EQ(Ok("vault_get", Json::object())["noteCount"], every.size());

  const Json daily = Ok("note_list", {{"folder", "Daily"}});
  EXPECT_EQ(Paths(daily["notes"]),
            (std::set<std::string>{"Daily/2026-03-02.md", "Daily/2026-03-03.md", "Daily/2026-03-04.md"}))
      << daily.dump();
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
