/*
 * Checks which baseline a preview is compared with, what is read to get it, and which failures
 * reach the caller. A fake reader over an in-memory Store stands in for the host, and it logs its
 * reads so that a case can also prove that nothing was read.
 */
#include "agents-tools-window/backend/usecase/editpreview/editpreview.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview {
namespace {

namespace host = plugin::sdk::host;

// One vault's files; a path mapped to no text fails its read with a
// failure other than not-found. Reads are counted per vault.
struct Store {
  std::map<std::string, std::optional<std::string>> Files;
  std::vector<std::string> Reads;  // "vault:path"
};

class FakeReader final : public host::FileReader {
 public:
  FakeReader(Store* store, std::string vault) : store_(store), vault_(std::move(vault)) {}
  base::Result<host::FileContent> Read(const base::Context&, std::string_view path) const override {
    // Logged before the lookup, so reads that fail are recorded too; the missing-note case expects
    // "v1:new.md".
    store_->Reads.push_back(vault_ + ":" + std::string(path));
    auto it = store_->Files.find(std::string(path));
    if (it == store_->Files.end()) {
      return std::unexpected(host::domain::ErrNotFound());
    }
    // A key with nullopt is a file that exists but cannot be read, which Create must not treat as
    // a missing note.
    if (!it->second) {
      return std::unexpected(base::NewError("the disk is gone"));
    }
    return host::FileContent{*it->second, {}};
  }
  base::Result<host::FileRange> ReadRange(const base::Context&, std::string_view, int64_t, int64_t) const override {
    return std::unexpected(base::NewError("not used"));
  }
  base::Result<shared::note::domain::FileStat> StatFile(const base::Context&, std::string_view) const override {
    return std::unexpected(base::NewError("not used"));
  }

 private:
  // Not owned. The store must outlive the reader, and the pointer lets the const Read append to
  // the log.
  Store* store_;
  std::string vault_;
};

// Each call makes a new reader, but all of them share the one store, so the log covers the whole
// Create call.
Files Over(Store* store) {
  return [store](std::string_view vault) -> std::unique_ptr<const host::FileReader> {
    return std::make_unique<FakeReader>(store, std::string(vault));
  };
}

TEST(Create, BaselineOrder) {
  struct Case {
    std::string name;
    Request request;
    std::string diff;  // expected
    int additions;
    int deletions;
    std::vector<std::string> reads;
  };
  const std::string header = "--- a/n.md\n+++ b/n.md\n";
  // In the given-diff case, lines that start with "+++" are not counted, neither the header nor
  // "+++x". That leaves "+y" and "-z", so one addition and one deletion. The proposal and original
  // in that request are ignored.
  const Case cases[] = {
      {"given original wins over the stored note", {"v1", "n.md", "b\n", "a\n", ""},
       header + "@@ -1,1 +1,1 @@\n-a\n+b\n", 1, 1, {}},
      {"stored note when no original", {"v1", "n.md", "b\n", "", ""},
       header + "@@ -1,1 +1,1 @@\n-stored\n+b\n", 1, 1, {"v1:n.md"}},
      {"missing note is all new", {"v1", "new.md", "x\ny\n", "", ""},
       "--- a/new.md\n+++ b/new.md\n@@ -1,0 +1,2 @@\n+x\n+y\n", 2, 0, {"v1:new.md"}},
      {"given diff wins and reads nothing", {"v1", "n.md", "ignored\n", "also\n", "+++ b/n.md\n+++x\n+y\n-z\n"},
       "+++ b/n.md\n+++x\n+y\n-z\n", 1, 1, {}},
      {"proposal equal to the note", {"v1", "n.md", "stored\n", "", ""}, "", 0, 0, {"v1:n.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case keeps one case's reads out of the next one's log.
    Store store{{{"n.md", "stored\n"}}, {}};
    auto got = Creator(Over(&store)).Create(base::Context::Background(), c.request);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Path, c.request.Path);
    EXPECT_EQ(got->Diff, c.diff);
    EXPECT_EQ(got->Additions, c.additions);
    EXPECT_EQ(got->Deletions, c.deletions);
    EXPECT_EQ(store.Reads, c.reads);
  }
}

TEST(Create, Failures) {
  struct Case {
    Request request;
    std::string error;
  };
  // The second case shows that an original alone is not enough. The third shows the read error
  // wrapped with the note's path.
  const Case cases[] = {
      {{"v1", "", "x\n", "", ""}, "path is required"},
      {{"v1", "n.md", "", "a\n", ""}, "either proposedText or diff is required"},
      {{"v1", "broken.md", "x\n", "", ""}, "read the note broken.md: the disk is gone"},
  };
  for (const Case& c : cases) {
    Store store{{{"broken.md", std::nullopt}}, {}};
    auto got = Creator(Over(&store)).Create(base::Context::Background(), c.request);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST(Create, WithoutReaderTheBaselineIsEmpty) {
  const Files none = [](std::string_view) -> std::unique_ptr<const host::FileReader> { return nullptr; };
  // Covers both ways of having no reader: a function that returns null, and an empty function that
  // cannot be called at all.
  for (const Files& files : {none, Files{}}) {
    auto got = Creator(files).Create(base::Context::Background(), {"", "n.md", "x\n", "", ""});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Diff, "--- a/n.md\n+++ b/n.md\n@@ -1,0 +1,1 @@\n+x\n");
    EXPECT_EQ(got->Additions, 1);
  }
}

TEST(Create, TooLongToCompareIsAFailure) {
  std::string a;
  std::string b;
  // The two texts share no line, since one has a0, a1 and so on and the other b0, b1, with 20000
  // lines each. This is the input for which the comparison gives up.
  for (int i = 0; i < 20000; ++i) {
    a += "a" + std::to_string(i) + "\n";
    b += "b" + std::to_string(i) + "\n";
  }
  Store store{{{"big.md", a}}, {}};
  auto got = Creator(Over(&store)).Create(base::Context::Background(), {"v1", "big.md", b, "", ""});
  ASSERT_FALSE(got);
  // The message carries no "read the note" prefix: the read succeeded, and the comparison's error
  // is passed on as it is.
  EXPECT_EQ(got.error().Message(), "the note and the proposal are too long to compare");
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview
