/*
 * Checks the frontmatter conversion on its own, then the calls as JSON posted to a WindowRoad over
 * a vault built from the listed files. Call gives a typed answer, which suits errors carried in
 * the body; Post keeps the raw status and text, which suits calls that fail. Several tests then
 * look at the vault itself to show that a refused call changed nothing. Steps within a test build
 * on one another: a vault taken away or sealed writes stay so, which is why those steps come last.
 */
#include "core/kernel/adapter/window/filesvc/filesvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "base/format.h"
#include "core/kernel/container/testing/window/refused_paths.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::window::filesvc {
namespace {

using base::testing::File;
using base::testing::Folder;
using shared::note::yaml::Value;
using container::testing::window::ExpectRefusals;
using container::testing::window::RefusedPaths;
// The file service as the programs' window serves it.
using Road = container::testing::window::WindowRoad;

// Spelled out in full and not taken from generated names, so a renamed service or method shows up
// as a failing test.
constexpr char kList[] = "/quorl.v1.FileService/ListFiles";
constexpr char kKinds[] = "/quorl.v1.FileService/ListFileKinds";
constexpr char kMkdir[] = "/quorl.v1.FileService/CreateFolder";
constexpr char kMove[] = "/quorl.v1.FileService/MoveFile";
constexpr char kRemove[] = "/quorl.v1.FileService/RemoveFile";
constexpr char kEmpty[] = "/quorl.v1.FileService/EmptyTrash";

std::string Json(const google::protobuf::Message& message) { return shared::protocol::ToJson(message).value(); }

template <typename List>
std::vector<std::string> Strings(const List& list) {
  // Copies a repeated field into a vector, which can be compared with a literal and is printed
  // readably when the check fails.
  return std::vector<std::string>(list.begin(), list.end());
}

// The next change the page trees hear of, waiting a while for it.
std::optional<domain::window::Change> NextChange(base::Subscription<domain::window::Change>& sub) {
  // Each wait has its own ten seconds, so HearsOf may take longer in total while unrelated changes
  // keep arriving.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  auto next = sub.Next(ctx);
  cancel();
  // A wait that failed and one that brought no change both come back empty, which gives HearsOf a
  // single end condition.
  if (!next || !*next) return std::nullopt;
  return **next;
}

// Whether the page trees hear of a change of exactly these paths. Others may
// come first: the window's follow of the disk tells of a removed file too,
// after the call's own change when the machine is slow.
bool HearsOf(base::Subscription<domain::window::Change>& sub, const std::vector<std::string>& paths) {
  for (auto change = NextChange(sub); change; change = NextChange(sub)) {
    // The whole list is compared, so a change that names the wanted path along with another one
    // does not match.
    if (change->Paths == paths) return true;
  }
  return false;
}

TEST(WirePropertiesTest, ValuesJsonCannotHoldEmptyTheObject) {
  auto nan = Value::Number(".nan").value();
  // The largest double is about 1.8e308, so this ordinary-looking number turns infinite and must
  // be refused like NaN.
  auto inf = Value::Number("1e400").value();
  // Thirty digits do not fit 64 bits but do fit a double, which rounds them to
  // 1.2345678901234568e+29.
  auto big = Value::Number("123456789012345678901234567890").value();
  struct Case {
    std::string name;
    shared::note::domain::Frontmatter values;
    std::string want;
  } cases[] = {
      {"plain",
       {{"title", Value::String("A")},
        {"n", Value::Int(2)},
        {"tags", Value::List({Value::String("x"), Value::Null(), Value::Bool(true)})},
        {"deep", Value::Map({{"k", Value::Float(1.5)}})}},
       R"({"deep":{"k":1.5},"n":2,"tags":["x",null,true],"title":"A"})"},
      {"beyond 64 bits is still a number", {{"big", big}}, R"({"big":1.2345678901234568e+29})"},
      {"nan", {{"title", Value::String("A")}, {"x", nan}}, "{}"},
      {"infinity in a list", {{"xs", Value::List({Value::Int(1), inf})}}, "{}"},
      {"text that is not UTF-8", {{"t", Value::String("\xff\xfe")}}, "{}"},
      {"a key that is not UTF-8", {{"k", Value::Map({{"\xc3", Value::Int(1)}})}}, "{}"},
  };
  // The expected text is parsed and compared as a message, so key order and the spelling of
  // numbers do not matter.
  for (const Case& c : cases) {
    google::protobuf::Struct want;
    ASSERT_TRUE(shared::protocol::FromJson(c.want, want)) << c.name;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(NewWireProperties(c.values), want))
        << c.name << ": " << Json(NewWireProperties(c.values));
  }
}

