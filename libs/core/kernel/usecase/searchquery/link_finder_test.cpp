/*
 * Runs LinkFinder against links held in memory and checks the sets it returns, the messages of its
 * target errors and how often it reads. SmallVault supplies links of every written form for the
 * table tests, and Hierarchy supplies a parent chain and a cycle for the walks. MemoryLinks
 * matches paths and names by plain search and ignores the vault argument, so vault filtering is
 * tested through the ToVault of the links. Its counters let the tests pin down the caching of the
 * file list and the one read per level.
 */
#include "core/kernel/usecase/searchquery/link_finder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/format.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const nd::VaultID kVault("01VAULT");

// Links held in memory, answered as the index answers them.
class MemoryLinks : public port::search::LinkReaders {
 public:
  std::vector<nd::ResolvedLink> Links;
  std::map<std::string, std::vector<std::string>> Candidates;  // address text -> note paths
  std::vector<std::string> Files;
  int file_reads = 0;
  // Counts calls of GetLinksOf alone. The walk calls GetSharedLinksOf, which this class does not
  // override, so the expected counts rely on the inherited version coming back to GetLinksOf.
  int level_reads = 0;

  // An empty "to" makes the link unresolved, as for files and outside addresses. Nothing checks
  // that "target" and "to" agree, so a test must pass both consistently.
  void Add(std::string from, std::string target, std::string role, std::string to = "", std::string type = "",
           std::string to_vault = "") {
    nd::ResolvedLink link;
    link.From = std::move(from);
    link.Target = nd::ParseAddress(target);
    link.Role = nd::LinkRole(role);
    link.Type = std::move(type);
    link.To = std::move(to);
    link.ToVault = nd::VaultID(to_vault);
    Links.push_back(std::move(link));
  }

  // A path without links gets no entry rather than an empty list, which is why the finder looks
  // its note up with find.
  base::Result<port::search::LinksByPath> GetLinksOf(const base::Context&, const nd::VaultID&,
                                                     const std::vector<std::string>& paths) override {
    ++level_reads;
    port::search::LinksByPath out;
    for (const auto& l : Links) {
      if (std::find(paths.begin(), paths.end(), l.From) != paths.end()) out[l.From].push_back(l);
    }
    return out;
  }
  base::Result<port::search::LinksByPath> GetBacklinksOf(const base::Context&, const nd::VaultID&,
                                                         const std::vector<std::string>& paths) override {
    port::search::LinksByPath out;
    for (const auto& l : Links) {
      // Unresolved links have an empty To and are left out, so links to files and addresses can be
      // found just through ListLinksByName.
      if (!l.To.empty() && std::find(paths.begin(), paths.end(), l.To) != paths.end()) out[l.To].push_back(l);
    }
    return out;
  }
  base::Result<std::vector<std::string>> GetNoteCandidates(const base::Context&, const nd::VaultID&,
                                                           const nd::Address& target) override {
    auto it = Candidates.find(target.String());
    // An unknown target is an empty list and not an error; turning that into ErrNoTarget or a
    // search among files is the finder's work.
    return it == Candidates.end() ? std::vector<std::string>{} : it->second;
  }
  base::Result<std::vector<std::string>> ListFilePaths(const base::Context&, const nd::VaultID&) override {
    ++file_reads;
    return Files;
  }
  base::Result<std::vector<nd::ResolvedLink>> ListLinksByName(const base::Context&, const nd::VaultID&,
                                                              const std::string& folded) override {
    std::vector<nd::ResolvedLink> out;
    for (const auto& l : Links) {
      if (nd::FoldName(nd::LinkName(l.Target.Value)) == folded) out.push_back(l);
    }
    return out;
  }
};

// An empty type leaves links unfiltered by type. The finder does not read IsPositive, so its value
// has no effect on these tests.
sq::SetCondition Set(std::string function, std::string target, std::string type = "") {
  sq::SetCondition c;
  c.Function = std::move(function);
  c.Target = std::move(target);
  c.LinkType = std::move(type);
  c.IsPositive = true;
  return c;
}

