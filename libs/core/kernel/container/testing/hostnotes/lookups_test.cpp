/*
 * Exercises the read side of the host endpoint: looking up notes, types and names, links in both
 * directions, pages of frontmatter and the feed of file changes. Each test seeds a vault and asks
 * through DoVault, mostly under the token p.read, so the answers also show what that plugin may
 * see. Frontmatter pages and the feed are read by handing a token or cursor from one answer to the
 * next request, which makes the order of those calls matter. The last two tests cover what must
 * stay hidden, and a lookup service that isn't lent.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::Vault;
using base::testing::File;

// Copies a repeated string field into a vector, so it can be compared in one step. The copy also
// makes it fine to pass a field of a temporary answer, which is gone after the statement.
template <typename Field>
std::vector<std::string> Texts(const Field& field) {
  return {field.begin(), field.end()};
}

// The files set up near misses: b.md has the title Bee, x/Bee.md has the file name Bee, and
// x/bee.md.txt only looks like a note.
TEST(HostLookupsTest, NoteLookupsKeepTheRequestOrderAndLeaveOutWhatTheIndexLacks) {
  PluginWindowRoad host({File("b.md", "---\nid: 01J0000000000000000000BB01\ntitle: Bee\ntype: person\n---\nb\n"),
                         File("a.md", "a\n"),
                         File("x/Bee.md", "---\ntype: person\n---\nother\n"),
                         File("x/bee.md.txt", "not a note\n")});
  v1::GetNoteRefsRequest refs;
  // Asks for b.md twice and for one path that doesn't exist. The answer has three notes: the
  // repeat is kept and the missing path is left out, so a caller has to match by path and not by
  // position.
  for (const char* path : {"b.md", "nowhere.md", "a.md", "b.md"}) refs.add_paths(path);
  auto got = host.DoVault<v1::GetNoteRefsResponse>("GetNoteRefs", refs, "p.read");
  ASSERT_EQ(got.code, "") << got.body;
  ASSERT_EQ(got.msg.notes_size(), 3) << got.body;
  EXPECT_EQ(got.msg.notes(0).path(), "b.md");
  EXPECT_EQ(got.msg.notes(0).title(), "Bee");
  EXPECT_EQ(got.msg.notes(0).id(), "01J0000000000000000000BB01");
  EXPECT_EQ(got.msg.notes(1).path(), "a.md");
  EXPECT_EQ(got.msg.notes(2).path(), "b.md");

  v1::GetNoteTypesRequest types;
  for (const char* path : {"b.md", "a.md", "nowhere.md"}) types.add_paths(path);
  auto typed = host.DoVault<v1::GetNoteTypesResponse>("GetNoteTypes", types, "p.read");
  // A protobuf map has no fixed order, so it is copied into a std::map to compare. a.md names no
  // type and answers "note"; nowhere.md has no entry at all.
  EXPECT_EQ((std::map<std::string, std::string>(typed.msg.types().begin(), typed.msg.types().end())),
            (std::map<std::string, std::string>{{"a.md", "note"}, {"b.md", "person"}}))
      << typed.body;

  v1::GetPathsOfTypeRequest ofType;
  ofType.set_type("person");
  EXPECT_EQ(Texts(host.DoVault<v1::GetPathsOfTypeResponse>("GetPathsOfType", ofType, "p.read").msg.paths()),
            (std::vector<std::string>{"b.md", "x/Bee.md"}));

  const struct {
    std::string name;
    std::vector<std::string> paths;
  } named[] = {{"", {}}, {"Bee", {"x/Bee.md"}}, {"a", {"a.md"}}, {"nobody", {}}};
  // Names match the file name and not the title: "Bee" finds x/Bee.md but not b.md. Empty and
  // unknown names give an empty list, not an error.
  for (const auto& c : named) {
    v1::GetNamedPathsRequest request;
    request.set_name(c.name);
    auto answered = host.DoVault<v1::GetNamedPathsResponse>("GetNamedPaths", request, "p.read");
    EXPECT_EQ(answered.code, "") << answered.body;
    EXPECT_EQ(Texts(answered.msg.paths()), c.paths) << c.name;
  }
}

// One link is written in the frontmatter, with a role and a label, and one in the body.
TEST(HostLookupsTest, LinksAndBacklinksTellTheRolesBothWays) {
  PluginWindowRoad host(
      {File("parent.md", "---\nlinks:\n  - to: kid\n    role: child\n    label: Kid\n---\nsee [[other]]\n"),
       File("kid.md", "kid\n"), File("other.md", "other\n")});
  v1::GetLinksRequest links;
  links.set_path("parent.md");
  auto held = host.DoVault<v1::GetLinksResponse>("GetLinks", links, "p.read");
  ASSERT_EQ(held.msg.links_size(), 2) << held.body;
  // The link from the frontmatter comes first, then the one from the body. Each answers the path
  // it reaches, while target_value keeps the name as written.
  EXPECT_EQ(held.msg.links(0).to(), "kid.md") << held.body;
  EXPECT_EQ(held.msg.links(0).role(), v1::ROLE_CHILD);
  EXPECT_EQ(held.msg.links(0).label(), "Kid");
  EXPECT_EQ(held.msg.links(0).target_scheme(), "name");
  EXPECT_EQ(held.msg.links(0).target_value(), "kid");
  EXPECT_EQ(held.msg.links(1).to(), "other.md") << held.body;

  v1::GetBacklinksRequest back;
  back.set_path("kid.md");
  auto into = host.DoVault<v1::GetBacklinksResponse>("GetBacklinks", back, "p.read");
  ASSERT_EQ(into.msg.links_size(), 1) << into.body;
  EXPECT_EQ(into.msg.links(0).from(), "parent.md");
  EXPECT_EQ(into.msg.links(0).role(), v1::ROLE_CHILD);
  // The backlink tells both ends: kid.md is the child in this link, so the note it comes from is
  // its parent.
  EXPECT_EQ(into.msg.links(0).source_role(), v1::ROLE_PARENT);

  v1::ResolveLinksRequest resolve;
  resolve.set_path("parent.md");
  resolve.add_addresses("kid");
  resolve.add_addresses("[[other]]");
  auto resolved = host.DoVault<v1::ResolveLinksResponse>("ResolveLinks", resolve, "p.read");
  ASSERT_EQ(resolved.code, "") << resolved.body;
  // The answers are keyed by the address exactly as it was sent, brackets included.
  EXPECT_EQ(resolved.msg.links().at("kid").to(), "kid.md") << resolved.body;
  EXPECT_EQ(resolved.msg.links().at("[[other]]").to(), "other.md") << resolved.body;
}

// An empty token asks for the first page. A page size of 0 is accepted and leaves the size to the
// endpoint.
v1::ReadFrontmatterRequest Frontmatter(int pageSize, const std::string& token = "") {
  v1::ReadFrontmatterRequest request;
  request.set_page_size(pageSize);
  request.set_page_token(token);
  return request;
}

TEST(HostLookupsTest, FrontmatterPagesAreBoundedAndEndWithAnEmptyPage) {
  PluginWindowRoad host(
      {File("a.md", "---\nzeta: 1.50\nalpha: [x, y]\nmid: {k: true}\n---\na\n"), File("b.md", "---\nn: 7\n---\nb\n")});
  // many(3) gives n0, n1 and n2. The names need not exist, as the requests are refused for their
  // number.
  auto many = [](int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("n" + std::to_string(i));
    return out;
  };
  // Each case breaks one limit by the least possible amount, 1001 over 1000 or 65 over 64, and
  // keeps the rest valid, so the message can be tied to that limit.
  const struct {
    std::string what;
    std::vector<std::string> paths, keys;
    int pageSize;
    std::string message;
  } refused[] = {
      {"paths", many(1001), {}, 0, "1001 paths, at most 1000"},
      {"keys", {}, many(65), 0, "65 keys, at most 64"},
      {"page", {}, {}, 1001, "a page of 1001 notes, at most 1000"},
      {"negative page", {}, {}, -1, "a page of -1 notes"},
  };
  for (const auto& c : refused) {
    auto request = Frontmatter(c.pageSize);
    for (const auto& path : c.paths) request.add_paths(path);
    for (const auto& key : c.keys) request.add_keys(key);
    auto answered = host.DoVault<v1::ReadFrontmatterResponse>("ReadFrontmatter", request, "p.read");
    EXPECT_EQ(answered.code, "invalid_argument") << c.what;
    EXPECT_NE(answered.body.find("invalid frontmatter query"), std::string::npos) << answered.body;
    EXPECT_NE(answered.body.find(c.message), std::string::npos) << answered.body;
  }

  // The page size equals the number of notes, so the page is full and carries a token although
  // nothing follows it.
  auto full = host.DoVault<v1::ReadFrontmatterResponse>("ReadFrontmatter", Frontmatter(2), "p.read");
  ASSERT_EQ(full.code, "") << full.body;
  ASSERT_EQ(full.msg.notes_size(), 2) << full.body;
  EXPECT_EQ(full.msg.notes(0).path(), "a.md");
  // The stored values, keys sorted, numbers as written.
  EXPECT_EQ(full.msg.notes(0).values(), R"({"alpha":["x","y"],"mid":{"k":true},"zeta":1.50})");
  EXPECT_GT(full.msg.notes(0).source_id(), 0);
  EXPECT_EQ(full.msg.notes(1).values(), R"({"n":7})");
  // The token is the path of the last note on the page.
  EXPECT_EQ(full.msg.next_page_token(), "b.md");
  EXPECT_NE(full.msg.cursor().feed_id(), "");

  // Only this second, empty page ends the reading: its token is empty. A reader should go by the
  // token and not by having counted the notes.
  auto after = host.DoVault<v1::ReadFrontmatterResponse>("ReadFrontmatter", Frontmatter(2, "b.md"), "p.read");
  ASSERT_EQ(after.code, "") << after.body;
  EXPECT_EQ(after.msg.notes_size(), 0) << after.body;
  EXPECT_EQ(after.msg.next_page_token(), "");

  // The paths are asked as b.md, a.md, yet a.md is expected first, so this answer does not follow
  // the request's order as GetNoteRefs does.
  auto keyed = Frontmatter(0);
  keyed.add_paths("b.md");
  keyed.add_paths("a.md");
  keyed.add_keys("zeta");
  keyed.add_keys("absent");
  auto some = host.DoVault<v1::ReadFrontmatterResponse>("ReadFrontmatter", keyed, "p.read");
  ASSERT_EQ(some.msg.notes_size(), 2) << some.body;
  EXPECT_EQ(some.msg.notes(0).values(), R"({"zeta":1.50})");
  // b.md has neither key and still gets an entry with an empty object. In the same way "absent" is
  // left out of the values of a.md, not given as null.
  EXPECT_EQ(some.msg.notes(1).values(), "{}");
}

// Names all four events, as a request without any is refused. A limit of 0 is accepted and leaves
// the page size to the endpoint.
v1::ListFileChangesRequest Changes(const v1::FileChangeCursor& since, int limit) {
  v1::ListFileChangesRequest request;
  *request.mutable_since() = since;
  request.set_limit(limit);
  for (const char* event : {"file.added", "file.changed", "file.moved", "file.removed"}) request.add_events(event);
  return request;
}

TEST(HostLookupsTest, TheChangeFeedPagesFromTheCursorAndDropsFilesThePluginDoesNotTake) {
  PluginWindowRoad host({});
  // An empty cursor belongs to no feed, so the answer is a reset: no changes, just the cursor to
  // start from.
  auto reset = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", Changes({}, 0), "p.read");
  ASSERT_EQ(reset.code, "") << reset.body;
  EXPECT_TRUE(reset.msg.is_reset()) << reset.body;
  EXPECT_EQ(reset.msg.changes_size(), 0);
  const v1::FileChangeCursor start = reset.msg.next();
  EXPECT_NE(start.feed_id(), "");

  // p.read takes notes of the type "note" only, so not two.md.
  host.Put({{"one.md", "1\n"}});
  // Written one at a time, so the feed holds the three files in a known order, with the one p.read
  // doesn't take in the middle.
  host.Put({{"two.md", "---\ntype: secret\n---\n2\n"}});
  host.Put({{"three.md", "3\n"}});
  auto first = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", Changes(start, 1), "p.read");
  ASSERT_EQ(first.code, "") << first.body;
  EXPECT_FALSE(first.msg.is_reset());
  ASSERT_EQ(first.msg.changes_size(), 1) << first.body;
  EXPECT_EQ(first.msg.changes(0).path(), "one.md");
  EXPECT_EQ(first.msg.changes(0).event(), "file.added");
  EXPECT_TRUE(first.msg.has_more());
  // The cursor stands at the last change handed out, and the next page starts after it.
  EXPECT_EQ(first.msg.next().seq(), first.msg.changes(0).seq());
  EXPECT_EQ(first.msg.next().feed_id(), start.feed_id());

  // The page of one change holds two.md, which is dropped for this plugin. The answer is empty,
  // yet has_more is true and the cursor has moved on. A reader that stopped at an empty page would
  // miss three.md, and a cursor that stayed put would loop forever.
  auto dropped = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", Changes(first.msg.next(), 1), "p.read");
  ASSERT_EQ(dropped.code, "") << dropped.body;
  EXPECT_EQ(dropped.msg.changes_size(), 0) << dropped.body;
  EXPECT_TRUE(dropped.msg.has_more());
  EXPECT_GT(dropped.msg.next().seq(), first.msg.next().seq());
  // Another plugin still sees it.
  auto seen = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", Changes(first.msg.next(), 1), "p.write");
  ASSERT_EQ(seen.msg.changes_size(), 1) << seen.body;
  EXPECT_EQ(seen.msg.changes(0).path(), "two.md");

  // Goes on from the cursor of the empty page and finds the one change that is left.
  auto rest = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", Changes(dropped.msg.next(), 0), "p.read");
  ASSERT_EQ(rest.msg.changes_size(), 1) << rest.body;
  EXPECT_EQ(rest.msg.changes(0).path(), "three.md");
  EXPECT_FALSE(rest.msg.has_more());

  // The message about file.renamed has backslashes in a raw string because it is searched for in
  // the JSON body, where quotes are escaped.
  const struct {
    std::vector<std::string> events;
    int limit;
    std::string message;
  } refused[] = {
      {{}, 0, "no events"},
      {{"file.added", "file.renamed"}, 0, R"(the feed keeps no event \"file.renamed\")"},
      {{"file.added"}, 1001, "a page of 1001 changes, at most 1000"},
  };
  for (const auto& c : refused) {
    // The cursor is left unset here, so the refusals don't depend on a position in the feed.
    v1::ListFileChangesRequest request;
    for (const auto& event : c.events) request.add_events(event);
    request.set_limit(c.limit);
    auto answered = host.DoVault<v1::ListFileChangesResponse>("ListFileChanges", request, "p.read");
    EXPECT_EQ(answered.code, "invalid_argument") << c.message;
    EXPECT_NE(answered.body.find(c.message), std::string::npos) << answered.body;
  }
}

// Two vaults besides the plugin's own are indexed, but only one is on the list. A link to a note
// in each shows that the index knowing a note isn't enough to reveal it.
TEST(HostLookupsTest, ALinkIntoAVaultOffTheListReachesNothing) {
  PluginWindowRoad host({}, {.listed = {"Other Notes"}});
  const Vault& other = host.road().listed().at(0);
  const std::string listed = "01J0000000000000000000AAA1";
  const std::string hidden = "01J0000000000000000000BBB1";
  base::testing::TempTree tree;
  // Resolves symbolic links in the temporary path, so the folder is indexed under its real
  // location.
  const auto root = std::filesystem::weakly_canonical(tree.Path());
  std::filesystem::create_directories(root / "hidden");
  std::ofstream(root / "hidden/secret.md") << "---\nid: " << hidden << "\n---\nsecret\n";
  std::ofstream(std::filesystem::path(other.Path) / "there.md") << "---\nid: " << listed << "\n---\nthere\n";
  // The hidden vault is held in the index alone.
  for (const auto& [id, folder] : {std::pair{other.ID, std::filesystem::path(other.Path)},
                                   std::pair{shared::note::domain::VaultID("01J0000000000000000000HIDE"),
                                             root / "hidden"}}) {
    // Both vaults go through the same indexing, so the difference in the answers below can't come
    // from a note the index lacks.
    auto indexed = adapter::index::testing::IndexVaultFolder(host.road().index(), id, folder);
    ASSERT_TRUE(indexed) << indexed.error().Message();
  }
  host.Put({{"a.md", "---\nlinks:\n  - to: note://" + listed + "\n    role: ref\n  - to: note://" + hidden +
                         "\n    role: ref\n---\na\n"}});

  v1::GetLinksRequest links;
  links.set_path("a.md");
  auto held = host.DoVault<v1::GetLinksResponse>("GetLinks", links, "p.read");
  // The link to the hidden note is still listed, as it stands in the plugin's own note. It answers
  // with the address as written but with no vault and no path.
  ASSERT_EQ(held.msg.links_size(), 2) << held.body;
  EXPECT_EQ(held.msg.links(0).to_vault(), other.ID.str()) << held.body;
  EXPECT_EQ(held.msg.links(0).to(), "there.md");
  EXPECT_EQ(held.msg.links(1).to_vault(), "") << held.body;
  EXPECT_EQ(held.msg.links(1).to(), "") << held.body;
  EXPECT_EQ(held.msg.links(1).target_value(), hidden);
  // The whole body is searched, so a leak in a field that isn't checked above would show too.
  // "secret" is in the hidden note's file name and text, "HIDE" in its vault's ID.
  EXPECT_EQ(held.body.find("secret"), std::string::npos) << held.body;
  EXPECT_EQ(held.body.find("HIDE"), std::string::npos) << held.body;

  // Asks for the hidden address directly, which must give away no more than the listing did.
  v1::ResolveLinksRequest resolve;
  resolve.set_path("a.md");
  resolve.add_addresses("note://" + hidden);
  auto resolved = host.DoVault<v1::ResolveLinksResponse>("ResolveLinks", resolve, "p.read");
  EXPECT_EQ(resolved.body.find("secret"), std::string::npos) << resolved.body;
  EXPECT_EQ(resolved.body.find("HIDE"), std::string::npos) << resolved.body;
}

TEST(HostLookupsTest, WithoutTheLookupsLentTheVaultIsNotThere) {
  // The option edits what the window lends before the call is made, here by taking the lookups
  // away.
  PluginWindowRoad host({}, {.lent = [](he::Lent& lent) { lent.Lookups = nullptr; }});
  auto answered = host.DoVault<v1::GetNoteRefsResponse>("GetNoteRefs", v1::GetNoteRefsRequest(), "p.read");
  EXPECT_EQ(answered.code, "") << answered.body;
  // The RPC itself succeeds; the error is in the message, so a plugin has to look at both.
  EXPECT_EQ(answered.msg.error(), v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