TEST(FileRoadTest, ListFilesAndKinds) {
  // The files cover the cases apart: a plain note, a typed one, one whose frontmatter JSON cannot
  // hold, a file that is no note, and a folder.
  Road road({File("a.md", "# A\n"), File("card.md", "---\ntype: card\ntitle: C\n---\nx\n"),
             File("odd.md", "---\nx: .nan\n---\nodd\n"), File("doc.pdf", "%PDF"), Folder("sub")});
  // The empty path asks for the vault's root.
  auto listed = road.Call<v1::ListFilesResponse>(kList, R"({"path":""})");
  std::vector<std::string> rows;
  for (const auto& e : listed.entries()) {
    rows.push_back(base::Sprintf("%s note=%t folder=%t type=%s", e.path(), e.is_note(), e.is_folder(), e.type()));
    if (!e.is_folder()) {
      // Zero is what an unset time is sent as, so a positive value shows that the file's real time
      // came through.
      EXPECT_GT(e.modified_at_ms(), 0) << e.path();
    }
  }
  // Order is part of the check: the folder comes first, then the files by name. The plain note
  // a.md has an empty type.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "sub note=false folder=true type=", "a.md note=true folder=false type=",
                      "card.md note=true folder=false type=card", "doc.pdf note=false folder=false type=",
                      "odd.md note=true folder=false type="}));

  // A failed listing fails the call, so these two check the HTTP status: 404 for a missing folder,
  // 400 for a path that leaves the vault.
  auto missing = road.Post(kList, R"({"path":"nowhere"})");
  EXPECT_EQ(missing.status, 404) << missing.body;
  auto outside = road.Post(kList, R"({"path":"../up"})");
  EXPECT_EQ(outside.status, 400) << outside.body;

  // card.md is asked for three times and must be answered once, at the place where it first
  // appears.
  auto kinds = road.Call<v1::ListFileKindsResponse>(kKinds, R"({"paths":["card.md","doc.pdf","card.md","odd.md","card.md"]})");
  v1::ListFileKindsResponse want;
  ASSERT_TRUE(shared::protocol::FromJson(
      R"({"kinds":[{"path":"card.md","isNote":true,"type":"card","properties":{"title":"C","type":"card"}},)"
      R"({"path":"doc.pdf"},{"path":"odd.md","isNote":true,"properties":{}}]})",
      want));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(kinds, want)) << Json(kinds);
  // Presence is what matters: odd.md has frontmatter that cannot be sent and gets an empty object,
  // while doc.pdf has none and gets no field.
  EXPECT_TRUE(kinds.kinds(2).has_properties()) << "properties JSON cannot hold travel as an empty object";
  EXPECT_FALSE(kinds.kinds(1).has_properties());

  v1::ListFileKindsRequest many;
  // Fills the limit exactly, with n0.md to n199.md. None of these files exist, so the 200 status
  // also shows that a missing path does not fail the call.
  for (int i = 0; i < 200; ++i) many.add_paths(base::Sprintf("n%d.md", i));
  many.add_paths("n0.md");
  EXPECT_EQ(road.Post(kKinds, Json(many)).status, 200) << "200 distinct paths, one repeated";
  // This is the 201st distinct path, one over the limit.
  many.add_paths("n200.md");
  auto refused = road.Post(kKinds, Json(many));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"code":"invalid_argument","message":"that is more paths than are answered at once"})");

  // Takes the vault away for the rest of the test. ListFileKinds then answers an empty message,
  // and the other five calls fail.
  road.shown().SetVault({});
  auto none = road.Post(kKinds, R"({"paths":["a.md"]})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{}");
  for (const char* procedure : {kList, kMkdir, kMove, kRemove, kEmpty}) {
    auto reply = road.Post(procedure, "{}");
    EXPECT_EQ(reply.status, 400) << procedure;
    EXPECT_EQ(reply.body, R"({"code":"failed_precondition","message":"the window has no vault"})") << procedure;
  }
}

TEST(FileRoadTest, MoveFile) {
  // Four of these files are notes, and three of them link to Old.md. B.md also names it in
  // frontmatter written in flow style, which sets it apart from A.md and C.md.
  Road road({File("Old.md", "# Old\n"), File("A.md", "See [[Old]].\n"),
             File("B.md", "---\n{title: B, links: [{to: Old, role: ref}]}\n---\nAlso [[Old]].\n"),
             File("C.md", "And [[Old]].\n"), File("pic.png", "PNG"), File("taken.png", "T")});

  // A taken target is an error in the body, with no move result, and the file already there keeps
  // its content.
  auto onto = road.Call<v1::MoveFileResponse>(kMove, R"({"from":"pic.png","to":"taken.png"})");
  EXPECT_EQ(v1::ErrorCode_Name(onto.error()), "ERROR_CODE_ALREADY_EXISTS");
  EXPECT_FALSE(onto.has_moved());
  EXPECT_EQ(road.vault().Read("taken.png"), "T");

  // The target folder does not exist beforehand, so the move has to make it.
  auto moved = road.Call<v1::MoveFileResponse>(kMove, R"({"from":"Old.md","to":"notes/New.md"})");
  EXPECT_FALSE(moved.has_error());
  EXPECT_FALSE(moved.is_index_outdated());
  ASSERT_TRUE(moved.has_moved());
  EXPECT_EQ(moved.moved().to(), "notes/New.md");
  EXPECT_EQ(Strings(moved.moved().repaired()), std::vector<std::string>{"A.md"});
  // C.md holds the same plain link as A.md, yet stays dangling along with B.md. A repair that
  // stops part-way still answers as a move, without an error.
  EXPECT_EQ(Strings(moved.moved().dangling()), (std::vector<std::string>{"B.md", "C.md"}));
  EXPECT_TRUE(road.vault().Exists("notes/New.md"));

  auto gone = road.Call<v1::MoveFileResponse>(kMove, R"({"from":"nothing.md","to":"x.md"})");
  EXPECT_EQ(v1::ErrorCode_Name(gone.error()), "ERROR_CODE_NOT_FOUND");

  // From here on writes are refused, which must answer 503 for the whole call and leave pic.png
  // where it is.
  auto sealed = road.writes().Seal();
  auto closing = road.Post(kMove, R"({"from":"pic.png","to":"pic2.png"})");
  EXPECT_EQ(closing.status, 503);
  EXPECT_EQ(closing.body, R"({"code":"unavailable","message":"this vault is closing"})");
  EXPECT_TRUE(road.vault().Exists("pic.png"));
}

TEST(FileRoadTest, RemoveAndEmptyTrashTellThePageTrees) {
  Road road({File("Old.md", "# Old\n"), File("A.md", "See [[Old]].\n"), File("pic.png", "PNG")});
  // Subscribed before the first removal, so that its change cannot be missed.
  auto changes = road.notices().SubscribeChanges();

  auto removed = road.Call<v1::RemoveFileResponse>(kRemove, R"({"path":"Old.md"})");
  EXPECT_EQ(removed.trashed(), ".trash/Old.md");
  // Removing a note repairs no links, so the note that pointed to it is reported.
  EXPECT_EQ(Strings(removed.dangling()), std::vector<std::string>{"A.md"});
  EXPECT_FALSE(removed.has_error());
  EXPECT_FALSE(road.vault().Exists("Old.md"));
  EXPECT_TRUE(HearsOf(changes, {"Old.md"}));

  auto missing = road.Call<v1::RemoveFileResponse>(kRemove, R"({"path":"never.md"})");
  EXPECT_EQ(v1::ErrorCode_Name(missing.error()), "ERROR_CODE_NOT_FOUND");

  auto emptied = road.Call<v1::EmptyTrashResponse>(kEmpty, "{}");
  EXPECT_EQ(emptied.undeleted_size(), 0);
  EXPECT_FALSE(road.vault().Exists(".trash/Old.md"));
  // The change names the folder, not the file that was deleted from it.
  EXPECT_TRUE(HearsOf(changes, {".trash"}));
}

