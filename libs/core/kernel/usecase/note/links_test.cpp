/*
 * Runs the link edits against real files in a temporary vault and compares whole notes byte for
 * byte, so the layout of the frontmatter is pinned too. The fixture wires the real reader and a
 * counting wrapper around the real writer into the ports, and records which paths are sent to the
 * index. Tests then check three things together: the result returned, the text on disk, and how
 * many writes or index calls it took. The checks that need no vault, such as CheckWritable and
 * GetKind, stand outside the fixture.
 */
#include "core/kernel/usecase/note/links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::HashContent;

Address Name(std::string value) { return Address{shared::note::domain::kSchemeName, std::move(value)}; }

// Nothing is checked here, so tests can build links with an empty target or an unknown role and
// see them refused. Marker and label keep their defaults.
Link MakeLink(std::string to, std::string role, std::string type = "") {
  Link l;
  l.Target = Name(std::move(to));
  l.Role = LinkRole(std::move(role));
  l.Type = std::move(type);
  return l;
}

// The real vault writers, with every note write counted.
class CountingWriting final : public port::vaultport::NoteWriting {
 public:
  explicit CountingWriting(std::shared_ptr<vaultwriter::VaultWriters> inner) : inner_(std::move(inner)) {}

  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  // Each opened writer is wrapped anew but shares the one counter, so the count adds up over all
  // notes of a test.
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto writer, inner_->OpenNoteWriter(vault));
    return std::shared_ptr<port::vaultport::NoteWriter>(std::make_shared<Counted>(std::move(writer), writes));
  }

  std::shared_ptr<std::atomic<int>> writes = std::make_shared<std::atomic<int>>(0);

 private:
  struct Counted final : port::vaultport::NoteWriter {
    Counted(std::shared_ptr<port::vaultport::NoteWriter> w, std::shared_ptr<std::atomic<int>> n)
        : inner(std::move(w)), count(std::move(n)) {}
    base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view content) override {
      // Counted before the call goes on, so a write that fails counts as well, and a count of zero
      // means none was even tried.
      ++*count;
      return inner->Create(ctx, path, content);
    }
    base::Result<port::vaultport::WriteResult> Write(const base::Context& ctx, std::string_view path,
                                                     std::string_view content, const FileStat& expected) override {
      ++*count;
      return inner->Write(ctx, path, content, expected);
    }
    std::shared_ptr<port::vaultport::NoteWriter> inner;
    std::shared_ptr<std::atomic<int>> count;
  };
  std::shared_ptr<vaultwriter::VaultWriters> inner_;
};

// The two notes differ on purpose: a.md already has an identifier, while b.md has no frontmatter
// at all, so an edit must create it.
class LinksTest : public ::testing::Test {
 protected:
  LinksTest()
      : tree({File("vault/a.md", "---\nid: A1\n---\nbody\n"), File("vault/b.md", "plain\n")}),
        vault{shared::note::domain::VaultID("v1"), "notes", tree.Path("vault").string()} {}

  // The ports point at members of the fixture, so an EditLinks made from them must not outlive the
  // test.
  Ports MakePorts() {
    Ports p;
    p.readers = &plain_readers;
    p.writers = counting.get();
    // Stands in for the index: it notes the paths in call order and always succeeds.
    p.index = [this](const base::Context&, const Vault&, const std::vector<std::string>& paths) -> base::Result<void> {
      indexed.insert(indexed.end(), paths.begin(), paths.end());
      return base::Ok();
    };
    return p;
  }
  EditLinks Links() { return EditLinks(MakePorts()); }
  // AddLinks keeps a reference to its EditLinks, so the fixture owns that object; a local one
  // would be gone on return. A second call replaces it, which leaves an AddLinks from an earlier
  // call without its links.
  AddLinks Batch() {
    batch_links = std::make_unique<EditLinks>(MakePorts());
    return AddLinks(*batch_links);
  }
  std::string ReadNote(const std::string& path) { return tree.Read("vault/" + path); }
  // Writes past the vault writer, so setting up a note changes neither the write count nor the
  // indexed paths.
  void Put(const std::string& path, const std::string& content) {
    std::ofstream(tree.Path("vault/" + path), std::ios::binary | std::ios::trunc) << content;
  }

  // Must stay declared before vault: members are initialized in this order, and the vault's path
  // is taken from the tree.
  TempTree tree;
  std::unique_ptr<EditLinks> batch_links;
  Vault vault;
  std::vector<std::string> indexed;
  const vaultreader::Readers plain_readers;
  std::shared_ptr<CountingWriting> counting = std::make_shared<CountingWriting>(
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>()));
  base::Context ctx = base::Context::Background();
};

