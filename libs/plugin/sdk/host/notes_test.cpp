/*
 * Runs the note and link calls of a client against a fake host in memory, and checks both what the
 * caller gets back and what went over the wire. Each test starts from a new host with the same few
 * notes. Some tests let the host act on those files, others program its next answer or fill its
 * index first. The recorded requests then show whether a call was sent at all and in what form.
 * The last but one test needs no host and checks the conversion of roles and links alone.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/links.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using base::testing::File;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
using testing::fakehost::FakeHost;

// The empty file dest/.keep is there so that the folder dest exists for the moves.
testing::fakehost::Options NoteFiles() {
  testing::fakehost::Options o;
  o.vaults = {{.id = "V1",
               .name = "One",
               .files = {File("a.md", "# A\n"), File("b.md", "# B\n"), File("c.md", "# C\n"),
                         File("dest/.keep", "")}}};
  return o;
}

// The order of the members matters: client_ is built from host_, so host_ has to be declared
// first, and it is then also destroyed after the client. GoogleTest makes a new fixture for each
// test, so moved or removed notes do not carry over.
class NotesTest : public ::testing::Test {
 protected:
  FakeHost host_{NoteFiles()};
  Client client_ = NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

// The missing note stands in the middle on purpose: a.md before it and c.md after it must both
// move, so one failure neither stops the batch nor shifts the results.
TEST_F(NotesTest, EachMovedNoteKeepsItsOwnError) {
  auto moves = client_.MoveNotes(ctx_, {"a.md", "gone.md", "c.md"}, "dest");
  ASSERT_TRUE(moves) << moves.error().Message();
  ASSERT_EQ(moves->size(), 3u);
  EXPECT_FALSE((*moves)[0].Err);
  EXPECT_TRUE((*moves)[0].Move.IsMoved);
  EXPECT_EQ((*moves)[0].Move.To, "dest/a.md");
  const NoteMove& failed = (*moves)[1];
  ASSERT_TRUE(failed.Err);
  EXPECT_TRUE(base::Is(failed.Err, domain::ErrNotFound()));
  EXPECT_EQ(failed.Err.Message(), "the vault holds no note at this path") << "the host's sentence is kept";
  EXPECT_TRUE(failed.Move.To.empty());
  EXPECT_FALSE(failed.Move.IsMoved);
  EXPECT_TRUE((*moves)[2].Move.IsMoved);
}

// The code is set on the response itself and not on an item, so the result is an error and there
// is no list to look through.
TEST_F(NotesTest, AWholeCallCodeGivesNoItems) {
  host_.Program("HostVaultService/MoveNotes", {.code = v1::HOST_VAULT_ERROR_CODE_NO_VAULT});
  auto moves = client_.MoveNotes(ctx_, {"a.md"}, "dest");
  ASSERT_FALSE(moves);
  EXPECT_TRUE(base::Is(moves.error(), domain::ErrNoVault()));
}

TEST_F(NotesTest, TheHostsSentenceReadsAsTheErrorAndStillMatches) {
  host_.Program("HostVaultService/RenameNote", {.code = v1::HOST_VAULT_ERROR_CODE_CONFLICT, .detail = "x"});
  auto renamed = client_.RenameNote(ctx_, "a.md", "New");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message(), "x");
  EXPECT_TRUE(base::Is(renamed.error(), domain::ErrChanged()));
}

// The title "  Alpha " comes back trimmed as "Alpha", and as the title is kept in the file name,
// the path changes with it to "Alpha.md".
TEST_F(NotesTest, RenamesAndRemoves) {
  auto renamed = client_.RenameNote(ctx_, "a.md", "  Alpha ");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Title, "Alpha");
  EXPECT_EQ(renamed->Path, "Alpha.md");
  EXPECT_TRUE(renamed->IsFilenamed);
  ASSERT_TRUE(renamed->Move);
  EXPECT_TRUE(renamed->Move->IsMoved);
  EXPECT_EQ(renamed->Move->From, "a.md");

  auto removed = client_.RemoveNotes(ctx_, {"b.md", "gone.md"});
  ASSERT_TRUE(removed) << removed.error().Message();
  ASSERT_EQ(removed->size(), 2u);
  EXPECT_FALSE((*removed)[0].Err);
  EXPECT_EQ((*removed)[0].Path, "b.md");
  EXPECT_TRUE(base::Is((*removed)[1].Err, domain::ErrNotFound()));
  // Asks the host again, so that the removal is seen in the vault and not just in the answer.
  EXPECT_FALSE(client_.StatFile(ctx_, "b.md"));
}

// A batch of 51 is refused as a whole with a protocol code, not with a code per item. The client
// does not split or shorten the batch, and the last line shows that a.md was left as it was.
TEST_F(NotesTest, BatchLimitsArriveUnchanged) {
  std::vector<std::string> many(51, "a.md");
  auto moves = client_.MoveNotes(ctx_, many, "dest");
  ASSERT_FALSE(moves);
  EXPECT_EQ(CodeOf(moves.error()), Code::kInvalidArgument);
  std::vector<LinkAddition> links(51, LinkAddition{.From = "a.md", .Baseline = {}, .Link = {}});
  auto added = client_.AddLinks(ctx_, links);
  ASSERT_FALSE(added);
  EXPECT_EQ(CodeOf(added.error()), Code::kInvalidArgument);
  EXPECT_EQ(client_.Read(ctx_, "a.md")->Content, "# A\n");
}

TEST_F(NotesTest, LinkEditsSendTheWrittenAddressAndCheckRoles) {
  // The word "sibling" is outside the five roles. UpdateLinks must refuse it, while AddLinks
  // further down sends the same link with its role unspecified.
  domain::Link sibling{.Target = {.Scheme = "name", .Value = "B"}, .Role = domain::LinkRole("sibling")};
  auto refused = client_.UpdateLinks(ctx_, "a.md", sibling.Target, sibling, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "\"sibling\" is not a role a link can have");
  // Roles are compared exactly, so "Ref" fails although "ref" is a role.
  auto removed = client_.RemoveLinks(ctx_, "a.md", sibling.Target, domain::LinkRole("Ref"), {});
  ASSERT_FALSE(removed);
  // No recorded request proves that the refusal came from the client, before anything was sent.
  EXPECT_TRUE(host_.Requests("HostVaultService/UpdateLinks").empty());
  EXPECT_TRUE(host_.Requests("HostVaultService/RemoveLinks").empty());

  auto read = client_.Read(ctx_, "a.md");
  ASSERT_TRUE(read);
  auto added = client_.AddLinks(
      ctx_, {{.From = "a.md", .Baseline = read->Stat, .Link = sibling},
             {.From = "a.md",
              .Baseline = read->Stat,  // stale after the first addition
              .Link = {.Target = {.Scheme = "note", .Value = "01J"}, .Role = domain::LinkRole("ref")}}});
  ASSERT_TRUE(added) << added.error().Message();
  const auto sent = host_.Sent<v1::HostVaultServiceAddLinksRequest>("HostVaultService/AddLinks");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].links_size(), 2);
  EXPECT_EQ(sent[0].links(0).to(), "B");
  EXPECT_EQ(sent[0].links(0).role(), v1::ROLE_UNSPECIFIED);
  // The scheme is written out for a note address but left away for a name, as "B" above shows.
  EXPECT_EQ(sent[0].links(1).to(), "note://01J");
  EXPECT_EQ(sent[0].links(1).role(), v1::ROLE_REF);
  ASSERT_EQ(added->size(), 2u);
  for (const LinkAdded& a : *added) {
    if (a.Err) {
      EXPECT_TRUE(a.Stat.IsZero()) << "a failed addition carries no stat";
    }
  }

  // An empty role passes the check, so this call does reach the host and fails there. It is the
  // only RemoveLinks request on record, because the one with "Ref" was never sent.
  ASSERT_FALSE(client_.RemoveLinks(ctx_, "a.md", {.Scheme = "name", .Value = "Z"}, domain::LinkRole(), {}));
  const auto removes = host_.Sent<v1::HostVaultServiceRemoveLinksRequest>("HostVaultService/RemoveLinks");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].role(), v1::ROLE_UNSPECIFIED);
}

TEST(LinkWireTest, RolesBothWaysAndMarkers) {
  const std::pair<v1::Role, const char*> table[] = {{v1::ROLE_PARENT, "parent"}, {v1::ROLE_CHILD, "child"},
                                                    {v1::ROLE_JUMP, "jump"},     {v1::ROLE_REF, "ref"},
                                                    {v1::ROLE_ATTACHMENT, "attachment"}};
  for (const auto& [wire, word] : table) {
    EXPECT_EQ(ReadRole(wire), word);
    EXPECT_EQ(WriteRole(domain::LinkRole(word)), wire);
    EXPECT_TRUE(CheckRole(domain::LinkRole(word)));
  }
  // The number 7 belongs to none of the roles in the table and reads as the empty role rather than
  // as an error.
  EXPECT_TRUE(ReadRole(7).empty());
  EXPECT_EQ(WriteRole(domain::LinkRole("Parent")), v1::ROLE_UNSPECIFIED);
  EXPECT_TRUE(CheckRole(domain::LinkRole()));

  v1::HostLink wire;
  // The cast puts a number into the message that the enum does not name; protobuf keeps it, as a
  // role from a newer host would arrive.
  wire.set_role(static_cast<v1::Role>(7));
  wire.set_target_scheme("name");
  wire.set_target_value("B");
  wire.set_note("why");
  wire.set_to_vault("V2");
  domain::ResolvedLink link = ReadLink(&wire);
  EXPECT_TRUE(link.Role.empty());
  EXPECT_TRUE(link.Marker.empty());
  EXPECT_EQ(link.Why, "why");
  EXPECT_EQ(link.ToVault, "V2");
  EXPECT_EQ(link.Target.GetWritten(), "B");
  wire.set_marker(v1::MARKER_ARROW);
  EXPECT_EQ(ReadLink(&wire).Marker, "arrow");
  EXPECT_EQ(ReadLink(nullptr), domain::ResolvedLink());
}

// The index is filled by hand, so the answers do not depend on what the files contain. The single
// link from a.md to b.md has to be found from both ends.
TEST_F(NotesTest, LookupsComeFromTheIndex) {
  testing::fakehost::Lookups lookups;
  v1::HostNoteRef ref;
  ref.set_path("a.md");
  ref.set_title("A");
  ref.set_id("01J");
  lookups.notes["a.md"] = ref;
  lookups.types["a.md"] = "person";
  lookups.named["A"] = {"a.md", "c.md"};
  v1::HostLink link;
  link.set_from("a.md");
  link.set_to("b.md");
  link.set_role(v1::ROLE_PARENT);
  lookups.links.push_back(link);
  host_.SetLookups("V1", lookups);

  auto notes = client_.GetNotes(ctx_, {"a.md", "zz.md"});
  ASSERT_TRUE(notes) << notes.error().Message();
  // The unknown path zz.md is left out of the map and does not make the call fail.
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->at("a.md").ID, "01J");
  auto types = client_.GetTypes(ctx_, {"a.md"});
  ASSERT_TRUE(types);
  EXPECT_EQ(types->at("a.md"), "person");
  EXPECT_EQ(client_.GetNamedPaths(ctx_, "A").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"a.md", "c.md"}));
  auto links = client_.GetLinks(ctx_, "a.md");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].Role, "parent");
  auto back = client_.GetBacklinks(ctx_, "b.md");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].From, "a.md");
  auto problems = client_.GetParseProblems(ctx_);
  ASSERT_TRUE(problems) << problems.error().Message();
  for (const auto& p : *problems) EXPECT_EQ(p.Kind, "parse");
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
