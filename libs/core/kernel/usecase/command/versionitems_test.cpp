/*
 * Runs the version items of the palette against versions held in memory and checks which are
 * offered, what running one sends on, and how failures come back. The fixture wires one object in
 * as both finder and deleter, and its found value is what each listing reads, so a test changes
 * the outcome by writing to it. A recording runner catches the command that would have been
 * executed.
 */
#include "core/kernel/usecase/command/versionitems.h"

#include <gtest/gtest.h>

#include "core/kernel/port/textversion/testing/versions.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::usecase::command {
namespace {

using base::Context;
using textversion::TextVersion;

// Keeps the calls it is given and answers with a fixed result, so a test can compare the exact
// command that reached the runner or prove that none did.
class Recording final : public CommandRun {
 public:
  base::Result<CommandResult> Execute(const Context&, const Vault&, const CommandCall& call) const override {
    calls.push_back(call);
    return CommandResult{"ran", ""};
  }
  // Execute is const in the interface, so the record has to be mutable.
  mutable std::vector<CommandCall> calls;
};

// Gives one content type for all paths, which makes target.contentType decidable without a file.
class PdfTypes final : public ContentTypeTable {
 public:
  std::string GetContentType(std::string_view) const override { return "application/pdf"; }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {}; }
};

TextVersion Version(std::string plugin, std::string key, std::string kind) {
  TextVersion v;
  v.Path = "book.pdf";
  v.PluginID = std::move(plugin);
  v.Key = std::move(key);
  v.Kind = shared::note::domain::TextKind(kind);
  return v;
}

struct VersionItemsFixture {
  Recording run;
  PdfTypes types;
  when::Conditions conditions;
  std::shared_ptr<port::textversion::testing::HeldVersions> held =
      std::make_shared<port::textversion::testing::HeldVersions>();
  // Both references point into held, so held has to be declared before them: members are
  // initialised in the order of declaration.
  int& finds = held->finds;
  textversion::LiveFound& found = held->found;
  // The items keep plain pointers to run, types and conditions. Declared last, they are built
  // after these members and destroyed before them.
  TextVersionItems items{VersionItemsPorts{held, held, &run, &types, &conditions}};

  VersionItemsFixture() {
    found.Value.Versions = {Version("o.p", "scan", "ocr"), Version("o.p", "scan2", "ocr"),
                            Version("t.p", "tr", "transcript")};
    // The second version is the live one, hence "o.p/scan2 live" in the expected lists.
    found.Value.Live = found.Value.Versions[1];
  }
  std::vector<std::string> Listed(const std::string& when) {
    CommandEntry entry{"o.p", "OCR", {}};
    entry.Command.ID = "text.use";
    entry.Command.When = when;
    auto got = items.ListVersionItems(Context::Background(), Vault{}, "book.pdf", entry);
    EXPECT_TRUE(got.has_value()) << when;
    std::vector<std::string> ids;
    if (got) {
      for (const auto& item : *got) ids.push_back(item.Version + (item.IsLive ? " live" : ""));
    }
    return ids;
  }
};

TEST(VersionItemsTest, TheConditionChoosesTheVersions) {
  struct Case {
    std::string when;
    std::vector<std::string> ids;
  } cases[] = {
      {"version.kind == \"ocr\"", {"o.p/scan", "o.p/scan2 live"}},
      {"version.isLive", {"o.p/scan2 live"}},
      {"!version.isLive && target.contentType == \"application/pdf\"", {"o.p/scan", "t.p/tr"}},
      // Undecided (a window variable) leaves the version out.
      {"version.kind == \"ocr\" && window.isTabOpen", {}},
      {"target.isFile", {}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case lets finds start at zero, so the count below belongs to this
    // condition alone.
    VersionItemsFixture f;
    EXPECT_EQ(f.Listed(c.when), c.ids) << c.when;
    // Only commands with items read the versions.
    EXPECT_EQ(f.finds, c.when.find("version.") == std::string::npos ? 0 : 1) << c.when;
  }
}

TEST(VersionItemsTest, RunningAnItemPassesOnlyTheVersionID) {
  VersionItemsFixture f;
  CommandEntry entry{"o.p", "OCR", {}};
  entry.Command.ID = "text.use";
  entry.Command.When = "version.kind == \"ocr\"";
  auto ran = f.items.RunVersionItem(Context::Background(), Vault{}, "book.pdf", entry, "o.p/scan");
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  ASSERT_EQ(f.run.calls.size(), 1u);
  CommandCall want;
  want.PluginID = "o.p";
  want.Command = "text.use";
  want.Path = "book.pdf";
  want.Arguments = {{"version-id", "o.p/scan"}};
  EXPECT_EQ(f.run.calls[0], want);

  // "t.p/tr" exists but is a transcript, so it does not meet the entry's condition. The refusal
  // comes before the runner is reached, and the call count stays at one.
  auto refused = f.items.RunVersionItem(Context::Background(), Vault{}, "book.pdf", entry, "t.p/tr");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "the version is not valid: text.use of o.p offers no version \"t.p/tr\" over book.pdf");
  EXPECT_TRUE(base::Is(refused.error(), textversion::ErrInvalidVersion()));
  EXPECT_EQ(f.run.calls.size(), 1u);
}

TEST(VersionItemsTest, EveryVersionAndFailures) {
  VersionItemsFixture f;
  auto every = f.items.ListEveryVersion(Context::Background(), Vault{}, "book.pdf");
  ASSERT_TRUE(every.has_value());
  ASSERT_EQ(every->size(), 3u);
  EXPECT_TRUE((*every)[1].IsLive);
  EXPECT_EQ((*every)[2].Kind, "transcript");

  // found refers to the object the items already hold, so clearing it changes what the next
  // listing sees: no versions is an empty list and not an error.
  f.found = {};
  every = f.items.ListEveryVersion(Context::Background(), Vault{}, "book.pdf");
  ASSERT_TRUE(every.has_value());
  EXPECT_TRUE(every->empty());

  f.found.Err = base::NewError("the index is gone");
  CommandEntry entry{"o.p", "OCR", {}};
  entry.Command.When = "version.isLive";
  EXPECT_TRUE(f.items.ListVersionItems(Context::Background(), Vault{}, "book.pdf", entry).error() == f.found.Err);
  entry.Command.When = "version.isLive &&";
  EXPECT_FALSE(f.items.ListVersionItems(Context::Background(), Vault{}, "book.pdf", entry).has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::command
