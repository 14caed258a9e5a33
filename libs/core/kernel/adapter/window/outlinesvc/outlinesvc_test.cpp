/*
 * Runs the outline, link and connection handlers against a small note folder that is written to
 * disk and indexed, so answers come from the real queries unless a test lends a double. The
 * fixture hands each handler its queries through a parts struct and tells it through one shared
 * session which vault is shown. Tests change that vault, or build handlers with other parts, to
 * reach the remaining paths. Refusals are compared by status code and usually by their full
 * message, which also pins the order of the checks. FailureOf needs no vault and is tested apart,
 * as a table.
 */
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::outlinesvc {
namespace {

namespace note = shared::note::domain;
namespace nq = usecase::notequery;
using base::testing::File;
using connect::Code;

// The session the handlers ask for the current vault. They share this one object, so a test can
// change the vault after the handlers are built, as WithoutAShownVault does.
class Shown final : public page::PageSession {
 public:
  // Returns a copy made under the lock, so the caller's vault stays whole even if Set replaces the
  // stored one meanwhile.
  note::Vault GetCurrentVault() override {
    std::lock_guard lock(mu);
    return vault;
  }
  void Set(note::Vault v) {
    std::lock_guard lock(mu);
    vault = std::move(v);
  }
  std::mutex mu;
  note::Vault vault;
};

// Gives every asked path an entry, so a reply with an empty tab kind for a known note cannot be
// blamed on this query.
class EveryNoteMarkdown final : public port::notequery::TabKinds {
 public:
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context&, const note::Vault&, const std::vector<std::string>& paths) override {
    std::unordered_map<std::string, std::string> out;
    for (const auto& p : paths) out[p] = "markdown";
    return out;
  }
};

// Builds the front matter of a note with typed links. {{"a", "child"}} gives a links list with one
// entry, to a in the role child. The closing line ends with a newline, so the body can be appended
// directly. Targets are written without an extension; the tests below find them again as a.md and
// so on.
std::string LinksOf(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string out = "---\nlinks:\n";
  for (const auto& [to, role] : links) out += "  - to: " + to + "\n    role: " + role + "\n";
  return out + "---\n";
}

template <typename T>
connect::Request<T> Req(T msg) {
  return connect::Request<T>(std::move(msg));
}

// The call's failure; none when it was answered.
template <typename R>
base::Error Failed(const R& result) {
  return result ? base::Error() : result.error();
}

// Compares the whole message, so a wrapping prefix or an added detail fails the test too. The
// first check prints the message because two differing codes alone say little about the cause.
void ExpectStatus(const base::Error& err, Code code, const std::string& message) {
  EXPECT_EQ(connect::CodeOf(err), code) << err.Message();
  EXPECT_EQ(err.Message(), message);
}

// A parent p with children a, b and c; a refers to [[b]] and to a picture;
// h has headings.
class OutlineTest : public ::testing::Test {
 protected:
  // The vault's path is taken from tree, so tree must stay declared before vault: members are
  // built in the order of their declaration, whatever the order in this list.
  OutlineTest()
      : tree({
            File("vault/p.md", LinksOf({{"a", "child"}, {"b", "child"}, {"c", "child"}}) + "P\n"),
            File("vault/a.md", "---\ntype: thing\n---\nA, see [[b]] and ![[pic.png]].\n"),
            File("vault/b.md", "B\n"),
            File("vault/c.md", "C\n"),
            File("vault/pic.png", "png"),
            File("vault/h.md", LinksOf({{"c", "attachment"}}) + "# One\ntext\n## Two\n"),
        }),
        vault{note::VaultID("01HV0000000000000000000001"), "notes", tree.Path("vault").string()} {
    // Indexing fills the database the queries read, so it has to be finished before a test makes
    // its first call. The check is an EXPECT because GoogleTest's fatal ASSERT cannot be used in a
    // constructor.
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault.ID, tree.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
    shown->Set(vault);
  }

  base::Context ctx = base::Context::Background();
  base::testing::TempTree tree;
  note::Vault vault;
  adapter::index::testing::TempIndex index;
  std::shared_ptr<Shown> shown = std::make_shared<Shown>();
  std::shared_ptr<adapter::index::note::Queries> queries =
      std::make_shared<adapter::index::note::Queries>(index.db().NoteQueries());
  // The handlers further down keep plain pointers to these queries. The queries stay declared
  // above them, so they are built before the handlers and destroyed after them.
  const nq::GetOpeningNote opening{queries};
  const nq::GetRelatedNotesView related{
      std::make_shared<nq::ListRelatedNotes>(
          std::make_shared<adapter::index::note::QueryReads>(index.db().NoteQueryReads()), queries),
      queries, std::make_shared<EveryNoteMarkdown>()};
  const nq::ListHeadings headings{queries};
  const nq::ResolveLinks resolve{queries};
  const nq::GetBacklinks backlinks{queries};
  const nq::GetConnection connection{queries};
  Outline outline{OutlineParts{.vault = shown, .opening = &opening, .related = &related, .headings = &headings}};
  // Create, linking, preview and follow are left out here, and connections below gets only its
  // reader. A call that needs one of them must be tested with a handler of its own, unless it is
  // refused before the part is used.
  Links links{LinksParts{.vault = shown, .resolve = &resolve, .backlinks = &backlinks}};
  Connections connections{ConnectionsParts{.vault = shown, .get = &connection}};
};

TEST_F(OutlineTest, RelatedNotesOfAChildListItsParentAndSiblings) {
  v1::ListRelatedNotesRequest request;
  // One graph comes back per asked path, in the order asked. The unknown nope.md keeps its place
  // as the second graph instead of being dropped, so a caller can match graphs to paths by
  // position.
  for (const char* p : {"a.md", "nope.md"}) request.add_paths(p);
  auto got = outline.ListRelatedNotes(ctx, Req(request));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->msg().graphs_size(), 2);
  const v1::NoteGraph& a = got->msg().graphs(0);
  EXPECT_EQ(a.focus().path(), "a.md");
  EXPECT_EQ(a.focus_type(), "thing");
  EXPECT_EQ(a.focus_tab_kind(), "markdown");
  // Keyed by path, so the comparison does not depend on the order of the related notes. The
  // picture that a embeds is expected to be absent: only notes are related.
  std::map<std::string, std::string> related;
  for (const auto& r : a.related()) {
    related[r.note().path()] = v1::Relation_Name(r.relation()) + " " + v1::LinkDirection_Name(r.direction()) +
                               " type=" + r.type() + " tab=" + r.tab_kind();
  }
  EXPECT_EQ(related, (std::map<std::string, std::string>{
                         {"p.md", "RELATION_PARENT LINK_DIRECTION_UNSPECIFIED type= tab=markdown"},
                         {"b.md", "RELATION_SIBLING LINK_DIRECTION_UNSPECIFIED type= tab=markdown"},
                         {"c.md", "RELATION_SIBLING LINK_DIRECTION_UNSPECIFIED type= tab=markdown"},
                     }))
      << "a's reference to b is outranked by b being a sibling; a type \"note\" travels empty";
  ASSERT_EQ(a.connections_size(), 3) << "p with a and with each sibling";
  // The pair runs from parent to child and not from the focus: a is the note asked about, yet p
  // comes first.
  EXPECT_EQ(a.connections(0).first(), "p.md");
  EXPECT_EQ(a.connections(0).second(), "a.md");
  EXPECT_FALSE(got->msg().graphs(1).has_focus()) << "a path the index does not know gives an empty graph";
}

TEST_F(OutlineTest, RelatedNotesRefusals) {
  struct Case {
    size_t paths;
    uint32_t depth;
    std::string message;  // empty: answered
  };
  // Depth 0 is what a request that sets no depth carries, and it is answered. The last case breaks
  // both rules and gets the depth message, so the depth is checked before the number of paths.
  const Case cases[] = {
      {64, 0, ""},
      {1, 2, ""},
      {65, 1, "at most 64 notes at once, not 65"},
      {1, 3, "the depth of related notes is 1 or 2, not 3"},
      {65, 3, "the depth of related notes is 1 or 2, not 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Sprintf("%d paths, depth %d", c.paths, c.depth));
    v1::ListRelatedNotesRequest request;
    // Only two distinct notes are asked for, over and over. 64 paths still give 64 graphs and 65
    // are refused, so the limit counts paths as sent, repeats included, unlike the one in
    // ListHeadings.
    for (size_t i = 0; i < c.paths; ++i) request.add_paths(i % 2 ? "a.md" : "b.md");
    request.set_depth(c.depth);
    auto got = outline.ListRelatedNotes(ctx, Req(request));
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->msg().graphs_size(), static_cast<int>(c.paths));
    } else {
      ASSERT_FALSE(got);
      ExpectStatus(got.error(), Code::kInvalidArgument, c.message);
    }
  }
}

TEST_F(OutlineTest, HeadingsAreAskedOncePerDistinctPath) {
  v1::ListHeadingsRequest request;
  // 300 entries hold just 200 distinct paths, exactly the limit: i from 200 to 299 repeats the
  // first hundred. h.md comes up twice, at 7 and 207, and must be answered once.
  for (int i = 0; i < 300; ++i) request.add_paths(i % 200 == 7 ? "h.md" : base::Sprintf("x%d.md", i % 200));
  auto got = outline.ListHeadings(ctx, Req(request));
  ASSERT_TRUE(got) << got.error().Message();
  // The 199 paths without a note are left out of the reply, where ListRelatedNotes would answer an
  // empty graph for each.
  ASSERT_EQ(got->msg().headings_size(), 1);
  const auto& h = got->msg().headings(0);
  EXPECT_EQ(h.path(), "h.md");
  ASSERT_EQ(h.headings_size(), 2);
  EXPECT_EQ(h.headings(1).text(), "Two");
  EXPECT_EQ(h.headings(1).level(), 2);
  // Lines count from 0 at the first line after the front matter: "# One" is 0, "text" is 1 and "##
  // Two" is 2. The five lines of front matter above them do not count.
  EXPECT_EQ(h.headings(1).line(), 2);

  // This is the 201st distinct path, one over the limit, so the whole request is refused and not
  // cut short.
  request.add_paths("one-more.md");
  auto refused = outline.ListHeadings(ctx, Req(request));
  ASSERT_FALSE(refused);
  ExpectStatus(refused.error(), Code::kInvalidArgument, "that is more paths than are answered at once");
}

TEST_F(OutlineTest, WithoutAShownVault) {
  // Without a vault the calls split in two. The opening note and the headings answer an empty
  // reply, while related notes, addresses and connections fail with a precondition error. A change
  // to one group must not spread to the other.
  shown->Set({});
  auto opening = outline.GetOpeningNote(ctx, Req(v1::GetOpeningNoteRequest()));
  ASSERT_TRUE(opening);
  EXPECT_FALSE(opening->msg().has_note());
  v1::ListHeadingsRequest headings;
  headings.add_paths("h.md");
  auto listed = outline.ListHeadings(ctx, Req(headings));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->msg().headings_size(), 0);

  auto related = outline.ListRelatedNotes(ctx, Req(v1::ListRelatedNotesRequest()));
  ASSERT_FALSE(related);
  ExpectStatus(related.error(), Code::kFailedPrecondition, "the window has no vault");
  auto resolved = links.ResolveAddresses(ctx, Req(v1::ResolveAddressesRequest()));
  ASSERT_FALSE(resolved);
  ExpectStatus(resolved.error(), Code::kFailedPrecondition, "the window has no vault");
  auto connection = connections.GetConnection(ctx, Req(v1::GetConnectionRequest()));
  ASSERT_FALSE(connection);
  ExpectStatus(connection.error(), Code::kFailedPrecondition, "the window has no vault");
}

