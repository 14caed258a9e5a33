/*
 * Checks the configuration getters, the merging of plugin settings and the agreement between the
 * model tables. The expected numbers are written out instead of taken from the constants, so
 * changing a default fails here until both places are edited. The table checks tie the separate
 * lookups together: an address from one is fed to the next, from recogniser to character list to
 * digest.
 */
#include "engines-ocr/backend/domain/settings/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quorl::plugins::engines_ocr::backend::domain::settings {
namespace {

TEST(Settings, GettersFallBackToTheEngineDefaults) {
  // Nothing is set, so each value read below comes from a fallback.
  Config zero;
  EXPECT_EQ(zero.Layout.GetLabels().size(), 25U);
  EXPECT_EQ(zero.Layout.GetLabels()[22], "text");
  EXPECT_EQ(zero.Layout.GetLabels()[17], "paragraph_title");
  EXPECT_EQ(zero.Layout.GetMargin(), 10);
  EXPECT_EQ(zero.Detect.GetMaxSide(), 1600);
  EXPECT_EQ(zero.Detect.GetExpansion(), 18);
  EXPECT_FLOAT_EQ(zero.Detect.GetMinimum(), 0.3F);
  EXPECT_EQ(zero.Recognize.GetDPI(), 300);
  EXPECT_EQ(zero.Recognize.GetHeight(), 48);
  EXPECT_EQ(zero.GetJobs(), 4);
  EXPECT_EQ(zero.Regions.GetBody().size(), 9U);
  EXPECT_EQ(zero.Regions.GetHead(), (std::map<std::string, int>{{"doc_title", 0}, {"paragraph_title", 1}}));

  Config set;
  // Two labels replace the 25 defaults as a whole; the lists are not merged.
  set.Layout.Labels = {"a", "b"};
  set.Layout.Margin = 3;
  set.Detect.MaxSide = 960;
  set.Detect.Expand = 5;
  set.Recognize.DPI = -1;  // not above 0: the default
  set.Recognize.Height = 32;
  set.Regions.Head = {"h0", "h1", "h2"};
  set.Regions.Body = {"only"};
  EXPECT_EQ(set.Layout.GetLabels(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(set.Layout.GetMargin(), 3);
  EXPECT_EQ(set.Detect.GetMaxSide(), 960);
  EXPECT_EQ(set.Detect.GetExpansion(), 5);
  EXPECT_EQ(set.Recognize.GetDPI(), 300);
  EXPECT_EQ(set.Recognize.GetHeight(), 32);
  // Third in the list, so depth 2.
  EXPECT_EQ(set.Regions.GetHead().at("h2"), 2);
  EXPECT_EQ(set.Regions.GetBody(), (std::vector<std::string>{"only"}));
}

TEST(Settings, JobsAndThreadsPreferTheRecognizerThenCompute) {
  struct Case {
    int rec_jobs, compute_jobs, want_jobs;
    int rec_threads, compute_threads, processors, want_threads;
  };
  // The fourth row shows that an explicit 5 threads passes the cap of 4, which binds only the
  // processor count. The last has negative settings and 0 processors, and still yields 4 jobs and
  // 1 thread.
  const Case cases[] = {
      {0, 0, 4, 0, 0, 16, 4},  {0, 0, 4, 0, 0, 2, 2},   {0, 6, 6, 0, 3, 16, 3},
      {2, 6, 2, 5, 3, 16, 5},  {-1, 0, 4, -2, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Recognize.Jobs = c.rec_jobs;
    cfg.Compute.Jobs = c.compute_jobs;
    cfg.Recognize.Threads = c.rec_threads;
    cfg.Compute.Threads = c.compute_threads;
    EXPECT_EQ(cfg.GetJobs(), c.want_jobs) << c.rec_jobs << " " << c.compute_jobs;
    EXPECT_EQ(cfg.GetThreads(c.processors), c.want_threads) << c.rec_threads << " " << c.processors;
  }
}

TEST(Settings, ParseRecognizerSettings) {
  RecognizerModel start = DefaultConfig().Recognize;
  // Values that differ from the defaults of 0, so the loop below can tell a field passed through
  // from one that was reset.
  start.Classes = 97;
  start.Jobs = 3;
  const std::string greek = *FindRecognizerAddress("pp-ocrv5-greek");
  struct Case {
    std::map<std::string, std::string> values;
    std::string name;
    int dpi;
    std::string path, dict;
  };
  // Each case starts again from the same record, so an expected start.Name or 300 means the
  // setting was refused or absent. "pp-ocrv4" is only the beginning of a table name and must not
  // match.
  const Case cases[] = {
      {{{"model", "pp-ocrv5-greek"}, {"dpi", "200"}}, greek, 200, "", ""},
      {{{"dpi", "0"}}, start.Name, 300, "", ""},
      {{{"dpi", "-5"}}, start.Name, 300, "", ""},
      {{{"dpi", "many"}}, start.Name, 300, "", ""},
      {{{"dpi", "150dpi"}}, start.Name, 300, "", ""},
      {{{"model", "pp-ocrv4"}}, start.Name, 300, "", ""},
      {{{"model", "custom"}, {"customModelPath", ""}}, "custom", 300, "", ""},
      {{{"customModelPath", "/m/rec.onnx"}, {"customDictPath", "/m/keys.txt"}}, start.Name, 300, "/m/rec.onnx",
       "/m/keys.txt"},
  };
  for (const auto& c : cases) {
    RecognizerModel got = ParseRecognizerSettings(c.values, start);
    EXPECT_EQ(got.Name, c.name);
    EXPECT_EQ(got.DPI, c.dpi);
    EXPECT_EQ(got.Path, c.path);
    EXPECT_EQ(got.Dict, c.dict);
    EXPECT_EQ(got.Classes, 97);  // what the settings do not name passes through
    EXPECT_EQ(got.Jobs, 3);
  }

  // A name outside the table keeps a model an earlier setting chose.
  RecognizerModel chosen = ParseRecognizerSettings({{"model", "pp-ocrv5-greek"}}, start);
  // Greek, not the default, must survive; starting from the default could not tell keeping the
  // current model from falling back.
  EXPECT_EQ(ParseRecognizerSettings({{"model", "pp-ocrv4"}}, chosen).Name, greek);
  // The paths are always replaced: a missing key clears them.
  RecognizerModel with_paths = ParseRecognizerSettings({{"customDictPath", "/d"}, {"customModelPath", "/p"}}, start);
  // An empty map is enough to clear both paths, while DPI and model would stay.
  RecognizerModel cleared = ParseRecognizerSettings({}, with_paths);
  EXPECT_EQ(cleared.Path, "");
  EXPECT_EQ(cleared.Dict, "");
  // The same settings twice change nothing; the dictionary alone changes the record.
  std::map<std::string, std::string> values = {{"dpi", "200"}, {"model", "pp-ocrv5-latin"}};
  RecognizerModel once = ParseRecognizerSettings(values, start);
  // Applying the settings to their own result must give an equal record, so a caller can compare
  // records to see whether something changed.
  EXPECT_EQ(ParseRecognizerSettings(values, once), once);
  values["customDictPath"] = "/d.txt";
  EXPECT_NE(ParseRecognizerSettings(values, once), once);
}

TEST(Settings, RecognizeAutomaticallyIsExactlyTrue) {
  EXPECT_TRUE(ParseRecognizeAutomatically({{"recognizeAutomatically", "true"}}));
  // Other spellings, a leading space and the empty string all count as off, as does the missing
  // key below.
  for (const char* v : {"True", "yes", "1", " true", ""}) {
    EXPECT_FALSE(ParseRecognizeAutomatically({{"recognizeAutomatically", v}})) << v;
  }
  EXPECT_FALSE(ParseRecognizeAutomatically({}));
}

TEST(Settings, ModelTableAndDigests) {
  const auto& table = RecognizerTable();
  // ASSERT rather than EXPECT, because the fixed indexes up to 7 further down need all eight rows.
  ASSERT_EQ(table.size(), 8U);
  EXPECT_EQ(table.front().Name, "pp-ocrv4-ch");
  EXPECT_EQ(table[1].Name, "pp-ocrv6-tiny");
  std::set<std::string> addresses;
  for (const auto& e : table) {
    addresses.insert(e.Address);
    EXPECT_TRUE(e.Address.starts_with("https://")) << e.Address;
  }
  // The set drops repeats, so a size of 8 proves that no two models share an address. A shared one
  // would make the lookups by address stop at the first row.
  EXPECT_EQ(addresses.size(), 8U);
  EXPECT_TRUE(table[7].Address.ends_with("onnx/PP-OCRv5/rec/el_PP-OCRv5_rec_mobile.onnx"));
  EXPECT_EQ(DefaultConfig().Recognize.Name, table[0].Address);
  EXPECT_EQ(DefaultConfig().Layout.Name, LayoutAddress());
  EXPECT_EQ(DefaultConfig().Detect.Name, DetectAddress());
  EXPECT_TRUE(DefaultConfig().ShouldDownload);

  // Lookups are by the whole address, character for character.
  EXPECT_EQ(FindModelDigest(table[0].Address + "/"), std::nullopt);
  // A table name is no key here; it has to go through FindRecognizerAddress first.
  EXPECT_EQ(FindModelDigest("pp-ocrv4-ch"), std::nullopt);
  EXPECT_EQ(FindModelDigest(""), std::nullopt);
  // The default models are pinned: the detection, the recogniser and the
  // character list it needs, and the layout model. The newer recognisers'
  // hub exports cannot be confirmed, so they are not.
  EXPECT_NE(FindModelDigest(DetectAddress()), std::nullopt);
  EXPECT_NE(FindModelDigest(table[0].Address), std::nullopt);
  const auto characters = FindCharactersAddress(table[0].Address);
  // Stops the test before the dereferences below if the default model has lost its character list.
  ASSERT_NE(characters, std::nullopt);
  EXPECT_NE(FindModelDigest(*characters), std::nullopt);
  EXPECT_EQ(FindModelDigest(LayoutAddress()), "45bf71750b00739a41fc209f132eb104a4d6b5bb29483c9078164d8b87cf28ba");
  // Starts at 1 because row 0 is the pinned default. Pinning another model means changing this
  // loop too.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_EQ(FindModelDigest(table[i].Address), std::nullopt) << table[i].Name;
    EXPECT_EQ(FindCharactersAddress(table[i].Address), std::nullopt) << table[i].Name;
  }
  // A character list's own address is not a recogniser's, so the lookup does not chain.
  EXPECT_EQ(FindCharactersAddress(*characters), std::nullopt);

  EXPECT_EQ(FindFileDigests("pp-ocr-rec.onnx").size(), 1U);
  // The layout model has a pinned address but no entry by file name, so this gives an empty list
  // rather than an error.
  EXPECT_EQ(FindFileDigests("pp-doclayout.onnx").size(), 0U);
  // The digest is written in two tables; this fails when only one of them is updated.
  EXPECT_EQ(FindFileDigests(kCharactersFile), std::vector<std::string>{*FindModelDigest(*characters)});
  auto pins = AllPins();
  EXPECT_FALSE(pins.empty());
  for (const auto& pin : pins) {
    ASSERT_EQ(pin.size(), 64U) << pin;
    // Upper-case hex is refused as well, so the pins keep a single spelling.
    for (char c : pin) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << pin;
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::domain::settings