// A small vault: notes linking by every role, an outside address, files.
MemoryLinks SmallVault() {
  MemoryLinks m;
  m.Candidates["name://Entropy"] = {"Entropy.md"};
  m.Candidates["name://Reading"] = {"Reading.md"};
  // Two notes answer to one name, listed out of order, so the ambiguity message also shows that
  // the paths are sorted.
  m.Candidates["name://Alpha"] = {"other/Alpha.md", "dup/Alpha.md"};
  // The same note as by name, which lets one expected set serve both ways of writing the target.
  m.Candidates["note://01NOTE"] = {"Entropy.md"};
  m.Files = {"img/pic.png", "scans/letter.pdf"};
  // The one link with a type; the "cites" case must return Physics.md alone.
  m.Add("Physics.md", "Entropy", "ref", "Entropy.md", "cites");
  m.Add("Chemistry.md", "Entropy", "jump", "Entropy.md");
  m.Add("Reading.md", "Entropy", "ref", "Entropy.md");
  m.Add("Reading.md", "Physics", "jump", "Physics.md");
  m.Add("Reading.md", "Elsewhere", "ref", "Far.md", "", "01OTHER");  // in another vault
  m.Add("Reading.md", "pic.png", "attachment");                      // a file, unresolved
  // This address and the next two differ by a longer path or by scheme, so a comparison looser
  // than full equality would return more than Reading.md.
  m.Add("Reading.md", "https://example.com/x", "ref");
  m.Add("Physics.md", "https://example.com/x/y", "ref");
  m.Add("Chemistry.md", "http://example.com/x", "ref");
  // One file written by full path here and by bare name on the next line, with different roles:
  // hasLinkTo finds both documents and hasAttachment just this one.
  m.Add("Letters.md", "asset://scans/letter.pdf", "attachment");
  m.Add("Archive.md", "letter.pdf", "ref");
  return m;
}

// The expected lists must be in sorted order, because the set is copied out in its own order and
// compared element by element. For hasLinkFrom on Reading, two links resolve in this vault, the
// one to 01OTHER is dropped, pic.png is found among the files, and the web address names no file.
TEST(LinkFinder, SetsOfTheLinkFunctions) {
  struct Case {
    sq::SetCondition condition;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {Set("hasLinkTo", "Entropy"), {"Chemistry.md", "Physics.md", "Reading.md"}},
      {Set("hasLinkTo", "note://01NOTE"), {"Chemistry.md", "Physics.md", "Reading.md"}},
      {Set("hasLinkTo", "Entropy", "cites"), {"Physics.md"}},
      {Set("hasReferenceTo", "Entropy"), {"Physics.md", "Reading.md"}},
      {Set("hasJumpTo", "Entropy"), {"Chemistry.md"}},
      // only the links whose written target equals the address text
      {Set("hasLinkTo", "https://example.com/x"), {"Reading.md"}},
      {Set("hasLinkTo", "scans/letter.pdf"), {"Archive.md", "Letters.md"}},
      {Set("hasAttachment", "scans/letter.pdf"), {"Letters.md"}},
      {Set("hasAttachment", "asset://img/pic.png"), {"Reading.md"}},
      // resolved links in this vault, and files the unresolved ones name
      {Set("hasLinkFrom", "Reading"), {"Entropy.md", "Physics.md", "img/pic.png"}},
      {Set("hasJumpFrom", "Reading"), {"Physics.md"}},
      {Set("isAttachedTo", "Reading"), {"img/pic.png"}},
      // a file links nowhere
      {Set("hasLinkFrom", "scans/letter.pdf"), {}},
      {Set("isChildOf", "img/pic.png"), {}},
  };
  for (const Case& c : cases) {
    // New links and a new finder for each case, so no case depends on a file list kept by an
    // earlier one. The finder holds both arguments by reference, so they are declared first and
    // outlive it.
    MemoryLinks links = SmallVault();
    sq::Evaluation req;
    req.Vault.ID = kVault;
    LinkFinder finder(links, req);
    auto got = finder.FindLinkSet(base::Context::Background(), c.condition);
    ASSERT_TRUE(got) << c.condition.Function << "(" << c.condition.Target << "): " << got.error().Message();
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), c.want)
        << c.condition.Function << "(" << c.condition.Target << ")";
  }
}

