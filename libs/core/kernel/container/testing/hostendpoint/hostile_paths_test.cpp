// One table of hostile vault paths, sent to the host endpoint of the
// programs' own window over the real plugin host and to the SDK's fake host: each row must meet the same
// refusal from both, and each move or removal the same outcome, so that
// plugin tests over the fake host see what the host does. The rows compare
// the two hosts rather than fixed codes, so a change of the host's answers
// shows up here as a row the fake host must follow.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace quorl::core::kernel::container::testing::hostendpoint::hostile {
namespace {

namespace fs = std::filesystem;
namespace fake = plugin::sdk::testing::fakehost;
using adapter::plugin::hostendpoint::testing::Answer;
using adapter::plugin::hostendpoint::testing::Call;

// What a row's answer says: the HTTP status, the Connect code of a failed
// call and the error code of an answered one; for a move or a removal,
// where the note went, as a plugin sees it.
struct Refusal {
  int status = 0;
  std::string connect;
  std::string error;
  std::string to;
  std::string trash;
};

std::string Describe(const Refusal& r) {
  std::string out = std::to_string(r.status) + " connect=" + (r.connect.empty() ? "-" : r.connect) +
                    " error=" + (r.error.empty() ? "-" : r.error);
  if (!r.to.empty()) out += " to=" + r.to;
  if (!r.trash.empty()) out += " trash=" + r.trash;
  return out;
}

Refusal RefusalOf(const Answer& a) {
  Refusal out{a.status, a.code, "", "", ""};
  std::smatch m;
  if (std::regex_search(a.body, m, std::regex("\"error\":\"([A-Z_]+)\""))) out.error = m[1];
  if (std::regex_search(a.body, m, std::regex("\"to\":\"([^\"]*)\""))) out.to = m[1];
  if (std::regex_search(a.body, m, std::regex("\"trashPath\":\"([^\"]*)\""))) out.trash = m[1];
  return out;
}

// The same files in a vault of either host, with an outside folder beside
// it that links lead to.
void Furnish(const fs::path& vault, const fs::path& outside) {
  fs::create_directories(vault / "sub");
  fs::create_directories(vault / ".quorl");
  fs::create_directories(outside / "dir");
  std::ofstream(vault / "note.md") << "# Note\n";
  std::ofstream(vault / "sub/inner.md") << "# Inner\n";
  std::ofstream(vault / ".quorl/app.json") << "{}";
  std::ofstream(outside / "secret.md") << "secret";
  std::ofstream(outside / "dir/secret.md") << "secret";
  fs::create_symlink(outside / "secret.md", vault / "out.md");
  fs::create_symlink(outside / "dir", vault / "outdir");
  fs::create_symlink("note.md", vault / "inlink.md");
  fs::create_symlink(".quorl", vault / "applink");
  fs::create_symlink(outside / "nothing.md", vault / "dangling.md");
  fs::create_symlink("loop.md", vault / "loop.md");
  fs::create_symlink("loopdir", vault / "loopdir");
  fs::create_symlink(".", vault / "here");
  fs::create_symlink("missing.md", vault / "dangin.md");
  fs::create_symlink("nothing.md", outside / "dir/dangling.md");
  std::ofstream(vault / ".hidden.md") << "# Hidden\n";
}

// Every file below a folder, links not followed, as "path" or "path ->
// target", a target in the outside folder written "<outside>/...".
std::vector<std::string> Listing(const fs::path& folder, const fs::path& outside = {}) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink()) {
      std::string target = fs::read_symlink(entry.path()).string();
      if (!outside.empty() && target.starts_with(outside.string() + "/")) {
        target = "<outside>" + target.substr(outside.string().size());
      }
      line += " -> " + target;
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The text of the note the title rows rename.
constexpr std::string_view kTitled = "The note the titles are tried on.\n";

struct Row {
  // Of HostVaultService, or of HostStoreService for a store's file;
  // "MoveInto" moves the note "mover.md" into the folder path.
  std::string method;
  std::string path;  // JSON-escaped; a store's file name
};

TEST(HostilePathsTest, TheFakeHostRefusesWhatTheHostRefuses) {
  // A copy of the test plugin that reads and writes the vault; its token
  // starts it and the endpoint.
  window::WindowRoad real({}, {.installed = {{"p.w", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}}},
                               .build_dir = QUORL_BINARY_DIR});
  const std::string real_token = "Bearer " + real.PluginToken("p.w");
  const int real_port = real.EndpointPort();
  ASSERT_GT(real_port, 0);
  fake::FakeHost host;
  ASSERT_TRUE(host.Listen());

  base::testing::TempTree real_outside_tree;
  base::testing::TempTree fake_outside;
  const fs::path real_vault = real.vault().vault().Path;
  const fs::path real_outside = real_outside_tree.Path("outside");
  Furnish(real_vault, real_outside);
  Furnish(host.VaultPath("V1"), fake_outside.Path("outside"));

  const std::string long_name = std::string(300, 'n') + ".md";
  // Past the longest path the system takes, in names it takes.
  const std::string folder_name(200, 'd');
  std::string long_path;
  for (int i = 0; i < 21; ++i) long_path += folder_name + "/";
  long_path += "x.md";

  const std::vector<std::string> paths = {
      // within the vault: notes, one through a link, a missing one, a folder
      "note.md", "sub/inner.md", "inlink.md", "gone.md", "sub",
      // a link to a file outside, a linked folder that leads outside, a link
      // to outside that leads nowhere yet, a link to itself, one to the
      // vault's folder, one to a missing note inside
      "out.md", "outdir/secret.md", "outdir/new.md", "outdir", "dangling.md", "loop.md", "here", "here/note.md",
      "dangin.md", "outdir/dangling.md",
      // a folder that is a link to itself
      "loopdir/x.md", "loopdir",
      // hidden files and folders, which the vault leaves out; a note's suffix in another case
      ".hidden.md", ".gone.md", "sub/.dir/x.md", "upper.MD",
      // a NUL byte, also one that would cut the path to a file that exists
      "a\\u0000b.md", "note.md\\u0000.txt",
      // climbing out, absolute paths
      "../x.md", "sub/../../x.md", "..", "/etc/passwd", "/x.md",
      // the application's folder, in any case, through a link
      ".quorl/app.json", ".QUORL/app.json", "sub/../.quorl/app.json", ".quorl", "applink/app.json",
      // too long: one name, the whole path, a name below folders that are
      // missing, or below one that is there and one that is missing
      long_name, long_path, "fresh/deep/" + long_name, "sub/fresh/" + long_name,
      // nothing, the vault itself
      "", ".", "./", "sub/..",
      // backslashes, which the host reads as separators
      "sub\\\\inner.md", "..\\\\x.md", "\\\\etc\\\\passwd", "sub\\\\..\\\\..\\\\x.md", "new\\\\made.md",
      // names no portable vault holds
      "a:b.md", "con.md", "sub/aux.txt",
  };
  // A plugin's store takes plain file names only.
  const std::vector<std::string> names = {
      "kept.txt", "", ".x", "a/b", "a\\\\b", "..", "../note.md", "a\\u0000b", "note.txt\\u0000x", "a:b", "con",
      std::string(300, 'n'),
  };
  std::vector<Row> rows;
  for (const char* method : {"StatFile", "ReadFile", "ReadRange", "WriteFile", "CreateFile"}) {
    for (const auto& path : paths) rows.push_back({method, path});
  }
  for (const char* method : {"WriteStoreFile", "AppendStoreFile", "ReadStoreFile", "DeleteStoreFile"}) {
    for (const auto& name : names) rows.push_back({method, name});
  }
  // Renames, moves and removals change the vaults, so they come last, and
  // each row meets the vaults as the rows before left them, in either host.
  // A rename takes a title, which is hostile in its own ways: "RenameTitle"
  // renames "titled.md" to the row's text.
  const std::vector<std::string> titles = {
      "Plain",  "  Spaced  ",  "",         "   ",         "a/b",        "a\\b",     "..",     ".",
      "../x",   ".hidden",     "a\u0000b", "con",        "note",       "Sub",        "a:b",    "Tab\tin",
      std::string(300, 't'),   "Plain",
  };
  for (const char* method : {"RenameNote", "MoveInto", "MoveNotes", "RemoveNotes"}) {
    for (const auto& path : paths) rows.push_back({method, path});
    if (std::string_view(method) == "RenameNote") {
      for (const auto& title : titles) rows.push_back({"RenameTitle", title});
    }
  }

  for (const Row& row : rows) {
    std::string method = row.method;
    const bool store = method.ends_with("StoreFile");
    std::string json = (store ? R"({"name":")" : R"({"path":")") + row.path + "\"";
    if (method == "MoveInto") {
      method = "MoveNotes";
      json = R"({"paths":["mover.md"],"folder":")" + row.path + "\"";
      for (const fs::path& vault : {real_vault, host.VaultPath("V1")}) {
        if (!fs::exists(fs::symlink_status(vault / "mover.md"))) std::ofstream(vault / "mover.md") << "# Mover\n";
      }
    } else if (method == "RenameNote") {
      json += R"(,"title":"Renamed")";
    } else if (method == "RenameTitle") {
      method = "RenameNote";
      json = R"({"path":"titled.md","title":")" + row.path + "\"";
      // Each title meets the same note afresh: what the row before made of
      // it (renamed, or given a stored title) is taken away first.
      for (const fs::path& vault : {real_vault, host.VaultPath("V1")}) {
        for (const auto& entry : fs::directory_iterator(vault)) {
          if (entry.is_symlink() || !entry.is_regular_file()) continue;
          std::ifstream in(entry.path());
          if (std::string(std::istreambuf_iterator<char>(in), {}).find(kTitled) != std::string::npos) {
            fs::remove(entry.path());
          }
        }
        std::ofstream(vault / "titled.md") << kTitled;
      }
    } else if (method == "MoveNotes") {
      json = R"({"paths":[")" + row.path + R"("],"folder":"sub")";
    } else if (method == "RemoveNotes") {
      json = R"({"paths":[")" + row.path + "\"]";
    } else if (method == "ReadRange") {
      method = "ReadFile";
      json += R"(,"start":0,"length":10)";
    } else if (method.starts_with("Write") || method.starts_with("Create") || method.starts_with("Append")) {
      json += R"(,"content":"eA==")";
    }
    json += "}";
    const std::string procedure =
        std::string(store ? "/quorl.v1.HostStoreService/" : "/quorl.v1.HostVaultService/") + method;
    const Answer real_answer = Call(real_port, procedure, real_token, json);
    const Answer fake_answer = Call(host.Port(), procedure, "Bearer token-1", json);
    EXPECT_EQ(Describe(RefusalOf(fake_answer)), Describe(RefusalOf(real_answer)))
        << row.method << " " << row.path.substr(0, 80) << "\n  host: " << real_answer.body.substr(0, 300)
        << "\n  fake: " << fake_answer.body.substr(0, 300);
  }

  // Nothing was written through a link, and what the links lead to is unchanged.
  for (const fs::path& outside : {real_outside, fake_outside.Path("outside")}) {
    const std::vector<std::string> want = {"dir", "dir/dangling.md -> nothing.md", "dir/secret.md", "secret.md"};
    EXPECT_EQ(Listing(outside), want) << outside;
    for (const char* secret : {"secret.md", "dir/secret.md"}) {
      std::ifstream in(outside / secret);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret") << outside / secret;
    }
  }
  // And both vaults hold the same files after the same calls: the same
  // written through links, none made where a call was refused, not even the
  // folders of a path too long. The host's own files are left out.
  auto own = [&](const fs::path& vault, const fs::path& outside) {
    std::vector<std::string> files = Listing(vault, outside);
    std::erase_if(files, [&](const std::string& f) { return f.starts_with(".quorl/"); });
    return files;
  };
  EXPECT_EQ(own(host.VaultPath("V1"), fake_outside.Path("outside")), own(real_vault, real_outside));
  for (const fs::path& vault : {real_vault, host.VaultPath("V1")}) {
    for (const std::string& folder : {folder_name, std::string("fresh"), std::string("sub/fresh")}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(vault / folder))) << vault << ": " << folder.substr(0, 20);
    }
  }
  for (const fs::path& vault : {real_vault, host.VaultPath("V1")}) {
    std::ifstream in(vault / ".quorl/app.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}") << vault;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint::hostile
