/*
 * Checks how a settings map becomes typed values and how a holder swaps its downloader when
 * settings change. The first two tests walk tables: GetLanguages against literal lists,
 * ParseValues against the defaults with one change applied. The Holder tests pass in a factory
 * that returns an Opened fake, whose stored config shows which settings a downloader was built
 * from. The last test runs a writer thread against a reader, where the order of the two reads
 * matters.
 */
#include "tools-media-importer/backend/usecase/fetchers/fetchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers {
namespace {

namespace fetch = domain::fetch;

TEST(GetLanguages, Table) {
  // Entries are split at commas, trimmed, and dropped when nothing is left, so a doubled or
  // trailing comma adds no language; case is kept, as in fr-CA.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"  ", {}},
      {" en , de,,fr-CA ,", {"en", "de", "fr-CA"}},
      {"en", {"en"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetLanguages(in), want) << in;
}

TEST(ParseValues, Table) {
  const Values defaults;
  // A row with an empty change shows that a value was ignored only while the default differs from
  // it: "FALSE" proves something because IsAutomatic starts true, "TRUE" because
  // IsTextDownloadAutomatic starts false. The size is 500 * 1048576.
  ASSERT_EQ(defaults.Fetch.CopyMaxSize, 524288000);
  ASSERT_TRUE(defaults.Fetch.IsAutomatic);
  ASSERT_FALSE(defaults.Fetch.IsTextDownloadAutomatic);
  struct Case {
    SettingsMap map;
    std::function<void(Values&)> change;  // what the map does to the defaults
  };
  // The last two rows reach the int64 ceiling in different ways: twenty nines do not fit the type
  // at all, while 9000000000000 fits, but times 1048576 it is about 9.44e18, above the maximum of
  // about 9.22e18.
  const std::vector<Case> cases = {
      {{}, [](Values&) {}},
      {{{"unknown", "x"}}, [](Values&) {}},
      {{{"ytDlp", "/opt/yt-dlp"}}, [](Values& v) { v.Programs.Video.Command = {"/opt/yt-dlp"}; }},
      {{{"ffmpeg", "/opt/ffmpeg"}}, [](Values& v) { v.Programs.Sound.Command = {"/opt/ffmpeg"}; }},
      {{{"ytDlp", ""}}, [](Values&) {}},
      {{{"captions", "de, en"}}, [](Values& v) { v.Fetch.Captions = {"de", "en"}; }},
      {{{"automaticCaptions", "false"}}, [](Values& v) { v.Fetch.IsAutomatic = false; }},
      {{{"automaticCaptions", "FALSE"}}, [](Values&) {}},
      {{{"automaticCaptions", "no"}}, [](Values&) {}},
      {{{"downloadCaptionsAutomatically", "true"}}, [](Values& v) { v.Fetch.IsTextDownloadAutomatic = true; }},
      {{{"downloadCaptionsAutomatically", "TRUE"}}, [](Values&) {}},
      {{{"copyMaxSizeMb", "0"}}, [](Values& v) { v.Fetch.CopyMaxSize = 0; }},
      {{{"copyMaxSizeMb", "+3"}}, [](Values& v) { v.Fetch.CopyMaxSize = 3 * fetch::kMiB; }},
      {{{"copyMaxSizeMb", "-1"}}, [](Values&) {}},
      {{{"copyMaxSizeMb", "1.5"}}, [](Values&) {}},
      {{{"copyMaxSizeMb", ""}}, [](Values&) {}},
      {{{"copyMaxSizeMb", "+-1"}}, [](Values&) {}},
      {{{"copyMaxSizeMb", " 7"}}, [](Values&) {}},
      {{{"copyMaxSizeMb", "99999999999999999999"}},
       [](Values& v) { v.Fetch.CopyMaxSize = std::numeric_limits<int64_t>::max(); }},
      {{{"copyMaxSizeMb", "9000000000000"}},
       [](Values& v) { v.Fetch.CopyMaxSize = std::numeric_limits<int64_t>::max(); }},
  };
  for (const Case& c : cases) {
    // Each row starts from fresh defaults and compares the whole struct, so a key that also
    // altered another field would fail.
    Values want;
    c.change(want);
    EXPECT_EQ(ParseValues(c.map, Values{}), want) << (c.map.empty() ? "{}" : c.map.begin()->first + "=" + c.map.begin()->second);
  }
}

// A downloader that remembers the programs it was opened with.
class Opened final : public ports::Fetcher {
 public:
  explicit Opened(fetch::Config config) : config(std::move(config)) {}
  fetch::Config config;
  bool CanCopy(std::string_view) const override { return false; }
  base::Result<fetch::Copy> Download(const base::Context&, std::string_view, const fetch::Media&,
                                     const ports::OutputSink&) const override {
    return fetch::Copy{};
  }
  fetch::Model GetDownloadModel(std::string_view) const override { return {}; }
  base::Result<fetch::Metadata> GetMetadata(const base::Context&, std::string_view) const override {
    return fetch::Metadata{};
  }
  base::Result<fetch::Text> GetText(const base::Context&, std::string_view,
                                    const fetch::PreferredCaptions&) const override {
    return fetch::Text{};
  }
};

TEST(Holder, EveryConfigureReplacesTheDownloaderAndKeepsMissingKeys) {
  std::atomic<int> opens = 0;
  Holder holder([&](const Values& values) {
    const fetch::Config& config = values.Programs;
    ++opens;
    return std::make_unique<Opened>(config);
  });
  // The constructor already builds one downloader; the two updates below bring the count to 3.
  EXPECT_EQ(opens, 1);
  auto first = holder.GetFetcher();
  EXPECT_EQ(dynamic_cast<const Opened&>(*first).config, fetch::Config{});

  holder.UpdateConfig({{"ytDlp", "/opt/yt-dlp"}, {"copyMaxSizeMb", "10"}});
  holder.UpdateConfig({{"captions", "en"}});  // lacks "ytDlp": the earlier one stays
  EXPECT_EQ(opens, 3);
  auto now = holder.GetFetcher();
  EXPECT_NE(now, first);
  EXPECT_EQ(dynamic_cast<const Opened&>(*now).config.Video.Command, std::vector<std::string>{"/opt/yt-dlp"});
  // Set by the first update and absent from the second, so a missing key keeps its earlier value
  // and does not fall back to the default.
  EXPECT_EQ(holder.GetSettings().CopyMaxSize, 10 * fetch::kMiB);
  EXPECT_EQ(holder.GetSettings().Captions, std::vector<std::string>{"en"});
  // Work that took the first downloader still holds it.
  EXPECT_EQ(dynamic_cast<const Opened&>(*first).config, fetch::Config{});
}

TEST(Holder, ReadersSeeTheSettingsAndDownloaderAsOnePair) {
  Holder holder([](const Values& values) { return std::make_unique<Opened>(values.Programs); });
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) holder.UpdateConfig({{"ytDlp", std::to_string(i)}});
    done = true;
  });
  while (!done) {
    // Values first, then the downloader: an update between the two reads can only make the
    // downloader newer, such as values 5 with downloader 6. In the other order, downloader 5 with
    // values 6 would be possible and the check below would fail.
    auto values = holder.GetValues();
    auto fetcher = holder.GetFetcher();
    // The downloader is never older than the values read before it.
    const auto& command = dynamic_cast<const Opened&>(*fetcher).config.Video.Command;
    // Before the first update there is no command to convert to a number.
    if (!values.Programs.Video.Command.empty()) {
      ASSERT_FALSE(command.empty());
      EXPECT_GE(std::stoi(command[0]), std::stoi(values.Programs.Video.Command[0]));
    }
  }
  writer.join();
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers
