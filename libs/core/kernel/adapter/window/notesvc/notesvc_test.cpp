/*
 * Checks the wire conversions by direct calls and the service itself by HTTP posts through a
 * WindowRoad, whose vault files are read back from disk afterwards. Refusals are mostly compared
 * as whole JSON bodies, which also shows that no other field was sent. Tests about the index
 * switch on watch_writes and count how often the worker was woken. Every road test builds its own
 * vault, but the steps inside a test build on the files and counts that earlier steps left, so
 * their order matters.
 */
#include "core/kernel/adapter/window/notesvc/notesvc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/format.h"
#include "core/kernel/container/testing/window/refused_paths.h"
#include "core/kernel/container/testing/window/window_road.h"

namespace quorl::core::kernel::adapter::window::notesvc {
namespace {

using base::testing::File;
using container::testing::window::ExpectRefusals;
using container::testing::window::RefusedPaths;
// The note service as the programs' window serves it; the tests of what a
// write tells the index have the rig watch the window's writes.
using container::testing::window::WindowRoad;

// Connect routes a call by package, service and method name. These are plain strings, so a renamed
// method in the schema shows up here as a failing request and not as a compile error.
constexpr char kWrite[] = "/quorl.v1.NoteService/WriteNote";
constexpr char kRead[] = "/quorl.v1.NoteService/ReadNote";
constexpr char kCreate[] = "/quorl.v1.NoteService/CreateNote";
constexpr char kRename[] = "/quorl.v1.NoteService/RenameNote";
constexpr char kProperties[] = "/quorl.v1.NoteService/WriteProperties";

// What the system's own tool says of a file.
std::string Sha256sum(const std::filesystem::path& path) {
  // The digest comes from a program outside the code under test, so a mistake in the service's own
  // hashing cannot confirm itself.
  std::string command = "sha256sum '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  // A SHA-256 digest is 32 bytes, printed as 64 hex digits at the start of the line. Reading stops
  // there, before the file name that follows.
  std::array<char, 65> digest{};
  const size_t got = std::fread(digest.data(), 1, 64, pipe);
  ::pclose(pipe);
  // The length is what was really read, so a command that printed nothing gives an empty string
  // and not 64 zero bytes.
  return std::string(digest.data(), got);
}

std::string Json(const google::protobuf::Message& message) { return shared::protocol::ToJson(message).value(); }

TEST(FileStatWireTest, ZeroStatsAndTimes) {
  EXPECT_EQ(ConvertFileStatToWire(FileStat{}), std::nullopt);
  // Has a path but no time, so it is not the zero stat and does travel; only its time is missing,
  // which must stay missing on the way back.
  FileStat untimed{.Path = "a.md", .Size = 3, .Hash = "ab", .Version = 4};
  auto wire = ConvertFileStatToWire(untimed);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->mtime(), 0);
  EXPECT_EQ(wire->version(), 4u);
  EXPECT_TRUE(ConvertFileStatFromWire(&*wire).ModTime.IsZero());
  EXPECT_TRUE(ConvertFileStatFromWire(nullptr).IsZero());