TEST_F(OutlineTest, OpeningNote) {
  auto got = outline.GetOpeningNote(ctx, Req(v1::GetOpeningNoteRequest()));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->msg().has_note());
  // Which note is chosen is left open here; the test only asks that a vault with notes yields one
  // with a path.
  EXPECT_FALSE(got->msg().note().path().empty());
}

TEST_F(OutlineTest, ResolveAddressesInTheShownVault) {
  v1::ResolveAddressesRequest request;
  request.set_from("a.md");
  // Each rule of the scan has its piece of text. The second [[b]] is a repeat and is found once,
  // [[c]] in inline code and [[p]] in the fenced block are skipped, and [[nowhere]] is found
  // although no note has that name.
  request.set_text("[[b]], again [[b]]; `[[c]]` and\n```\n[[p]]\n```\n[[nowhere]]");
  // An empty vault ID means the shown vault, so both rounds must give the same answer.
  for (const std::string& asked_vault : {std::string(), vault.ID.str()}) {
    request.set_vault(asked_vault);
    auto got = links.ResolveAddresses(ctx, Req(request));
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->msg().found_size(), 2);
    EXPECT_EQ(got->msg().found(0).raw(), "[[b]]");
    EXPECT_EQ(got->msg().found(1).address(), "name://nowhere");
    // Two addresses are found but one is resolved: nowhere has no target and is simply missing
    // from this list, without an error.
    ASSERT_EQ(got->msg().resolved_size(), 1);
    EXPECT_EQ(got->msg().resolved(0).written(), "name://b");
    EXPECT_EQ(got->msg().resolved(0).path(), "b.md");
    EXPECT_EQ(got->msg().resolved(0).vault(), vault.ID.str());
    EXPECT_FALSE(got->msg().resolved(0).is_crossed());
  }
  request.set_vault("01HV0000000000000000000009");
  auto refused = links.ResolveAddresses(ctx, Req(request));
  ASSERT_FALSE(refused);
  ExpectStatus(refused.error(), Code::kInvalidArgument,
               "vault \"01HV0000000000000000000009\" is not the one this window shows");
}

TEST_F(OutlineTest, BacklinksCarryBothRoles) {
  v1::ListBacklinksRequest request;
  request.set_path("c.md");
  auto c = links.ListBacklinks(ctx, Req(request));
  ASSERT_TRUE(c) << c.error().Message();
  std::map<std::string, std::pair<v1::Role, v1::Role>> roles;
  // The first role is the one the link gives to c, the second the role of the linking note in
  // return. p names c as its child, so p itself is the parent; an attachment has no counterpart
  // and leaves the second role unspecified.
  for (const auto& b : c->msg().backlinks()) roles[b.from().path()] = {b.role(), b.source_role()};
  EXPECT_EQ(roles, (std::map<std::string, std::pair<v1::Role, v1::Role>>{
                       {"h.md", {v1::ROLE_ATTACHMENT, v1::ROLE_UNSPECIFIED}},
                       {"p.md", {v1::ROLE_CHILD, v1::ROLE_PARENT}}}));

  // Only p links to a. The siblings b and c are related to it, but without a link of their own
  // they are no backlinks.
  request.set_path("a.md");
  auto a = links.ListBacklinks(ctx, Req(request));
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_EQ(a->msg().backlinks_size(), 1);
  EXPECT_EQ(a->msg().backlinks(0).role(), v1::ROLE_CHILD);
  EXPECT_EQ(a->msg().backlinks(0).source_role(), v1::ROLE_PARENT);
}

// Answers one linking note and keeps the limit it was asked with.
class AskedLinking final : public port::notequery::LinkingNoteLists {
 public:
  base::Result<port::notequery::LinkingNotes> Execute(const base::Context&, const note::Vault&, const std::string& path,
                                                      size_t limit) const override {
    asked = limit;
    // The asked path is worked into the answer, so the test can see that it was passed on. The
    // total of 7 differs from the single note listed, which shows that the handler forwards the
    // total and does not count the list.
    return port::notequery::LinkingNotes{.notes = {{path + " from", {"a line"}, true}}, .total = 7};
  }
  // Mutable because Execute is const in the port and still has to record the limit.
  mutable size_t asked = 0;
};

