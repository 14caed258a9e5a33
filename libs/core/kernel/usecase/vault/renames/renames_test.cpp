/*
 * Runs FindRemoved and MoveRenamed against World, an in-memory RenameSite whose maps hold the
 * indexed sources and the files on disk. World records the paths hashed and the moves made, so the
 * tests can check the work done as well as the result. Two switches make a lookup or a chosen move
 * fail.
 */
#include "core/kernel/usecase/vault/renames/renames.h"

#include <gtest/gtest.h>

#include <map>

namespace quorl::core::kernel::usecase::vault::renames {
namespace {

using shared::note::domain::SourceKind;

Text Held(const std::string& path, int64_t size, const std::string& hash) {
  Text t;
  t.FileStat.Path = path;
  t.FileStat.Size = size;
  t.ContentHash = hash;
  return t;
}

// A small index and folder: what the index held, and what is on disk now.
class World final : public RenameSite {
 public:
  std::map<std::string, std::pair<SourceKind, Text>> indexed;
  std::map<std::string, std::pair<int64_t, std::string>> disk;  // size, hash
  std::vector<std::string> hashed;
  std::vector<std::pair<std::string, std::string>> moves;
  bool fail_lookup = false;
  // Compared with the number of moves already made: 2 lets two moves through and fails the third,
  // while -1 never matches.
  int fail_move_at = -1;

  base::Result<std::vector<FileStat>> SourcesUnder(const std::string& path) override {
    if (fail_lookup) return base::Fail(base::NewError("x"));
    std::vector<FileStat> out;
    for (const auto& [p, entry] : indexed) {
      // The slash added to the path keeps a sibling out: "a" takes in "a/book.pdf" but not
      // "ab/book.pdf".
      if (p == path || p.rfind(path + "/", 0) == 0) {
        FileStat st = entry.second.FileStat;
        // Held sets no kind, so the kind stored beside the text is put into the stat here.
        st.Kind = entry.first;
        out.push_back(st);
      }
    }
    return out;
  }
  base::Result<std::optional<Text>> SourceText(const std::string& path) override {
    auto it = indexed.find(path);
    if (it == indexed.end()) return std::optional<Text>();
    return std::optional<Text>(it->second.second);
  }
  base::Result<FileStat> Stat(const std::string& path) override {
    auto it = disk.find(path);
    if (it == disk.end()) return base::Fail(base::NewError("gone"));
    FileStat st;
    st.Path = path;
    st.Size = it->second.first;
    return st;
  }
  base::Result<std::string> Hash(const std::string& path) override {
    hashed.push_back(path);
    // A path that is not on disk makes at throw, after the call has been recorded.
    return disk.at(path).second;
  }
  base::Result<void> Move(const std::string& from, const std::string& to) override {
    if (static_cast<int>(moves.size()) == fail_move_at) return base::Fail(base::NewError("move failed"));
    moves.emplace_back(from, to);
    return base::Ok();
  }
};

TEST(FindRemoved, KeepsHashedNonNoteSourcesAtAndUnderTheGonePaths) {
  World w;
  w.indexed["a/book.pdf"] = {SourceKind("pdf"), Held("a/book.pdf", 10, "h1")};
  w.indexed["a/sub/pic.png"] = {SourceKind("image"), Held("a/sub/pic.png", 5, "h2")};
  w.indexed["a/note.md"] = {SourceKind("note"), Held("a/note.md", 5, "h3")};
  // Left out for its empty hash although it is no note, while a/note.md has a hash and is left out
  // for its kind.
  w.indexed["a/raw.bin"] = {SourceKind("file"), Held("a/raw.bin", 5, "")};
  auto got = FindRemoved({"a"}, w);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].FileStat.Path, "a/book.pdf");
  EXPECT_EQ((*got)[1].FileStat.Path, "a/sub/pic.png");
}

TEST(FindRemoved, ALookupFailureEndsIt) {
  World w;
  w.fail_lookup = true;
  auto got = FindRemoved({"a"}, w);
  EXPECT_FALSE(got);
}

TEST(MoveRenamed, PairsOneToOneInOrder) {
  World w;
  w.disk["new/one.pdf"] = {10, "h1"};
  w.disk["new/two.pdf"] = {10, "h1"};
  w.disk["new/other.pdf"] = {10, "zz"};
  w.disk["new/small.pdf"] = {3, "h1"};
  // Both candidates share size and hash, so order alone decides: one.pdf goes to a.pdf and two.pdf
  // to b.pdf. other.pdf has the right size but another hash, and small.pdf has the right hash but
  // 3 bytes instead of 10.
  auto moved = MoveRenamed({Held("old/a.pdf", 10, "h1"), Held("old/b.pdf", 10, "h1")},
                           {"new/small.pdf", "new/other.pdf", "new/one.pdf", "new/two.pdf"}, w);
  EXPECT_FALSE(moved.Err);
  EXPECT_EQ(moved.Value, (std::vector<std::string>{"old/a.pdf", "old/b.pdf"}));
  // A file of no candidate's size is never hashed.
  EXPECT_EQ(w.hashed, (std::vector<std::string>{"new/other.pdf", "new/one.pdf", "new/two.pdf"}));
}

TEST(MoveRenamed, StopsWhenCandidatesRunOutAndOnAFailedMove) {
  World w;
  w.disk["n/1"] = {1, "a"};
  w.disk["n/2"] = {1, "b"};
  w.disk["n/3"] = {1, "c"};
  auto done = MoveRenamed({Held("o/1", 1, "a")}, {"n/1", "n/2", "n/3"}, w);
  EXPECT_EQ(done.Value, (std::vector<std::string>{"o/1"}));
  // n/1 uses up the single candidate, so n/2 and n/3 are not hashed.
  EXPECT_EQ(w.hashed.size(), 1u);

  World f;
  f.disk = w.disk;
  f.fail_move_at = 2;
  auto failed = MoveRenamed({Held("o/1", 1, "a"), Held("o/2", 1, "b"), Held("o/3", 1, "c")}, {"n/1", "n/2", "n/3"}, f);
  // The two moves made before the failure are still reported, next to the error.
  EXPECT_EQ(failed.Value, (std::vector<std::string>{"o/1", "o/2"}));
  EXPECT_TRUE(failed.Err);
}

TEST(MoveRenamed, NothingToPairMakesNoCall) {
  World w;
  // "x" is not on disk either, so the empty result must come without needing the file.
  EXPECT_TRUE(MoveRenamed({}, {"x"}, w).Value.empty());
  EXPECT_TRUE(MoveRenamed({Held("o", 1, "a")}, {}, w).Value.empty());
  EXPECT_TRUE(w.hashed.empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::renames