  // The last nine digits are the fraction of a second, 123,456,789 ns. A conversion that went
  // through milliseconds would lose 456,789 of them and fail here.
  FileStat timed{.Path = "a.md", .ModTime = base::Time::FromUnixNanos(1'700'000'000'123'456'789)};
  wire = ConvertFileStatToWire(timed);
  EXPECT_EQ(wire->mtime(), 1'700'000'000'123'456'789);
  EXPECT_EQ(ConvertFileStatFromWire(&*wire).ModTime, timed.ModTime);
}

TEST(NewNamedLinkTest, RoleThenTargetThenMarker) {
  struct Case {
    // Role and marker are plain integers so that a row can hold numbers the schema does not name,
    // such as 42 and 9.
    int role;
    std::string to;
    int marker;
    std::string want;  // the failure; empty for none
  } cases[] = {
      {v1::ROLE_UNSPECIFIED, "B", 0, "no link has the role ROLE_UNSPECIFIED"},
      {v1::ROLE_UNSPECIFIED, "", 9, "no link has the role ROLE_UNSPECIFIED"},
      {42, "B", 0, "no link has the role 42"},
      {v1::ROLE_PARENT, "", 9, "a link needs a note to go to"},
      {v1::ROLE_REF, "B", 9, "no link has the marker 9"},
      {v1::ROLE_JUMP, "B", v1::MARKER_ARROW, ""},
  };
  // Rows with several faults pin the order of the checks: no role, no target and marker 9 together
  // must be told as the role, and a parent link with no target and marker 9 as the target.
  for (const Case& c : cases) {
    v1::Link link;
    link.set_role(static_cast<v1::Role>(c.role));
    link.set_to(c.to);
    link.set_marker(static_cast<v1::Marker>(c.marker));
    auto named = NewNamedLink(link);
    // The one accepted row is a jump link with an arrow, so its role and marker are written out
    // here. Another accepted row would need expectations of its own.
    if (c.want.empty()) {
      ASSERT_TRUE(named) << named.error().Message();
      EXPECT_EQ(named->Role.str(), "jump");
      EXPECT_EQ(named->Marker.str(), "arrow");
    } else {
      ASSERT_FALSE(named);
      EXPECT_EQ(named.error().Message(), c.want);
    }
  }
}

// The editor's save, over HTTP through the page handler.
TEST(NoteRoadTest, SaveConflictAndIndexFailure) {
  // The note begins with frontmatter on purpose: the read must leave it out of the body, and the
  // save must put the new body under it unchanged.
  WindowRoad road({File("a.md", "---\nid: 01J0000000000000000000000A\n---\nfirst\n")}, {.watch_writes = true});
  auto read = road.Call<v1::ReadNoteResponse>(kRead, R"({"path":"a.md"})");
  ASSERT_TRUE(read.has_at());
  EXPECT_EQ(read.body(), "first\n");
  // The hash is that of the whole file, frontmatter included, although the body holds the prose
  // alone.
  EXPECT_EQ(read.at().hash(), Sha256sum(road.vault().Path("a.md")));

  v1::WriteNoteRequest save;
  save.set_path("a.md");
  save.set_body("hello\n");
  // The baseline is what the page last read, both prose and stat; the save is accepted because the
  // file still matches it.
  save.mutable_baseline()->set_prose(read.body());
  *save.mutable_baseline()->mutable_at() = read.at();
  auto written = road.Call<v1::WriteNoteResponse>(kWrite, Json(save));
  ASSERT_TRUE(written.has_at());
  EXPECT_FALSE(written.has_error());
  EXPECT_FALSE(written.is_index_outdated());
  EXPECT_EQ(written.at().hash(), Sha256sum(road.vault().Path("a.md")));
  EXPECT_EQ(road.vault().Read("a.md"), "---\nid: 01J0000000000000000000000A\n---\nhello\n");
  EXPECT_EQ(road.Wakes(), 1);

  // Another program appends; the page still holds the first baseline.
  std::ofstream(road.vault().Path("a.md"), std::ios::app) << "outside\n";
  // The request is the same as before, so its baseline says "first" while the file now holds
  // "hello" and the line from outside.
  auto reply = road.Post(kWrite, Json(save));
  // A conflict is an outcome of the note and not a failed call, so the status stays 200 and the
  // code stands in the body.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"error":"ERROR_CODE_CONFLICT"})");
  EXPECT_EQ(road.Wakes(), 1) << "a refused write wakes nothing";
  EXPECT_EQ(road.vault().Read("a.md"), "---\nid: 01J0000000000000000000000A\n---\nhello\noutside\n");

  // Written, but the index could not follow.
  road.FailUpdates(base::NewError("disk full"));
  // Without a baseline there is nothing to compare, so the line added from outside no longer
  // blocks the save and the test reaches the index failure.
  save.clear_baseline();
  save.set_body("third\n");
  written = road.Call<v1::WriteNoteResponse>(kWrite, Json(save));
  // The stat and the flag arrive together and without an error: the page can go on saving from
  // this stat while the index is behind.
  ASSERT_TRUE(written.has_at());
  EXPECT_FALSE(written.has_error());
  EXPECT_TRUE(written.is_index_outdated());
  EXPECT_EQ(written.at().hash(), Sha256sum(road.vault().Path("a.md")));
  // One more than before, although the index update failed: the worker is woken because the file
  // did change.
  EXPECT_EQ(road.Wakes(), 2);
  auto task = road.FindTask("update index");
  ASSERT_TRUE(task);
  EXPECT_NE(task->Error.find("disk full"), std::string::npos) << task->Error;

  // The next clean write takes the task away.
  road.FailUpdates({});
  // The empty error set above ends the failing, so this write reaches both the file and the index.
  save.set_body("fourth\n");
  written = road.Call<v1::WriteNoteResponse>(kWrite, Json(save));
  EXPECT_FALSE(written.is_index_outdated());
  EXPECT_FALSE(road.FindTask("update index"));
  EXPECT_EQ(road.Wakes(), 3);
}

TEST(NoteRoadTest, WritesThatAreRefused) {
  WindowRoad road({File("a.md", "keep\n")}, {.watch_writes = true});
  // The rows are a body that brings its own frontmatter, a baseline whose prose is not what the
  // file holds, a baseline for a note that does not exist, and a body of 1,048,577 bytes, one more
  // than 1 MiB.
  struct Case {
    std::string request;
    std::string want;
  } cases[] = {
      {R"({"path":"a.md","body":"---\ntitle: x\n---\nbody\n"})", R"({"error":"ERROR_CODE_BODY_UNWRITABLE"})"},
      {R"({"path":"a.md","body":"x","baseline":{"prose":"other\n"}})", R"({"error":"ERROR_CODE_CONFLICT"})"},
      {R"({"path":"gone.md","body":"x","baseline":{"prose":""}})", R"({"error":"ERROR_CODE_CONFLICT"})"},
      {R"({"path":"big.md","body":")" + std::string((1 << 20) + 1, 'x') + R"("})", R"({"error":"ERROR_CODE_TOO_LARGE"})"},
  };
  for (const Case& c : cases) {
    auto reply = road.Post(kWrite, c.request);
    EXPECT_EQ(reply.status, 200) << c.want;
    EXPECT_EQ(reply.body, c.want);
  }
  EXPECT_EQ(road.vault().Read("a.md"), "keep\n");
  // Watching is on, so zero means that none of the four refusals woke the worker, and not that
  // nobody counted.
  EXPECT_EQ(road.Wakes(), 0);
}

// Paths the vault refuses answer their codes, or an invalid argument with
// a short text, never an internal error that repeats the path; a folder made
// for a name too long does not stay.
TEST(NoteRoadTest, PathsTheVaultRefusesAnswerWithoutThem) {
  WindowRoad road({File("a.md", "keep\n")});
  const RefusedPaths refused(road);
  // A structured binding takes the members in the order they are declared, so these names have to
  // follow the order in RefusedPaths.
  const auto& [long_name, folder_name, long_path, app, too_long, loop, invalid_name] = refused;
  auto path = [](const std::string& p) { return R"({"path":")" + p + R"("})"; };
  auto write = [](const std::string& p) { return R"({"path":")" + p + R"(","body":"x"})"; };
  auto create = [](const std::string& folder) { return R"({"path":")" + folder + R"(","title":"T"})"; };
  // The same long path has two answers: a read says that it is too long, a write or a creation
  // that the name is invalid. Both the app's own folder and links that loop are tried through
  // reading, writing, creating and renaming.
  ExpectRefusals(road, refused, {
      {kRead, path(".quorl/x.md"), app},
      {kRead, path(long_name), too_long},
      {kRead, path(long_path), too_long},
      {kRead, path("loop.md"), loop},
      {kRead, path("lf/x.md"), loop},
      {kWrite, write(".quorl/x.md"), app},
      {kWrite, write(long_name), invalid_name},
      {kWrite, write(long_path), invalid_name},
      {kWrite, write("fresh/deep/" + long_name), invalid_name},
      {kWrite, write("loop.md"), loop},
      {kWrite, write("lf/x.md"), loop},
      {kCreate, create(".quorl"), app},
      {kCreate, create(long_path.substr(0, long_path.size() - 5)), invalid_name},
      {kCreate, create("fresh/" + long_name), invalid_name},
      {kCreate, create("lf"), loop},
      {kRename, R"({"path":".quorl/x.md","title":"T"})", app},
      {kRename, R"({"path":"loop.md","title":"T"})", loop},
  });
  EXPECT_EQ(road.vault().Read("a.md"), "keep\n");
  // The refused requests named folders that did not exist, such as "fresh/deep". Looking for
  // "fresh" shows that none was left behind on the way to the refusal.
  for (const std::string& folder : {folder_name, std::string("fresh"), std::string(".quorl/x.md")}) {
    EXPECT_FALSE(road.vault().Exists(folder)) << folder.substr(0, 20);
  }
}

// A note's text reaches the page as a JSON string, never as a page of its own.
TEST(NoteRoadTest, NoteTextsTravelAsData) {
  // Markup stands in the text and in the file name, since both come from the vault and both pass
  // through this request.
  const std::string text = "<script>alert(1)</script>\n<img src=x onerror=alert(2)>\n";
  WindowRoad road({File("<b>odd</b>.md", text)});
  auto reply = road.Post(kRead, R"({"path":"<b>odd</b>.md"})");
  EXPECT_EQ(reply.status, 200);
  // The content type is part of the check: it is what keeps a browser from rendering the reply as
  // HTML.
  EXPECT_EQ(reply.content_type, "application/json");
  v1::ReadNoteResponse read;
  // The reply is decoded before comparing, because JSON may write "<" plainly or as an escape and
  // both mean the same text.
  ASSERT_TRUE(shared::protocol::FromJson(reply.body, read));
  EXPECT_EQ(read.body(), text);
}

TEST(NoteRoadTest, ReadOutcomes) {
  // big.md is ten bytes over 1 MiB, and bad.md opens a YAML list that it does not close, so its
  // frontmatter cannot be parsed.
  WindowRoad road({File("a.md", "body\n"), File("big.md", std::string((1 << 20) + 10, 'x')), File("pic.png", "PNG"),
             File("bad.md", "---\ntitle: [unclosed\n---\nbody\n")});
  struct Case {
    std::string path;
    std::string want_error;
    std::string want_problem;
  } cases[] = {
      {"missing.md", "ERROR_CODE_NOT_FOUND", ""},
      {"big.md", "ERROR_CODE_TOO_LARGE", ""},
      {"bad.md", "ERROR_CODE_UNREADABLE", "the frontmatter of this note cannot be read: yaml: "},
  };
  for (const Case& c : cases) {
    auto read = road.Call<v1::ReadNoteResponse>(kRead, R"({"path":")" + c.path + R"("})");
    EXPECT_EQ(v1::ErrorCode_Name(read.error()), c.want_error) << c.path;
    // No stat may come with an error: a page that got one could take it for the baseline of a
    // save.
    EXPECT_FALSE(read.has_at()) << c.path;
    EXPECT_EQ(read.body(), "") << c.path;
    // Compares the beginning only, as the words after "yaml: " are the parser's. An empty
    // expectation would match any text this way, which is why the next check asks for an empty
    // problem.
    EXPECT_EQ(read.problem().substr(0, c.want_problem.size()), c.want_problem) << c.path;
    if (c.want_problem.empty()) {
      EXPECT_EQ(read.problem(), "") << c.path;
    }
  }
}

// A property write changes the bytes of its keys only, against the stat the
// page read; a stale stat, a frontmatter that cannot be changed key by key
// and values that are no object are each refused with nothing written.
TEST(NoteRoadTest, WritePropertiesKeyByKey) {
  // The comment behind the title and the quotes around 'b' would be lost if the frontmatter were
  // parsed and written out anew, so they show whether bytes are kept. The quotes even sit inside
  // tags, a key that is changed.
  const std::string note =
      "---\nid: 01J0000000000000000000000A\ntitle: Plan # kept\ntags:\n  - a\n  - 'b'\nstatus: draft\n---\nbody\n";
  WindowRoad road({File("a.md", note), File("one.md", "---\n{tags: [a]}\n---\nx\n")}, {.watch_writes = true});
  auto read = road.Call<v1::ReadNoteResponse>(kRead, R"({"path":"a.md"})");
  ASSERT_TRUE(read.has_at());

  v1::WritePropertiesRequest write;
  write.set_path("a.md");
  // One request with the three kinds of change: tags gains an entry, null removes status, and done
  // is new and ends up after the other keys.
  write.set_values(R"({"tags":["a","b","c"],"status":null,"done":true})");
  *write.mutable_at() = read.at();
  auto written = road.Call<v1::WritePropertiesResponse>(kProperties, Json(write));
  ASSERT_TRUE(written.has_at()) << Json(written);
  EXPECT_FALSE(written.has_error());
  EXPECT_EQ(written.at().hash(), Sha256sum(road.vault().Path("a.md")));
  EXPECT_EQ(road.vault().Read("a.md"),
            "---\nid: 01J0000000000000000000000A\ntitle: Plan # kept\ntags:\n  - a\n  - 'b'\n  - c\ndone: true\n---\nbody\n");
  EXPECT_EQ(road.Wakes(), 1);

  // The stat read before that write is stale now.
  const std::string after = road.vault().Read("a.md");
  // The title was not touched by the first write, and still this is a conflict: the stat covers
  // the whole file, not single keys.
  write.set_values(R"({"title":"Other"})");
  EXPECT_EQ(road.Post(kProperties, Json(write)).body, R"({"error":"ERROR_CODE_CONFLICT"})");
  EXPECT_EQ(road.vault().Read("a.md"), after);

  write.set_path("one.md");
  // The stat belongs to a.md. It is cleared so that the refusal comes from the frontmatter of
  // one.md and not from a stat that does not match.
  write.clear_at();
  auto refused = road.Call<v1::WritePropertiesResponse>(kProperties, Json(write));
  EXPECT_EQ(refused.error(), v1::ERROR_CODE_UNREADABLE);
  EXPECT_NE(refused.problem().find("written on one line"), std::string::npos) << refused.problem();
  EXPECT_EQ(road.vault().Read("one.md"), "---\n{tags: [a]}\n---\nx\n");

  write.set_values("[1]");
  // Values that are no object are a malformed request, so the call itself fails with 400, unlike
  // the refusals above, which are codes in a normal reply.
  EXPECT_EQ(road.Post(kProperties, Json(write)).status, 400);
  // Still the one wake of the first write: the conflict, the unreadable frontmatter and the bad
  // values added none.
  EXPECT_EQ(road.Wakes(), 1);
}

TEST(NoteRoadTest, CreateNote) {
  std::vector<base::testing::TreeEntry> files{File("Target.md", "# T\n")};
  // Takes all of the names "Untitled note.md" and "Untitled note 2.md" to "Untitled note 100.md"
  // in the folder "full"; the first one has no number.
  for (int i = 1; i <= 100; ++i) {
    files.push_back(File(i == 1 ? "full/Untitled note.md" : base::Sprintf("full/Untitled note %d.md", i), "x\n"));
  }
  WindowRoad road(files);
  struct Refused {
    std::string request;
    std::string code;
    std::string message;
  } refused[] = {
      {R"({"title":"A","links":[{"to":"Target"}]})", "invalid_argument", "no link has the role ROLE_UNSPECIFIED"},
      {R"({"title":"A","links":[{"to":"","role":"ROLE_PARENT"}]})", "invalid_argument", "a link needs a note to go to"},
      {R"({"title":"A","links":[{"to":"Target","role":"ROLE_REF","marker":5}]})", "invalid_argument",
       "no link has the marker 5"},
      {R"({"title":"A","links":[{"to":"a|b.md","role":"ROLE_REF"}]})", "invalid_argument", "the link does not name a note"},
  };
  // The first three requests are stopped by NewNamedLink before the use case runs. The last has a
  // valid role and a target, so it passes that check and is refused by the creation itself; both
  // ways must end as an invalid argument.
  for (const Refused& r : refused) {
    auto reply = road.Post(kCreate, r.request);
    EXPECT_EQ(reply.status, 400) << r.request;
    EXPECT_NE(reply.body.find(R"("code":")" + r.code + R"(")"), std::string::npos) << reply.body;
    if (!r.message.empty()) {
      EXPECT_NE(reply.body.find(r.message), std::string::npos) << reply.body;
    }
  }
  // All the refused requests share the title A, so this one file name covers them.
  EXPECT_FALSE(road.vault().Exists("A.md")) << "a refused creation writes nothing";

  auto made = road.Call<v1::CreateNoteResponse>(kCreate, R"({"title":"Plan","links":[{"to":"Target.md","role":"ROLE_PARENT"}]})");
  EXPECT_EQ(made.path(), "Plan.md");
  EXPECT_NE(road.vault().Read("Plan.md").find("Target"), std::string::npos);

  // The title is two blanks and a tab. The root folder holds no untitled note yet, and those in
  // "full" do not count, so the name without a number is free.
  made = road.Call<v1::CreateNoteResponse>(kCreate, R"({"title":"  \t"})");
  EXPECT_EQ(made.path(), "Untitled note.md");
  EXPECT_FALSE(made.is_name_exhausted());

  // Here path names the folder to create in, the one that was filled above.
  made = road.Call<v1::CreateNoteResponse>(kCreate, R"({"title":" ","path":"full"})");
  EXPECT_TRUE(made.is_name_exhausted());
  EXPECT_EQ(made.path(), "");
  // Exhausted names are told by the flag alone; the page must not find an error code beside it.
  EXPECT_FALSE(made.has_error());

  // Plan.md exists since the earlier step. A title that was given is not changed to a free name,
  // as an untitled one would be; the creation is refused.
  made = road.Call<v1::CreateNoteResponse>(kCreate, R"({"title":"Plan"})");
  EXPECT_EQ(v1::ErrorCode_Name(made.error()), "ERROR_CODE_ALREADY_EXISTS");
}

// A rename whose link repair stops at a note it cannot change still answers
// as a rename: the page learns which links broke.
TEST(NoteRoadTest, RenameWithRepairStoppedPartWay) {
  // Three notes link to Old. B also names it in frontmatter written on one line, which the repair
  // cannot change, so A is repaired, B stops the work, and C is not reached.
  WindowRoad road({File("Old.md", "# Old\n"), File("A.md", "See [[Old]].\n"),
             File("B.md", "---\n{title: B, links: [{to: Old, role: ref}]}\n---\nAlso [[Old]].\n"),
             File("C.md", "And [[Old]].\n")});
  auto renamed = road.Call<v1::RenameNoteResponse>(kRename, R"({"path":"Old.md","title":"New"})");
  EXPECT_EQ(renamed.path(), "New.md");
  EXPECT_EQ(renamed.title(), "New");
  EXPECT_EQ(renamed.name_source(), v1::NAME_SOURCE_FILENAME);
  // The file had already moved when the repair stopped, so the failure is told by the dangling
  // list and not as an error.
  EXPECT_FALSE(renamed.has_error());
  ASSERT_TRUE(renamed.has_moved());
  EXPECT_EQ(renamed.moved().from(), "Old.md");
  EXPECT_EQ(renamed.moved().to(), "New.md");
  EXPECT_EQ(std::vector<std::string>(renamed.moved().repaired().begin(), renamed.moved().repaired().end()),
            std::vector<std::string>{"A.md"});
  EXPECT_EQ(std::vector<std::string>(renamed.moved().dangling().begin(), renamed.moved().dangling().end()),
            (std::vector<std::string>{"B.md", "C.md"}));
  EXPECT_TRUE(road.vault().Exists("New.md"));
  EXPECT_EQ(road.vault().Read("A.md"), "See [[New]].\n");
  // C has an ordinary link that could have been repaired; that it still says Old shows that the
  // repair ended at B and did not skip over it.
  EXPECT_EQ(road.vault().Read("C.md"), "And [[Old]].\n");

  // Onto a name that is taken: nothing moves, and the page hears why.
  renamed = road.Call<v1::RenameNoteResponse>(kRename, R"({"path":"New.md","title":"A"})");
  // A.md is one of the linking notes, so the title A leads to a name in use.
  EXPECT_EQ(v1::ErrorCode_Name(renamed.error()), "ERROR_CODE_ALREADY_EXISTS");
  EXPECT_FALSE(renamed.has_moved());
  EXPECT_TRUE(road.vault().Exists("New.md"));
}

TEST(NoteRoadTest, ClosingAndNoVault) {
  WindowRoad road({File("a.md", "keep\n")}, {.watch_writes = true});
  const std::pair<const char*, const char*> calls[] = {
      {kWrite, R"({"path":"a.md","body":"late\n"})"},
      {kCreate, R"({"title":"Late"})"},
      {kRename, R"({"path":"a.md","title":"Later"})"},
  };
  // Puts the window's writes into the state of a closing vault without a real switch; Open() below
  // ends it.
  auto sealed = road.writes().Seal();
  for (const auto& [procedure, request] : calls) {
    auto reply = road.Post(procedure, request);
    // Connect maps unavailable to HTTP status 503. Unlike a conflict, closing fails the call.
    EXPECT_EQ(reply.status, 503) << procedure;
    EXPECT_EQ(reply.body, R"({"code":"unavailable","message":"this vault is closing"})") << procedure;
  }
  EXPECT_EQ(road.vault().Read("a.md"), "keep\n");
  EXPECT_FALSE(road.vault().Exists("Late.md"));
  // Nothing was written, so there is no wake and no task: a closing refusal must not be mistaken
  // for an index that fell behind.
  EXPECT_EQ(road.Wakes(), 0);
  EXPECT_FALSE(road.FindTask("update index"));
  road.writes().Open();

  // A default vault has an empty ID, which is how GetShownVault knows that none is shown.
  road.shown().SetVault({});
  // Reading joins the three writing calls here. It is absent from the closing half because that
  // refusal comes from the admission of writes.
  for (const auto& [procedure, request] :
       {calls[0], calls[1], calls[2], std::pair<const char*, const char*>{kRead, R"({"path":"a.md"})"}}) {
    auto reply = road.Post(procedure, request);
    // Connect maps failed precondition to 400, the same status as an invalid argument, so the body
    // is needed to tell the two apart.
    EXPECT_EQ(reply.status, 400) << procedure;
    EXPECT_EQ(reply.body, R"({"code":"failed_precondition","message":"the window has no vault"})") << procedure;
  }
  EXPECT_EQ(road.vault().Read("a.md"), "keep\n");
}

TEST(NoteRoadTest, WatchEditsHeartbeatAndEveryStream) {
  WindowRoad road({File("a.md", "x\n")});
  auto client = v1::quorlv1connect::NewNoteServiceClient(road.http(), road.BaseUrl(), {connect::WithProtoJson()});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::unique_ptr<connect::ClientStream<v1::WatchEditsResponse>>> streams;
  // Two streams on one window show that an edit goes to each subscriber and is not used up by the
  // first to read it.
  for (int i = 0; i < 2; ++i) {
    auto stream = client->WatchEdits(ctx, connect::Request<v1::WatchEditsRequest>());
    ASSERT_TRUE(stream) << stream.error().Message();
    // Waiting for the first message also orders the test: WatchEdits subscribes before it sends,
    // so once this arrives the edit published below cannot come too early.
    ASSERT_TRUE((*stream)->Receive());
    EXPECT_EQ((*stream)->Msg().ByteSizeLong(), 0u) << "the first message is empty";
    streams.push_back(std::move(*stream));
  }
  // Quiet: the heartbeat repeats the empty message.
  ASSERT_TRUE(streams[0]->Receive());
  EXPECT_EQ(streams[0]->Msg().ByteSizeLong(), 0u);

  road.notices().PublishEdit(
      shared::note::domain::Edit{.Change = "c1", .Path = "a.md", .From = 2, .To = 5, .Text = "new", .IsDone = false});
  for (auto& stream : streams) {
    bool seen = false;
    // Heartbeats may arrive ahead of the edit, so several messages are read. The bound of 100 ends
    // the test if a stream does nothing but beat.
    for (int i = 0; i < 100 && !seen && stream->Receive(); ++i) {
      // An empty change marks a heartbeat, as the published edit carries "c1".
      if (stream->Msg().change().empty()) continue;
      seen = true;
      EXPECT_EQ(stream->Msg().path(), "a.md");
      EXPECT_EQ(stream->Msg().range().start(), 2);
      EXPECT_EQ(stream->Msg().range().end(), 5);
      EXPECT_EQ(stream->Msg().text(), "new");
      EXPECT_FALSE(stream->Msg().is_final());
    }
    EXPECT_TRUE(seen);
  }
  // Ends both calls on the server, whose loops would otherwise go on waiting for edits and sending
  // beats.
  cancel();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::notesvc