// The page's limit is kept within the server's own; the notes pass on as
// the query answered them.
TEST_F(OutlineTest, LinkingNotesKeepWithinTheLimit) {
  AskedLinking linking;
  Links with{LinksParts{.vault = shown, .linking = &linking}};
  // Zero and negative limits mean no wish and become the server's 200, 10 is kept, and a million
  // is cut to 200. A negative number has to be caught before it becomes a size_t, where it would
  // turn huge.
  const std::pair<int32_t, size_t> cases[] = {{0, kMaxLinkingNotes}, {-3, kMaxLinkingNotes}, {10, 10},
                                              {1'000'000, kMaxLinkingNotes}};
  for (const auto& [limit, want] : cases) {
    SCOPED_TRACE(limit);
    v1::ListLinkingNotesRequest request;
    request.set_path("c.md");
    request.set_limit(limit);
    auto got = with.ListLinkingNotes(ctx, Req(request));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(linking.asked, want);
    EXPECT_EQ(got->msg().total(), 7);
    ASSERT_EQ(got->msg().notes_size(), 1);
    EXPECT_EQ(got->msg().notes(0).path(), "c.md from");
    EXPECT_EQ(std::vector<std::string>(got->msg().notes(0).lines().begin(), got->msg().notes(0).lines().end()),
              (std::vector<std::string>{"a line"}));
    EXPECT_TRUE(got->msg().notes(0).in_properties());
  }
}

TEST_F(OutlineTest, ConnectionOfParentAndChild) {
  v1::GetConnectionRequest request;
  request.set_first("p.md");
  request.set_second("a.md");
  auto got = connections.GetConnection(ctx, Req(request));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->msg().connection().first(), "p.md");
  EXPECT_EQ(got->msg().connection().second(), "a.md");
  EXPECT_FALSE(got->msg().has_error());
}

TEST_F(OutlineTest, RequestsRefusedBeforeAnyUseCase) {
  v1::CreateRelatedNoteRequest create;
  // The role is left unset. The fixture lends no creator, yet the answer is an invalid argument
  // and not unavailable, so the request is checked before the use case is looked for.
  create.set_from("a.md");
  auto no_role = links.CreateRelatedNote(ctx, Req(create));
  ASSERT_FALSE(no_role);
  ExpectStatus(no_role.error(), Code::kInvalidArgument, "no note is created in this role");
  create.set_role(v1::ROLE_CHILD);
  create.set_marker(static_cast<v1::Marker>(7));
  auto bad_marker = links.CreateRelatedNote(ctx, Req(create));
  ASSERT_FALSE(bad_marker);
  ExpectStatus(bad_marker.error(), Code::kInvalidArgument, "no link has this marker");

  v1::JoinNotesRequest join;
  join.set_from("a.md");
  join.set_to("b.md");
  auto no_side = connections.JoinNotes(ctx, Req(join));
  ASSERT_FALSE(no_side);
  ExpectStatus(no_side.error(), Code::kInvalidArgument, "a join needs the record to write");
  // Touching the side makes it present in the message, so this request gets past the
  // missing-record check and fails on the role instead. The reply keeps the same first line and
  // adds the reason after a line break.
  join.mutable_side()->set_type("t");  // no role
  auto no_role_side = connections.JoinNotes(ctx, Req(join));
  ASSERT_FALSE(no_role_side);
  EXPECT_EQ(connect::CodeOf(no_role_side.error()), Code::kInvalidArgument);
  EXPECT_TRUE(no_role_side.error().Message().starts_with("a join needs the record to write\n"))
      << no_role_side.error().Message();

  v1::SaveConnectionRequest save;
  save.mutable_connection()->set_first("a.md");
  save.mutable_connection()->mutable_first_side()->set_marker(static_cast<v1::Marker>(9));
  auto unreadable = connections.SaveConnection(ctx, Req(save));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(connect::CodeOf(unreadable.error()), Code::kInvalidArgument);
}

