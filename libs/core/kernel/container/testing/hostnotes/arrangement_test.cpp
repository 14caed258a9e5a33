/*
 * Exercises moving, renaming and removing notes, and asking for a vault's problems, through the
 * plugin host endpoint, and checks both the answers and the files left behind. Except for the
 * cancel test, each test seeds a PluginWindowRoad with files, sends requests through DoVault and
 * reads back the RPC code, the message and the raw body. A refusal of the whole call shows in the
 * RPC code, while the failure of one note shows as an error in its own entry of an otherwise
 * successful answer. The cancel test builds its own vault calls over a wrapped NoteChanges,
 * because it has to hold the context that gets canceled.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using base::testing::File;

// Quoted for the shell.
std::string Quoted(const std::filesystem::path& path) {
  // Inside single quotes a POSIX shell takes every character literally except the single quote,
  // which can't be escaped there. Each one therefore ends the quoting, adds an escaped quote and
  // starts quoting again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char ch : path.string()) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The differences between two folders as git shows them; empty when none.
// Git compares files only, so a folder emptied by a move is no difference.
std::string Diff(const std::filesystem::path& expected, const std::filesystem::path& actual,
                 const std::filesystem::path& scratch) {
  // The output file goes into scratch, which must lie outside both compared folders, or the file
  // itself would count as a difference.
  const auto out = scratch / "diff.txt";
  // Stderr joins the same file, so an error message from git makes the result non-empty and fails
  // a comparison with "". The order of the redirects matters: 2>&1 has to come after the > to
  // point at the file too.
  const std::string command = "git diff --no-index --no-color " + Quoted(expected) + " " + Quoted(actual) + " > " +
                              Quoted(out) + " 2>&1";
  (void)std::system(command.c_str());
  // The text alone decides, not the exit status: git diff --no-index exits with 1 for plain
  // differences. std::system waits for the shell to end, so the output is complete when it is
  // read.
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works for a message with a repeated paths field, here the move and the remove requests. The
// paths keep their order, which the answers are matched against, and the other fields keep their
// defaults, so a caller sets the folder afterwards.
template <typename Req>
Req WithPaths(std::initializer_list<const char*> paths) {
  // Req appears only in the return type, so it can't be deduced and callers have to name it.
  Req request;
  for (const char* path : paths) request.add_paths(path);
  return request;
}

// The links are written both with the old folder ([[inbox/a]]) and by bare name ([[a]]), and the
// test expects both forms to reach the notes in done/ with no text rewritten.
TEST(HostArrangementTest, MovingLinkedNotesMovesTheFilesAndTheirLinksStillReachThem) {
  PluginWindowRoad host({File("index.md", "# Index\n\n[[inbox/a]] [[inbox/b]] [[c]]\n"),
                         File("inbox/a.md", "a links [[inbox/b]]\n"), File("inbox/b.md", "b\n"),
                         File("inbox/c.md", "c links [[a]]\n")},
                        {.watch_writes = true});
  // All three notes move in one call, including the two that link to others of the batch: a links
  // b, and c links a.
  auto request = WithPaths<v1::HostVaultServiceMoveNotesRequest>({"inbox/a.md", "inbox/b.md", "inbox/c.md"});
  request.set_folder("done");
  auto moved = host.DoVault<v1::HostVaultServiceMoveNotesResponse>("MoveNotes", request);
  ASSERT_EQ(moved.code, "") << moved.body;
  // Fatal, because the loop below indexes three entries and reading past the end of a repeated
  // field is undefined.
  ASSERT_EQ(moved.msg.moves_size(), 3) << moved.body;
  const char* to[] = {"done/a.md", "done/b.md", "done/c.md"};
  for (int i = 0; i < 3; ++i) {
    const auto& move = moved.msg.moves(i);
    // UNSPECIFIED, the enum's zero value, is what an entry without an error carries; the detail is
    // printed should there be one.
    EXPECT_EQ(move.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << move.detail();
    EXPECT_EQ(move.move().from(), request.paths(i));
    EXPECT_EQ(move.move().to(), to[i]);
    // The index reaches a moved note by its name still: nothing to rewrite.
    EXPECT_TRUE(move.move().repaired().empty()) << moved.body;
    // Dangling has to be empty as well: an empty repaired list alone would also fit links that
    // were left broken.
    EXPECT_TRUE(move.move().dangling().empty()) << moved.body;
  }
  // Beside the notes, the vault's own identity.
  base::testing::TempTree expected({File("vault/index.md", "# Index\n\n[[inbox/a]] [[inbox/b]] [[c]]\n"),
                                    File("vault/done/a.md", "a links [[inbox/b]]\n"), File("vault/done/b.md", "b\n"),
                                    File("vault/done/c.md", "c links [[a]]\n"),
                                    File("vault/.quorl/config.json", host.road().vault().Read(".quorl/config.json"))});
  // The expected tree has the vault in a subfolder, so its root can hold the diff output without
  // being compared. The config is copied from the real vault above, since its content differs from
  // anything the test could spell out.
  EXPECT_EQ(Diff(expected.Path("vault"), host.road().vault().Path(""), expected.Path("")), "");

  // The files being right doesn't show that the index is, so the links are asked for again:
  // index.md still says [[inbox/a]], and its first link must now answer done/a.md.
  v1::GetLinksRequest links;
  links.set_path("index.md");
  auto reached = host.DoVault<v1::GetLinksResponse>("GetLinks", links);
  ASSERT_EQ(reached.msg.links_size(), 3) << reached.body;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reached.msg.links(i).to(), to[i]) << reached.body;
  EXPECT_GT(host.road().Wakes(), 0);
}

TEST(HostArrangementTest, EachMoveAnswersForItselfAndTheBatchGoesOn) {
  PluginWindowRoad host(
      {File("a.md", "a\n"), File("sub/b.md", "b\n"), File("c.md", "c\n"), File("dest/c.md", "taken\n")});
  auto request = WithPaths<v1::HostVaultServiceMoveNotesRequest>({"missing.md", "sub/b.md", "c.md", "../out.md"});
  request.set_folder("dest");
  auto moved = host.DoVault<v1::HostVaultServiceMoveNotesResponse>("MoveNotes", request);
  ASSERT_EQ(moved.code, "") << moved.body;
  ASSERT_EQ(moved.msg.moves_size(), 4) << moved.body;
  EXPECT_EQ(moved.msg.moves(0).error(), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND) << moved.body;
  EXPECT_EQ(moved.msg.moves(1).move().to(), "dest/b.md") << moved.body;
  EXPECT_EQ(moved.msg.moves(2).error(), v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS) << moved.body;
  EXPECT_NE(moved.msg.moves(2).detail(), "");
  // A refused move still names the note it was about.
  EXPECT_EQ(moved.msg.moves(2).move().from(), "c.md");
  EXPECT_EQ(moved.msg.moves(3).error(), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT) << moved.body;
  // Neither side of the refused move may change: the target keeps its text and the source stays
  // where it was.
  EXPECT_EQ(host.road().vault().Read("dest/c.md"), "taken\n");
  EXPECT_EQ(host.road().vault().Read("c.md"), "c\n");

  // A note already in the folder stays, answered by its path alone; an
  // empty folder is the vault's top.
  auto stay = WithPaths<v1::HostVaultServiceMoveNotesRequest>({"dest/b.md"});
  // By now dest/b.md exists because the first batch moved it there from sub/, so this request
  // depends on that one.
  stay.set_folder("dest");
  auto stayed = host.DoVault<v1::HostVaultServiceMoveNotesResponse>("MoveNotes", stay);
  ASSERT_EQ(stayed.msg.moves_size(), 1) << stayed.body;
  EXPECT_EQ(stayed.msg.moves(0).error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << stayed.body;
  EXPECT_EQ(stayed.msg.moves(0).move().from(), "dest/b.md");
  // An empty target with no error tells "nothing to do" apart from a move that happened.
  EXPECT_EQ(stayed.msg.moves(0).move().to(), "") << stayed.body;
  // The folder is left unset, which in proto3 reads as the empty string, so dest/b.md becomes
  // b.md.
  auto top = host.DoVault<v1::HostVaultServiceMoveNotesResponse>(
      "MoveNotes", WithPaths<v1::HostVaultServiceMoveNotesRequest>({"dest/b.md"}));
  ASSERT_EQ(top.msg.moves_size(), 1) << top.body;
  EXPECT_EQ(top.msg.moves(0).move().to(), "b.md") << top.body;
  EXPECT_TRUE(host.road().vault().Exists("b.md"));
}

// The note services, with the call canceled once the first note is done.
class CancelAfterFirst final : public he::NoteChanges {
 public:
  // The inner services are kept by reference and not owned, so they must outlive this object.
  CancelAfterFirst(const he::NoteChanges& inner, base::CancelFunc cancel) : inner_(inner), cancel_(std::move(cancel)) {}
  he::NoteRenamed RenameNote(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const std::string& title) const override {
    // Passed on without canceling, as are the other methods that neither move nor remove a note.
    return inner_.RenameNote(ctx, vault, path, title);
  }
  base::Partial<he::MoveResult> MoveNote(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const std::string& to) const override {
    // The inner call has to finish before the cancel. Canceling first would hand it a dead
    // context, and the first note might not be moved at all.
    auto moved = inner_.MoveNote(ctx, vault, from, to);
    cancel_();
    return moved;
  }
  he::NoteRemoved RemoveNote(const base::Context& ctx, const Vault& vault, const std::string& path) const override {
    // Same order as in MoveNote: the note is removed under a live context, and the caller finds
    // the context canceled when it turns to the next one.
    auto removed = inner_.RemoveNote(ctx, vault, path);
    cancel_();
    return removed;
  }
  base::Result<he::ProblemsFound> GetProblems(const base::Context& ctx, const Vault& vault,
                                              const std::vector<std::string>& checks) const override {
    return inner_.GetProblems(ctx, vault, checks);
  }
  base::Result<std::vector<he::VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                               const Vault& vault) const override {
    return inner_.GetParseProblems(ctx, vault);
  }
  std::vector<he::NoteEdited> AddLinks(const base::Context& ctx, const Vault& vault,
                                       const std::vector<he::LinkAddition>& additions) const override {
    return inner_.AddLinks(ctx, vault, additions);
  }
  he::NoteEdited UpdateLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::Link& fields,
                             const FileStat& baseline) const override {
    return inner_.UpdateLinks(ctx, vault, from, target, fields, baseline);
  }
  he::NoteEdited RemoveLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::LinkRole& role,
                             const FileStat& baseline) const override {
    return inner_.RemoveLinks(ctx, vault, from, target, role, baseline);
  }
  std::vector<he::NoteEdited> WriteFrontmatter(const base::Context& ctx, const Vault& vault,
                                               const std::vector<he::FrontmatterWrite>& writes) const override {
    return inner_.WriteFrontmatter(ctx, vault, writes);
  }

 private:
  const he::NoteChanges& inner_;
  // Called from const methods, so it must be callable through a const object. A second call would
  // come only if the batch went on after the cancel.
  base::CancelFunc cancel_;
};

// Each batch has three notes: the first is done, and the other two must answer NOT_ATTEMPTED
// instead of being dropped from the answer.
TEST(HostArrangementTest, ACancelAfterTheFirstNoteLeavesTheOthersNotAttempted) {
  PluginWindowRoad host({File("a.md", "a\n"), File("b.md", "b\n"), File("c.md", "c\n")});
  // What the window lends the host endpoint, its note changes wrapped to
  // cancel the call after the first note.
  const std::shared_ptr<const he::Lent> lent_by_window = host::RolesOf(host.road().host().plugins())->lender.Get();
  // Fatal, as the pointer is dereferenced below to build the wrapper.
  ASSERT_NE(lent_by_window->Notes, nullptr);
  // The order of the rounds matters, since they share one vault. Moving runs first and leaves
  // moved/a.md, b.md and c.md, which are the paths the removing round asks for.
  for (const bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "RemoveNotes" : "MoveNotes");
    // A canceled context stays canceled, so each round needs a new one.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // Declared before the lender and the calls, so it is destroyed after them; the lender holds a
    // plain pointer to it.
    CancelAfterFirst canceling(*lent_by_window->Notes, cancel);
    he::Lender lender;
    // Everything the window lends is copied first and Notes replaced after it. In the other order
    // the copy would overwrite the wrapper.
    lender.Update([&](he::Lent& lent) {
      lent = *lent_by_window;
      lent.Notes = &canceling;
    });
    // These calls run in the process, not over HTTP, so the test can pass in the very context that
    // the wrapper cancels.
    auto calls = he::NewVaultCalls(&lender);
    std::vector<std::pair<int, std::string>> got;  // code, detail
    std::string first;
    if (removing) {
      auto answered = calls->RemoveNotes(
          ctx, connect::Request(WithPaths<v1::HostVaultServiceRemoveNotesRequest>({"b.md", "c.md", "moved/a.md"})));
      ASSERT_TRUE(answered) << answered.error().Message();
      for (const auto& entry : answered->msg().removals()) got.emplace_back(entry.error(), entry.detail());
      first = answered->msg().removals(0).trash_path();
    } else {
      auto request = WithPaths<v1::HostVaultServiceMoveNotesRequest>({"a.md", "b.md", "c.md"});
      request.set_folder("moved");
      auto answered = calls->MoveNotes(ctx, connect::Request(request));
      ASSERT_TRUE(answered) << answered.error().Message();
      for (const auto& entry : answered->msg().moves()) got.emplace_back(entry.error(), entry.detail());
      first = answered->msg().moves(0).move().to();
    }
    // The detail names the note that was not reached. For the removing round the second entry
    // reads "the call was canceled before c.md was removed".
    const std::string verb = removing ? "removed" : "moved";
    const std::vector<std::pair<int, std::string>> want = {
        {v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED, ""},
        {v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED,
         "the call was canceled before " + std::string(removing ? "c.md" : "b.md") + " was " + verb},
        {v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED,
         "the call was canceled before " + std::string(removing ? "moved/a.md" : "c.md") + " was " + verb},
    };
    EXPECT_EQ(got, want);
    // The first note was really handled, not just reported without an error: b.md has a path in
    // the trash, or a.md its new one.
    EXPECT_EQ(first, removing ? ".trash/b.md" : "moved/a.md");
  }
  // Both files were last in line in the removing round, or second and third, so their presence
  // shows that the canceled batch touched nothing after b.md.
  EXPECT_TRUE(host.road().vault().Exists("moved/a.md"));
  EXPECT_TRUE(host.road().vault().Exists("c.md"));
}

// The folder stands between two notes, so the refusal must neither stop the batch nor take
// sub/inner.md along.
TEST(HostArrangementTest, RemovingAFolderIsRefusedAndTheNotesBesideItGoToTheTrash) {
  PluginWindowRoad host(
      {File("a.md", "a\n"), File("sub/inner.md", "inner\n"), File("b.md", "b\n"), File("links.md", "[[a]]\n")});
  auto removed = host.DoVault<v1::HostVaultServiceRemoveNotesResponse>(
      "RemoveNotes", WithPaths<v1::HostVaultServiceRemoveNotesRequest>({"a.md", "sub", "b.md"}));
  ASSERT_EQ(removed.code, "") << removed.body;
  ASSERT_EQ(removed.msg.removals_size(), 3) << removed.body;
  EXPECT_EQ(removed.msg.removals(0).trash_path(), ".trash/a.md") << removed.body;
  // The repeated field is copied into a vector to compare it whole. Only links.md links to a.md,
  // so it is the one note reported as left with a broken link.
  EXPECT_EQ(std::vector<std::string>(removed.msg.removals(0).broken_links().begin(),
                                     removed.msg.removals(0).broken_links().end()),
            std::vector<std::string>{"links.md"});
  EXPECT_EQ(removed.msg.removals(1).path(), "sub");
  EXPECT_EQ(removed.msg.removals(1).error(), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE) << removed.body;
  EXPECT_EQ(removed.msg.removals(1).detail(), "sub is a folder; pass the paths of the notes to remove");
  EXPECT_EQ(removed.msg.removals(2).trash_path(), ".trash/b.md") << removed.body;
  EXPECT_FALSE(host.road().vault().Exists("a.md"));
  EXPECT_EQ(host.road().vault().Read(".trash/a.md"), "a\n");
  // The note inside the refused folder is still in place.
  EXPECT_EQ(host.road().vault().Read("sub/inner.md"), "inner\n");
}

TEST(HostArrangementTest, RenameAnswersTheTrimmedTitleAndRepairsTheLinksToTheNote) {
  PluginWindowRoad host({File("Old.md", "# Old\n"), File("a.md", "See [[Old]].\n"), File("sub/inner.md", "inner\n")});
  // A relative link to "." points at the folder that holds it, so "here" is the vault's own folder
  // and "here/sub" leads to sub. The refusals below use both.
  std::filesystem::create_symlink(".", host.road().vault().Path("here"));
  v1::HostVaultServiceRenameNoteRequest request;
  request.set_path("Old.md");
  // The spaces around the title must not end up in the file name: "  New  " gives New.md.
  request.set_title("  New  ");
  auto renamed = host.DoVault<v1::HostVaultServiceRenameNoteResponse>("RenameNote", request);
  ASSERT_EQ(renamed.code, "") << renamed.body;
  EXPECT_EQ(renamed.msg.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << renamed.body;
  EXPECT_EQ(renamed.msg.title(), "New");
  EXPECT_EQ(renamed.msg.path(), "New.md");
  EXPECT_EQ(renamed.msg.name_source(), v1::NAME_SOURCE_FILENAME);
  EXPECT_EQ(renamed.msg.move().from(), "Old.md");
  EXPECT_EQ(renamed.msg.move().to(), "New.md");
  EXPECT_EQ(std::vector<std::string>(renamed.msg.move().repaired().begin(), renamed.msg.move().repaired().end()),
            std::vector<std::string>{"a.md"});
  EXPECT_EQ(host.road().vault().Read("a.md"), "See [[New]].\n");

  // Refusals answer the path asked with a code and the reason.
  const struct {
    // The refusals run against the vault as the rename left it, so New.md exists and Old.md
    // doesn't. Its title "a" collides with a.md, and the title " " has nothing left once trimmed.
    std::string path, title;
    v1::HostVaultErrorCode code;
  } refusals[] = {
      {"missing.md", "X", v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
      {"New.md", "a", v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS},
      {"New.md", " ", v1::HOST_VAULT_ERROR_CODE_INVALID_NAME},
      // a folder, a link to the vault's folder and a folder below it: no note to rename
      {"sub", "X", v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"here", "X", v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"here/sub", "X", v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
  };
  for (const auto& refusal : refusals) {
    request.set_path(refusal.path);
    request.set_title(refusal.title);
    auto refused = host.DoVault<v1::HostVaultServiceRenameNoteResponse>("RenameNote", request);
    EXPECT_EQ(refused.msg.error(), refusal.code) << refused.body;
    EXPECT_EQ(refused.msg.path(), refusal.path);
    EXPECT_NE(refused.msg.detail(), "");
  }
  // The heading still says Old: the rename changed the file name and the links to the note, not
  // its text.
  EXPECT_EQ(host.road().vault().Read("New.md"), "# Old\n");
  EXPECT_EQ(host.road().vault().Read("sub/inner.md"), "inner\n");
  // Catches a folder or link that was renamed to the title X despite the refusal.
  EXPECT_FALSE(host.road().vault().Exists("X"));
  // The title is still X from the last refusal, so only the path needs setting.
  request.set_path("sub");
  EXPECT_EQ(host.DoVault<v1::HostVaultServiceRenameNoteResponse>("RenameNote", request).msg.detail(),
            "sub is a folder; pass the path of a note to rename");
}

// The vault has one link to nowhere and one note whose frontmatter is broken YAML, so a check that
// ran has something to find.
TEST(HostArrangementTest, VaultProblemsNameTheChecksThatRan) {
  PluginWindowRoad host({File("a.md", "[[nowhere]]\n"), File("bad.md", "---\ntitle: [unclosed\n---\nx\n")});
  auto defaults =
      host.DoVault<v1::GetVaultProblemsResponse>("GetVaultProblems", v1::GetVaultProblemsRequest(), "p.read");
  ASSERT_EQ(defaults.code, "") << defaults.body;
  EXPECT_EQ(std::vector<std::string>(defaults.msg.checks().begin(), defaults.msg.checks().end()),
            (std::vector<std::string>{"parse", "frontmatter", "ambiguous"}));
  // Dangling is not among the default checks, so the link to nowhere in a.md must go unreported
  // here.
  for (const auto& problem : defaults.msg.problems()) EXPECT_NE(problem.check(), "dangling") << defaults.body;

  v1::GetVaultProblemsRequest dangling;
  dangling.add_checks("dangling");
  auto found = host.DoVault<v1::GetVaultProblemsResponse>("GetVaultProblems", dangling, "p.read");
  ASSERT_EQ(found.msg.problems_size(), 1) << found.body;
  EXPECT_EQ(found.msg.problems(0).path(), "a.md");
  EXPECT_EQ(found.msg.problems(0).check(), "dangling");
  EXPECT_EQ(found.msg.problems(0).target_value(), "nowhere");

  // Replaces the one check instead of adding a second. An unknown name fails the whole call.
  dangling.set_checks(0, "no-such-check");
  EXPECT_EQ(host.DoVault<v1::GetVaultProblemsResponse>("GetVaultProblems", dangling, "p.read").code, "internal");
}

// Covers both sides of the limit, 50 and 51 paths, and which refusal wins when several would
// apply.
TEST(HostArrangementTest, ChangesNeedWritingAndABatchIsBoundedBeforeTheCaller) {
  PluginWindowRoad host({File("a.md", "a\n")});
  auto fifty = WithPaths<v1::HostVaultServiceMoveNotesRequest>({});
  // Adds n0.md to n49.md, none of which exist. At the limit the call still succeeds and answers
  // for each of the 50.
  for (int i = 0; i < 50; ++i) fifty.add_paths("n" + std::to_string(i) + ".md");
  auto ran = host.DoVault<v1::HostVaultServiceMoveNotesResponse>("MoveNotes", fifty);
  EXPECT_EQ(ran.code, "");
  EXPECT_EQ(ran.msg.moves_size(), 50);
  // The 51st path takes the request over the limit, and it is the one note that does exist.
  fifty.add_paths("a.md");
  const struct {
    std::string token;
    std::string code;
  } cases[] = {{"p.read", "permission_denied"}, {"p.write", "invalid_argument"}, {"nobody", "unauthenticated"}};
  // The token and the permission are read from the headers first; the limit
  // comes once the message is read.
  for (const auto& c : cases) {
    // The same oversized request goes out under each token, so the code shows which check came
    // first: p.read is refused for its permission although its batch is too long as well.
    auto refused = host.DoVault<v1::HostVaultServiceMoveNotesResponse>("MoveNotes", fifty, c.token);
    EXPECT_EQ(refused.code, c.code) << c.token;
    if (c.code == "invalid_argument") {
      EXPECT_NE(refused.body.find("too many notes: at most 50 per call"), std::string::npos) << refused.body;
    }
  }
  EXPECT_EQ(host.DoVault<v1::HostVaultServiceRemoveNotesResponse>(
                "RemoveNotes", WithPaths<v1::HostVaultServiceRemoveNotesRequest>({"a.md"}), "p.read")
                .code,
            "permission_denied");
  // The note was named in the oversized moves and in the refused removal, and none of them may
  // have touched it.
  EXPECT_TRUE(host.road().vault().Exists("a.md"));
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
