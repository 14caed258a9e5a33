/*
 * Runs whole replacements against a real scratch folder, and the rename retry loop against
 * scripted attempts. The fixture opens a rooted handle on a folder holding one known file, so a
 * test can compare the target's text and the folder's listing after a replacement. A test that
 * must act between the finished temporary file and the rename passes ReplaceWith a MoveBy, whose
 * callable runs at exactly that point. The retry tests touch no files: lambdas stand for the
 * rename.
 */
#include "shared/atomicfile/atomicfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/hash.h"
#include "platform/syserror.h"
#include "shared/atomicfile/testing/fakes.h"

namespace quorl::shared::atomicfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MoveBy;
using testing::NoWaitClock;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder of the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "notes");
    // The unnamed stream closes at the end of the statement, so the content is written out before
    // a test reads it.
    std::ofstream(dir_ / "notes/a.md") << "old content";
    root_ = std::move(platform::RootedFolder::Open(dir_.string()).value());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // Dot files are listed too, so a temporary file left behind shows up in the comparison; the
    // sort is needed because directory iteration has no fixed order.
    for (const auto& e : fs::directory_iterator(dir_ / folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  platform::RootedFolder root_;
};

// Yields some bytes, then fails.
class FailingReader : public base::Reader {
 public:
  base::Result<size_t> Read(char* buffer, size_t max) override {
    // Only the first call yields bytes, so the failure arrives once part of the content has
    // already been taken in.
    if (calls_++ == 0) {
      const size_t n = std::min<size_t>(max, 5);
      std::memcpy(buffer, "half-", n);
      return n;
    }
    return base::Fail(base::NewError("the stream broke"));
  }

 private:
  int calls_ = 0;
};

TEST_F(AtomicFileTest, ReplaceWritesHashesAndSetsTheMode) {
  base::StringReader content("new content");
  // 0640 differs from the 0600 the temporary file is created with, so the mode check below cannot
  // pass by accident.
  const Replaced r = Replace(base::Context::Background(), root_, "notes/a.md", content, 0640);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(Read("notes/a.md"), "new content");
  EXPECT_EQ(r.size, 11);
  EXPECT_EQ(r.hash, base::Sha256Hex("new content"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "notes/a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(r.mod_time, platform::ModTimeOf(st));
  EXPECT_EQ(Names("notes"), std::vector<std::string>{"a.md"});
}

TEST_F(AtomicFileTest, EmptyContentGivesTheHashOfNothing) {
  base::StringReader content("");
  // No such file exists beforehand, so this also covers a replacement that creates its target.
  const Replaced r = Replace(base::Context::Background(), root_, "notes/empty.md", content, 0644);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.size, 0);
  EXPECT_EQ(r.hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(AtomicFileTest, AFailingStreamLeavesTheTargetAndNoTemporaryFile) {
  FailingReader content;
  const Replaced r = Replace(base::Context::Background(), root_, "notes/a.md", content, 0644);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "the stream broke");
  // Five bytes were read before the failure, yet size and hash keep their defaults.
  EXPECT_EQ(r.size, 0);
  EXPECT_TRUE(r.hash.empty());
  EXPECT_EQ(Read("notes/a.md"), "old content");
  EXPECT_EQ(Names("notes"), std::vector<std::string>{"a.md"});
}

TEST_F(AtomicFileTest, TheTemporaryFileIsPrivateAndBesideTheTarget) {
  base::StringReader content("x");
  std::string seen_from;
  mode_t seen_mode = 0;
  // Looks at the temporary file under the name handed to the mover, then does the real rename so
  // that the replacement can finish.
  MoveBy mover([&](std::string_view from, std::string_view to) {
    seen_from = std::string(from);
    struct stat st {};
    ::stat((dir_ / from).c_str(), &st);
    seen_mode = st.st_mode & 0777;
    return root_.Rename(from, to);
  });
  const Replaced r = ReplaceWith(root_, "notes/a.md", content, 0644, mover);
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(seen_from.starts_with("notes/.a.md.")) << seen_from;
  EXPECT_EQ(seen_mode, 0644u);  // the mode is set before the rename
}

TEST_F(AtomicFileTest, AFailedRenameRemovesTheTemporaryFile) {
  base::StringReader content("x");
  MoveBy mover([](std::string_view, std::string_view) -> base::Result<void> {
    // Fails without touching the disk, so the temporary file still exists and its removal is left
    // to ReplaceWith.
    return base::Fail(platform::MakeSysError("rename", "x", EIO));
  });
  const Replaced r = ReplaceWith(root_, "notes/a.md", content, 0644, mover);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(Read("notes/a.md"), "old content");
  EXPECT_EQ(Names("notes"), std::vector<std::string>{"a.md"});
}

TEST_F(AtomicFileTest, ATemporaryFileIsRemovedFromTheFolderItWasMadeIn) {
  // The folder is swapped for another between the temporary file and the
  // rename, which then fails.
  base::StringReader content("x");
  MoveBy mover([&](std::string_view, std::string_view) -> base::Result<void> {
    // From here the name "notes" leads to a new, empty folder, while the temporary file lies in
    // "notes-before". Removing it by its path below the root would miss it.
    std::filesystem::rename(dir_ / "notes", dir_ / "notes-before");
    std::filesystem::create_directory(dir_ / "notes");
    return base::Fail(platform::MakeSysError("rename", "x", ENOENT));
  });
  const Replaced r = ReplaceWith(root_, "notes/a.md", content, 0644, mover);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(Names("notes-before"), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(Names("notes").empty());
}

TEST_F(AtomicFileTest, LongNamesGiveValidTemporaryNames) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // 200 bytes of two-byte characters
  long_name += std::string(100, 'x');                      // 300 bytes in all
  const std::string prefix = TempNamePrefix(long_name);
  // 243 is 255 less two dots and ten digits, the length of 4294967295. The cut takes all 200 bytes
  // of two-byte characters and 43 of the x's, so it splits nothing.
  EXPECT_EQ(prefix.size(), 1u + 243u + 1u);
  EXPECT_EQ(prefix + "4294967295", "." + long_name.substr(0, 243) + ".4294967295");
  std::string odd(299, 'y');
  // The character fills bytes 242 and 243 counted from 0; keeping 243 bytes would keep only its
  // first half, so the prefix stops at 242.
  odd.insert(242, "\xC3\xA9");  // a character across the 243-byte mark is cut whole
  EXPECT_EQ(TempNamePrefix(odd).size(), 1u + 242u + 1u);
}

TEST(RetryRenameTest, RetriesWhileInUseThenSucceeds) {
  int attempts = 0;
  NoWaitClock clock;
  auto r = RetryRename(
      base::Context::Background(),
      [&]() -> base::Result<void> {
        // Attempts 1 to 3 fail and use up all three delays; the fourth, after the 160 ms wait,
        // succeeds.
        if (++attempts <= 3) return base::Fail(platform::MakeSysError("rename", "a", EBUSY));
        return base::Ok();
      },
      clock);
  EXPECT_TRUE(r);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(clock.waits, (std::vector<std::chrono::milliseconds>{10ms, 40ms, 160ms}));
}

TEST(RetryRenameTest, GivesUpAfterFourAttemptsAndDoesNotRetryOtherFailures) {
  int attempts = 0;
  auto busy = [&]() -> base::Result<void> {
    ++attempts;
    return base::Fail(platform::MakeSysError("rename", "a", ETXTBSY));
  };
  NoWaitClock no_wait;
  EXPECT_FALSE(RetryRename(base::Context::Background(), busy, no_wait));
  // One attempt up front and one after each of the three delays.
  EXPECT_EQ(attempts, 4);

  attempts = 0;
  // ENOENT does not mean the file is in use, so the loop returns it without waiting.
  auto missing = [&]() -> base::Result<void> {
    ++attempts;
    return base::Fail(platform::MakeSysError("rename", "a", ENOENT));
  };
  EXPECT_FALSE(RetryRename(base::Context::Background(), missing, no_wait));
  EXPECT_EQ(attempts, 1);
}

TEST(RetryRenameTest, ACancelledContextEndsTheWait) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the loop starts, yet one attempt is still made: the loop consults the context
  // only when it has to wait.
  cancel();
  base::RealClock clock;
  auto r = RetryRename(
      ctx, [] { return base::Result<void>(base::Fail(platform::MakeSysError("rename", "a", EBUSY))); }, clock);
  ASSERT_FALSE(r);
  // The context's error takes the place of the EBUSY that led to the wait.
  EXPECT_EQ(r.error(), base::ErrCanceled());
}

// Leaves a file at name whose modification time lies age in the past.
void Plant(const fs::path& path, std::chrono::seconds age) {
  std::ofstream(path) << "torn";
  const timespec then{::time(nullptr) - age.count(), 0};
  const timespec times[2] = {then, then};
  // A failed assertion here leaves only this helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(AtomicFileTest, AWriterRemovesStaleTemporaryFilesOfItsOwnTarget) {
  // To be removed, a file needs the target's own prefix, a suffix of digits only, and enough age.
  // The fifth name has eleven digits, one more than a temporary name can carry.
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {".a.md.123456", 120s, true},    // a killed writer's, of this target
      {".a.md.9", 3600s, true},
      {".a.md.4242", 10s, false},      // perhaps a write under way
      {".a.md.12x", 120s, false},      // not the pattern
      {".a.md.12345678901", 120s, false},
      {".b.md.123", 120s, false},      // another target's
      {"a.md.123", 120s, false},
  };
  for (const auto& c : cases) Plant(dir_ / "notes" / c.name, c.age);
  fs::create_directory(dir_ / "notes/.a.md.77");  // a folder is never removed
  // Name and age would both qualify, so only its being a folder spares it.
  fs::last_write_time(dir_ / "notes/.a.md.77", fs::file_time_type::clock::now() - std::chrono::hours(1));
  base::StringReader content("new");
  ASSERT_FALSE(Replace(base::Context::Background(), root_, "notes/a.md", content, 0644).err);
  EXPECT_EQ(Read("notes/a.md"), "new");
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir_ / "notes" / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / "notes/.a.md.77"));
  // A plain path's writer too.
  Plant(dir_ / "notes/.settings.json.31337", 120s);
  ASSERT_TRUE(WriteFile((dir_ / "notes/settings.json").string(), "{}", 0600));
  EXPECT_FALSE(fs::exists(dir_ / "notes/.settings.json.31337"));
}

TEST_F(AtomicFileTest, WriteFileReplacesAPlainPath) {
  ASSERT_TRUE(WriteFile((dir_ / "notes/settings.json").string(), "{}", 0600));
  EXPECT_EQ(Read("notes/settings.json"), "{}");
  // The parent folder does not exist, and the write fails instead of creating it.
  auto missing = WriteFile((dir_ / "nowhere/x.json").string(), "{}", 0600);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace quorl::shared::atomicfile