TEST(FileRoadTest, CreateFolder) {
  Road road({File("a.md", "x\n")});
  // Both levels are made in one call, and success is an empty message.
  EXPECT_EQ(road.Post(kMkdir, R"({"path":"new/deep"})").body, "{}");
  EXPECT_TRUE(std::filesystem::is_directory(road.vault().Path("new/deep")));
  // A file standing where a parent folder is needed is told as already existing, in the body.
  auto under_file = road.Call<v1::CreateFolderResponse>(kMkdir, R"({"path":"a.md/sub"})");
  EXPECT_EQ(v1::ErrorCode_Name(under_file.error()), "ERROR_CODE_ALREADY_EXISTS");

  auto sealed = road.writes().Seal();
  auto closing = road.Post(kMkdir, R"({"path":"late"})");
  EXPECT_EQ(closing.status, 503);
  EXPECT_EQ(closing.body, R"({"code":"unavailable","message":"this vault is closing"})");
  EXPECT_FALSE(road.vault().Exists("late"));
}

// Paths the vault refuses answer their codes, or an invalid argument with
// a short text, never an internal error that repeats the path; a folder made
// for a name too long does not stay.
TEST(FileRoadTest, PathsTheVaultRefusesAnswerWithoutThem) {
  Road road({File("a.md", "x\n"), Folder("sub")});
  const RefusedPaths refused(road);
  // The names follow the member order of RefusedPaths, so reordering its members changes what they
  // hold.
  const auto& [long_name, folder_name, long_path, app, too_long, loop, invalid_name] = refused;
  // Paths go into the JSON without escaping, so they must hold no quote or backslash.
  auto path = [](const std::string& p) { return R"({"path":")" + p + R"("})"; };
  auto move = [](const std::string& from, const std::string& to) {
    return R"({"from":")" + from + R"(","to":")" + to + R"("})";
  };
  // Each row gives a call, its body and the refusal expected. The kinds row with a.md shows that
  // one refused path fails the whole request.
  ExpectRefusals(road, refused, {
      {kList, path(".quorl/x.md"), app},
      {kList, path(long_name), too_long},
      {kList, path(long_path), too_long},
      {kList, path("loop.md"), loop},
      {kList, path("lf/x.md"), loop},
      {kKinds, R"({"paths":[")" + long_name + R"("]})", too_long},
      {kKinds, R"({"paths":["a.md","loop.md"]})", loop},
      {kMkdir, path(".quorl/x"), app},
      {kMkdir, path(long_path), invalid_name},
      {kMkdir, path("fresh/" + long_name + "/x"), invalid_name},
      {kMkdir, path("lf/x"), loop},
      {kMove, move("a.md", ".quorl/a.md"), app},
      {kMove, move("a.md", "fresh/" + long_name), invalid_name},
      {kMove, move("a.md", long_path), invalid_name},
      {kMove, move("lf/x.md", "b.md"), loop},
      {kRemove, path(".quorl/x.md"), app},
      {kRemove, path("lf/x.md"), loop},
  });
  // The refused moves of a.md must leave it in place with its content.
  EXPECT_EQ(road.vault().Read("a.md"), "x\n");
  // The parent fresh is valid by itself, so it would remain if folders were made before the long
  // name was refused.
  for (const std::string& folder : {folder_name, std::string("fresh"), std::string(".quorl/x")}) {
    EXPECT_FALSE(road.vault().Exists(folder)) << folder.substr(0, 20);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::filesvc