TEST(CheckWritableTest, RefusesWhatCannotBeWritten) {
  struct Case {
    Link link;
    std::string err;
  };
  // These two links differ only in the marker, so the refusal of the second can come from nothing
  // else.
  Link arrow = MakeLink("B", "jump");
  arrow.Marker = shared::note::domain::LinkMarker("arrow");
  Link dots = MakeLink("B", "jump");
  dots.Marker = shared::note::domain::LinkMarker("dots");
  const std::vector<Case> cases = {
      {MakeLink("B", "ref"), ""},
      {arrow, ""},
      {MakeLink("B", ""), "\"\" is not a role a link can have"},
      {MakeLink("B", "owner"), "\"owner\" is not a role a link can have"},
      {dots, "\"dots\" is not a marker a link can have"},
      {MakeLink("", "ref"), "a link needs somewhere to go"},
  };
  for (const Case& c : cases) {
    auto got = CheckWritable(c.link);
    // An empty expected text stands for a link that is accepted.
    EXPECT_EQ(got ? "" : got.error().Message(), c.err);
  }
}

// Additions 0, 3 and 4 form the group of a.md and addition 2 that of b.md, while addition 1 is
// refused for its role before it joins a group. That makes two writes for five additions.
TEST_F(LinksTest, BatchWritesEachNoteOnceAndFailsAdditionsAlone) {
  const std::vector<LinkAddition> additions = {
      {.From = "a.md", .FileStat = {}, .Link = MakeLink("B", "ref"), .FileStatError = {}},
      {.From = "a.md", .FileStat = {}, .Link = MakeLink("C", "owner"), .FileStatError = {}},
      {.From = "b.md", .FileStat = {}, .Link = MakeLink("A", "parent"), .FileStatError = {}},
      {.From = "a.md", .FileStat = {}, .Link = MakeLink("D", "jump"), .FileStatError = {}},
      {.From = "a.md", .FileStat = {}, .Link = MakeLink("E", "child"), .FileStatError = {}},
  };
  auto got = Batch().Execute(ctx, vault, additions);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(counting->writes->load(), 2);
  EXPECT_EQ(base::ErrorOf(got[1]).Message(), "\"owner\" is not a role a link can have");
  for (size_t i : {0u, 2u, 3u, 4u}) ASSERT_FALSE(base::ErrorOf(got[i])) << i << ": " << base::ErrorOf(got[i]).Message();
  const std::string a = "---\nid: A1\nlinks:\n  - to: B\n    role: ref\n  - to: D\n    role: jump\n  - to: E\n"
                        "    role: child\n---\nbody\n";
  EXPECT_EQ(ReadNote("a.md"), a);
  // Additions in one group share one result, so each carries the hash of the finished note, not of
  // a step on the way.
  for (size_t i : {0u, 3u, 4u}) EXPECT_EQ(got[i]->Hash, HashContent(a));
  const std::string b = ReadNote("b.md");
  // A note without an identifier gets one, after the links.
  EXPECT_TRUE(b.starts_with("---\nlinks:\n  - to: A\n    role: parent\nid: ")) << b;
  // The new identifier is not known in advance, so its length is checked instead: 53 bytes of text
  // around it plus 26 make 79.
  EXPECT_EQ(b.size(), std::string("---\nlinks:\n  - to: A\n    role: parent\nid: \n---\nplain\n").size() + 26) << b;
  // Each note is indexed once, in the order the notes first appear in the batch.
  EXPECT_EQ(indexed, (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(LinksTest, BatchRefusesTwoFingerprintsForOneNote) {
  const std::string a = ReadNote("a.md");
  // This stat matches the note on disk and the next one does not. As it comes first, it becomes
  // the stat of the group, and the other addition is the one refused.
  const FileStat read{.Path = "a.md", .Hash = HashContent(a)};
  const FileStat other{.Path = "a.md", .Hash = HashContent("other")};
  const base::Error unreadable = base::NewError("stat failed");
  auto got = Batch().Execute(ctx, vault,
                             {{.From = "a.md", .FileStat = read, .Link = MakeLink("B", "ref"), .FileStatError = {}},
                              {.From = "a.md", .FileStat = other, .Link = MakeLink("C", "ref"), .FileStatError = {}},
                              {.From = "b.md", .FileStat = {}, .Link = MakeLink("C", "ref"),
                               .FileStatError = unreadable}});
  ASSERT_FALSE(base::ErrorOf(got[0])) << base::ErrorOf(got[0]).Message();
  EXPECT_EQ(base::ErrorOf(got[1]).Message(),
            "the links written into a.md name two different fingerprints, and they are one write");
  // The caller's own error comes back unchanged, and b.md is left alone, as its only addition
  // never formed a group.
  EXPECT_EQ(base::ErrorOf(got[2]), unreadable);
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: ref\n---\nbody\n");
  EXPECT_EQ(ReadNote("b.md"), "plain\n");
  EXPECT_EQ(counting->writes->load(), 1);
}

TEST_F(LinksTest, BatchOfACancelledCallIsNotAttempted) {
  auto [call, cancel] = base::WithCancel(ctx);
  // Canceled before the batch starts, so the very first note already finds the context ended and
  // Add is not called.
  cancel();
  auto got = Batch().Execute(call, vault, {{.From = "a.md", .FileStat = {}, .Link = MakeLink("B", "ref"),
                                            .FileStatError = {}}});
  // The sentinel is wrapped, so it must be found both by Is and at the end of the message.
  EXPECT_TRUE(base::Is(base::ErrorOf(got[0]), ErrNotAttempted()));
  EXPECT_EQ(base::ErrorOf(got[0]).Message(),
            "the call was canceled before the links were added to a.md: not attempted");
  EXPECT_EQ(counting->writes->load(), 0);
}

// The steps build on each other: each one starts from the note the previous one left, so their
// order matters.
TEST_F(LinksTest, AddUpdateAndRemove) {
  Put("a.md", "---\nid: A1\nlinks:\n  - to: B\n    role: ref\n    type: source\n---\nbody\n");
  EditLinks links = Links();
  // Same target and type with another role: changed in place.
  ASSERT_FALSE(links.Add(ctx, vault, "a.md", {}, MakeLink("B", "jump", "source"), {}).Err);
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: jump\n    type: source\n---\nbody\n");
  // Another type: a second entry.
  ASSERT_FALSE(links.Add(ctx, vault, "a.md", {}, MakeLink("B", "ref"), {}).Err);
  const std::string two =
      "---\nid: A1\nlinks:\n  - to: B\n    role: jump\n    type: source\n  - to: B\n    role: ref\n---\nbody\n";
  EXPECT_EQ(ReadNote("a.md"), two);

  // Only the label is set; the role stays empty and so passes the check, which lets the edit get
  // as far as looking for the target.
  Link fields;
  fields.Label = "bee";
  auto got = links.Update(ctx, vault, "a.md", Name("Nowhere"), fields, {});
  // The path in front is added by the note edit. The role error further down has no such prefix,
  // because it is returned before the edit starts.
  EXPECT_EQ(got.Err.Message(), "a.md: no link to Nowhere is written here");
  got = links.Update(ctx, vault, "a.md", Address{"https", "x.org"}, fields, {});
  EXPECT_EQ(got.Err.Message(), "a.md: no link to https://x.org is written here");
  fields.Role = LinkRole("owner");
  EXPECT_EQ(links.Update(ctx, vault, "a.md", Name("B"), fields, {}).Err.Message(),
            "\"owner\" is not a role a link can have");
  // None of the three failed updates changed the note.
  EXPECT_EQ(ReadNote("a.md"), two);

  // The type has to match even though the role is left open: B is linked twice here, but not under
  // this type.
  got = links.Remove(ctx, vault, "a.md", Name("B"), LinkRole(""), "other", {});
  EXPECT_EQ(got.Err.Message(), "a.md: no link to B is written here");
  // An empty type takes out the entry without a type and leaves the one typed source.
  ASSERT_FALSE(links.Remove(ctx, vault, "a.md", Name("B"), LinkRole(""), "", {}).Err);
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\nlinks:\n  - to: B\n    role: jump\n    type: source\n---\nbody\n");
  // Puts the second entry back, so that the next call has two roles and two types to remove at
  // once.
  ASSERT_FALSE(links.Add(ctx, vault, "a.md", {}, MakeLink("B", "ref"), {}).Err);
  // An empty role removes the target's entries of every role and type.
  ASSERT_FALSE(links.RemoveTargetLinks(ctx, vault, "a.md", Name("B"), LinkRole(""), {}).Err);
  // With the last entry gone, the links key goes too instead of staying behind empty.
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\n---\nbody\n");
}

TEST_F(LinksTest, PointAtSetsAndClearsTheLinkOfAType) {
  EditLinks links = Links();
  EXPECT_EQ(links.PointAt(ctx, vault, "a.md", {.Of = "", .To = Name("B"), .Role = LinkRole("parent"), .Stat = {}})
                .Err.Message(),
            "a link is pointed at under a type");
  // A target is given here, so an empty role is refused; the call that clears the link below may
  // leave it empty.
  EXPECT_EQ(links.PointAt(ctx, vault, "a.md", {.Of = "up", .To = Name("B"), .Role = LinkRole(""), .Stat = {}})
                .Err.Message(),
            "\"\" is not a role a link can have");
  ASSERT_FALSE(
      links.PointAt(ctx, vault, "a.md", {.Of = "up", .To = Name("B"), .Role = LinkRole("parent"), .Stat = {}}).Err);
  ASSERT_FALSE(
      links.PointAt(ctx, vault, "a.md", {.Of = "up", .To = Name("C"), .Role = LinkRole("parent"), .Stat = {}}).Err);
  // Pointing the same type at C replaced B, so there is one entry and not two.
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\nlinks:\n  - to: C\n    role: parent\n    type: up\n---\nbody\n");
  ASSERT_FALSE(links.PointAt(ctx, vault, "a.md", {.Of = "up", .To = Name(""), .Role = LinkRole(""), .Stat = {}}).Err);
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\n---\nbody\n");
}

TEST_F(LinksTest, StaleStatWritesNothing) {
  // The hash of other content plays the part of a note that changed after the caller read it.
  const FileStat stale{.Path = "a.md", .Hash = HashContent("older")};
  auto got = Links().Add(ctx, vault, "a.md", stale, MakeLink("B", "ref"), {});
  EXPECT_EQ(got.Err.Message(), "write a.md: the note changed since it was read");
  EXPECT_EQ(ReadNote("a.md"), "---\nid: A1\n---\nbody\n");
  // A refused write must not reach the index either.
  EXPECT_TRUE(indexed.empty());
}

// Answers fixed paths for a name.
struct FixedNames final : edit::NameQueries {
  std::map<std::string, std::vector<std::string>> paths;
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, const shared::note::domain::VaultID&,
                                                       std::string_view name) override {
    auto it = paths.find(std::string(name));
    // An unknown name gives an empty list and not an error, which is how Solo below keeps its
    // plain name.
    return it == paths.end() ? std::vector<std::string>{} : it->second;
  }
};

TEST(GetLinkAddressTest, NamesOrPathsWhenShared) {
  const Vault vault{shared::note::domain::VaultID("v1"), "notes", "/nowhere"};
  const base::Context ctx = base::Context::Background();
  FixedNames names;
  // Two notes share this name, so the name alone would not tell which one is meant.
  names.paths["Plan"] = {"a/Plan.md", "b/Plan.md"};
  struct Case {
    std::string path;
    bool with_names;
    std::string want;  // the written address, or the error
  };
  // The first two cases use the same path and differ only in the lookup: without it the shared
  // name is kept, with it the path is used. A leading dot does not start an extension, so .hidden
  // stays whole. A name holding # is refused, since no link could address it.
  const std::vector<Case> cases = {
      {"a/Plan.md", false, "Plan"},
      {"a/Plan.md", true, "a/Plan"},
      {"a/Solo.md", true, "Solo"},
      {"a/.hidden", false, ".hidden"},
      {"a/x#y.md", true, "no link can address a note with this name: x#y"},
  };
  for (const Case& c : cases) {
    auto got = GetLinkAddress(ctx, c.with_names ? &names : nullptr, c.path, vault);
    EXPECT_EQ(got ? got->GetWritten() : got.error().Message(), c.want) << c.path;
  }
}

TEST(GetKindTest, TakesTheFirstSideWithAType) {
  shared::note::domain::Connection c;
  c.A = "a.md";
  c.B = "b.md";
  // Neither side is set yet, so there is no type to report.
  EXPECT_EQ(GetKind(c), "");
  c.BA = shared::note::domain::Side{.Role = LinkRole("child"), .Type = "up"};
  EXPECT_EQ(GetKind(c), "up");
  // Both sides are set from here on, and the A-to-B side takes over from the answer just given.
  c.AB = shared::note::domain::Side{.Role = LinkRole("parent"), .Type = "down"};
  EXPECT_EQ(GetKind(c), "down");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