TEST_F(OutlineTest, CallsWithoutTheirUseCaseAnswerUnavailable) {
  Outline bare_outline{OutlineParts{.vault = shown}};
  Links bare_links{LinksParts{.vault = shown}};
  Connections bare_connections{ConnectionsParts{.vault = shown}};
  v1::CreateRelatedNoteRequest create;
  // A valid role here, and a side with a role for the join, carry these requests past the argument
  // checks; otherwise they would answer invalid argument and never reach the absent use case.
  create.set_role(v1::ROLE_CHILD);
  v1::JoinNotesRequest join;
  join.mutable_side()->set_role(v1::ROLE_JUMP);
  const std::pair<std::string, base::Error> cases[] = {
      {"opening", Failed(bare_outline.GetOpeningNote(ctx, Req(v1::GetOpeningNoteRequest())))},
      {"related", Failed(bare_outline.ListRelatedNotes(ctx, Req(v1::ListRelatedNotesRequest())))},
      {"headings", Failed(bare_outline.ListHeadings(ctx, Req(v1::ListHeadingsRequest())))},
      {"resolve", Failed(bare_links.ResolveAddresses(ctx, Req(v1::ResolveAddressesRequest())))},
      {"create", Failed(bare_links.CreateRelatedNote(ctx, Req(create)))},
      {"backlinks", Failed(bare_links.ListBacklinks(ctx, Req(v1::ListBacklinksRequest())))},
      {"linking", Failed(bare_links.ListLinkingNotes(ctx, Req(v1::ListLinkingNotesRequest())))},
      {"get", Failed(bare_connections.GetConnection(ctx, Req(v1::GetConnectionRequest())))},
      {"save", Failed(bare_connections.SaveConnection(ctx, Req(v1::SaveConnectionRequest())))},
      {"remove side", Failed(bare_connections.RemoveSide(ctx, Req(v1::RemoveSideRequest())))},
      {"remove", Failed(bare_connections.RemoveConnection(ctx, Req(v1::RemoveConnectionRequest())))},
      {"join", Failed(bare_connections.JoinNotes(ctx, Req(join)))},
  };
  for (const auto& [call, err] : cases) {
    SCOPED_TRACE(call);
    ExpectStatus(err, Code::kUnavailable, "the vault is still coming up");
  }
}

TEST(FailureOfTest, Table) {
  struct Case {
    std::string name;
    base::Error err;
    std::string want;  // status code and message, or the reply's flags
  };
  // Closing gets a fixed message and loses its "save: " prefix, while outside keeps the path that
  // was refused. Cycle and invalid set just their flag and no code. An error that matches nothing
  // known ends the call as internal with its own text.
  const Case cases[] = {
      {"none", base::Error(), "reply"},
      {"closing", base::Errorf("save: %w", domain::window::ErrWindowClosing()), "unavailable: this vault is closing"},
      {"cycle", base::Errorf("%w: a above b", note::ErrHierarchyCycle()), "reply cycle"},
      {"invalid", base::Errorf("%w: no side", note::ErrInvalidConnection()), "reply invalid"},
      {"changed", base::Errorf("x: %w", note::ErrChanged()), "reply code"},
      {"outside", base::Errorf("%w: ../x", domain::vault::ErrOutside()),
       "invalid_argument: the path is outside the vault: ../x"},
      {"other", base::NewError("disk on fire"), "internal: disk on fire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = FailureOf(c.err);
    std::string got;
    // A set status ends the call, so it is looked at first and the code and flags count only
    // without one.
    if (f.status) {
      got = std::string(connect::CodeName(connect::CodeOf(f.status))) + ": " + f.status.Message();
    } else {
      got = "reply";
      if (f.code) got += " code";
      if (f.is_invalid) got += " invalid";
      if (f.is_cycle) got += " cycle";
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::outlinesvc