// Covers an address where a note is needed, an unknown identifier, names that match nothing and an
// ambiguous name. An unresolved target is repeated as written, with its scheme if it had one.
TEST(LinkFinder, TargetProblems) {
  struct Case {
    sq::SetCondition condition;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Set("hasLinkFrom", "https://example.com/x"), "the target of hasLinkFrom is not a note: https://example.com/x"},
      {Set("isParentOf", "https://example.com/x"), "the target of isParentOf is not a note: https://example.com/x"},
      {Set("hasLinkTo", "note://01MISSING"),
       "no note or indexed file answers to the target: no note with identifier 01MISSING in this vault"},
      {Set("hasLinkTo", "Nowhere"), "no note or indexed file answers to the target: Nowhere"},
      {Set("hasLinkTo", "asset://scans/missing.pdf"),
       "no note or indexed file answers to the target: asset://scans/missing.pdf"},
      {Set("hasLinkTo", "Alpha"), "\"Alpha\" matches 2 notes: dup/Alpha.md, other/Alpha.md; write the path"},
  };
  for (const Case& c : cases) {
    MemoryLinks links = SmallVault();
    sq::Evaluation req;
    req.Vault.ID = kVault;
    LinkFinder finder(links, req);
    auto got = finder.FindLinkSet(base::Context::Background(), c.condition);
    ASSERT_FALSE(got) << c.condition.Target;
    EXPECT_EQ(got.error().Message(), c.message);
    // The message for the condition must equal the error's own text, so nothing is lost or added
    // on the way.
    EXPECT_EQ(GetTargetMessage(got.error()), c.message);
  }
  // Failures that are not about the target give no message, even when they wrap a known error such
  // as ErrExceedsLimit.
  EXPECT_EQ(GetTargetMessage(base::NewError("disk I/O error")), std::nullopt);
  EXPECT_EQ(GetTargetMessage(base::Errorf("%w: deep", sq::ErrExceedsLimit())), std::nullopt);
}

// All three queries go through one finder, since the list is kept per finder. The first target is
// a note with resolved backlinks and needs no files. The second reads the list while resolving its
// target and uses it again to compare links. The third needs it for pic.png and finds it already
// there.
TEST(LinkFinder, TheFileListIsReadOncePerEvaluationAndOnlyWhenNeeded) {
  MemoryLinks links = SmallVault();
  sq::Evaluation req;
  req.Vault.ID = kVault;
  LinkFinder finder(links, req);
  ASSERT_TRUE(finder.FindLinkSet(base::Context::Background(), Set("hasLinkTo", "Entropy")));
  EXPECT_EQ(links.file_reads, 0);
  ASSERT_TRUE(finder.FindLinkSet(base::Context::Background(), Set("hasLinkTo", "scans/letter.pdf")));
  ASSERT_TRUE(finder.FindLinkSet(base::Context::Background(), Set("hasLinkFrom", "Reading")));
  EXPECT_EQ(links.file_reads, 1);
}

// Notes chain/c00 (top) to chain/cNN, each child naming its parent; a cycle
// of parents a -> b -> c -> a.
MemoryLinks Hierarchy(int levels) {
  // Builds levels + 1 notes joined by levels links, so Hierarchy(16) holds c00 to c16 and the
  // bottom lies 16 steps from the top. The cycle is added whatever the number of levels.
  MemoryLinks m;
  for (int i = 0; i <= levels; ++i) {
    const std::string path = base::Sprintf("chain/c%02d.md", i);
    // Chain notes answer to their name with ".md", while the cycle notes below answer without it;
    // the tests must write each target accordingly.
    m.Candidates["name://" + path] = {path};
    if (i > 0) m.Add(path, base::Sprintf("chain/c%02d", i - 1), "parent", base::Sprintf("chain/c%02d.md", i - 1));
  }
  for (const char* name : {"a", "b", "c"}) m.Candidates[std::string("name://cyc/") + name] = {std::string("cyc/") + name + ".md"};
  m.Add("cyc/a.md", "cyc/b", "parent", "cyc/b.md");
  m.Add("cyc/c.md", "cyc/b", "child", "cyc/b.md");  // written from the other end: c above b
  m.Add("cyc/c.md", "cyc/a", "parent", "cyc/a.md");
  return m;
}

TEST(LinkFinder, HierarchiesWalkByLevelUpToTheDepthLimit) {
  sq::Evaluation req;
  req.Vault.ID = kVault;
  {
    // Step n finds the note at depth n, so step 16 finds c16 and step 17 reads once more and finds
    // nothing. That last read is allowed although it is past the limit.
    MemoryLinks links = Hierarchy(16);
    LinkFinder finder(links, req);
    auto got = finder.FindLinkSet(base::Context::Background(), Set("isDescendantOf", "chain/c00.md"));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size(), 16u);
    EXPECT_FALSE(got->contains("chain/c00.md"));
    EXPECT_EQ(links.level_reads, 17);  // one read per level, the last finding none
  }
  {
    // One more level puts c17 at step 17, past the limit of 16 that the request has by default.
    // The walk fails as a whole instead of returning the first 16 notes.
    MemoryLinks links = Hierarchy(17);
    LinkFinder finder(links, req);
    auto got = finder.FindLinkSet(base::Context::Background(), Set("isDescendantOf", "chain/c00.md"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), sq::ErrExceedsLimit()));
    EXPECT_EQ(got.error().Message(),
              "the query exceeds a limit: the hierarchy of chain/c00.md is deeper than 16 steps (MaxLinkDepth)");
    // The same distance upwards, so the limit holds in both directions.
    auto ancestors = finder.FindLinkSet(base::Context::Background(), Set("isAncestorOf", "chain/c17.md"));
    ASSERT_FALSE(ancestors);
  }
  {
    // The chain is too deep for a full walk, yet the functions for direct parents and children
    // succeed because they stop after one level.
    MemoryLinks links = Hierarchy(17);
    LinkFinder finder(links, req);
    auto parents = finder.FindLinkSet(base::Context::Background(), Set("isParentOf", "chain/c17.md"));
    ASSERT_TRUE(parents);
    EXPECT_THAT(*parents, ElementsAre("chain/c16.md"));
    auto children = finder.FindLinkSet(base::Context::Background(), Set("isChildOf", "chain/c00.md"));
    ASSERT_TRUE(children);
    EXPECT_THAT(*children, ElementsAre("chain/c01.md"));
  }
}

// Upwards from a the walk finds b, then c, then a again, which is already seen and so ends it.
// Downwards it finds c before b, and both ways give the same sorted set.
TEST(LinkFinder, ACycleEndsAndNeverHoldsItsTarget) {
  MemoryLinks links = Hierarchy(1);
  sq::Evaluation req;
  req.Vault.ID = kVault;
  LinkFinder finder(links, req);
  for (const char* function : {"isAncestorOf", "isDescendantOf"}) {
    auto got = finder.FindLinkSet(base::Context::Background(), Set(function, "cyc/a"));
    ASSERT_TRUE(got) << function;
    EXPECT_THAT(*got, ElementsAre("cyc/b.md", "cyc/c.md")) << function;
  }
}

// Each step adds one note to the start, so step 4 brings the count to exactly 5 and step 5 brings
// it to 6, which fails. The chain is just 10 deep, so the depth limit plays no part.
TEST(LinkFinder, AHierarchyLargerThanTheDocumentLimitFails) {
  MemoryLinks links = Hierarchy(10);
  sq::Evaluation req;
  req.Vault.ID = kVault;
  req.Limits.MaxDocuments = 5;
  LinkFinder finder(links, req);
  auto got = finder.FindLinkSet(base::Context::Background(), Set("isDescendantOf", "chain/c00.md"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "the query exceeds a limit: the hierarchy of chain/c00.md holds more than 5 notes (MaxDocuments)");
  // All eleven notes of the chain fit exactly, which shows that the limit itself is still allowed.
  req.Limits.MaxDocuments = 11;  // ten relatives and the start
  LinkFinder roomy(links, req);
  EXPECT_TRUE(roomy.FindLinkSet(base::Context::Background(), Set("isDescendantOf", "chain/c00.md")));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
