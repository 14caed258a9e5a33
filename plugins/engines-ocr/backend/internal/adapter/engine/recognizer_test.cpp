// Opening a recogniser from its settings over the real runtime and models.
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/engine/metadata.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {
namespace {

namespace scan = domain::scan;
namespace settings = domain::settings;
using base::testing::File;
using base::testing::Symlink;
using base::testing::TempTree;

// Files of a folder whose names begin with prefix.
int CountStartingWith(const std::filesystem::path& dir, std::string_view prefix) {
  // Looks at the direct entries of dir only; a match inside a subfolder is not counted.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

// Each test gets its own model folder, temporary folder and environment, while the runtime library
// is shared by them. The model folder holds the layout, detection and recognition models under
// their default names but no character list, so a test names a dictionary, or shows what happens
// without one.
class OpenTest : public ::testing::Test {
 protected:
  OpenTest()
      : models({Symlink("pp-doclayout.onnx", testing::LayoutModel("whole-page").string()),
                Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string())}),
        temp({File("keep", "")}) {}

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testing::RecognizeModel())) << "scripts/setup fetches the models";
    // Temporary files of the opening land here, apart from other tests'.
    env.Set("TMPDIR", temp.Path("").string());
    // Unset for the length of the test, so that a value from the surrounding shell does not reach
    // the opening.
    env.Set("QUORL_ONNX_PROVIDER", std::nullopt);
  }

  // The base most tests change one setting of: models from the linked folder, downloads off and
  // the dictionary named outright. It is built anew at each call, so changing one copy does not
  // touch the next.
  settings::Config Local() const {
    settings::Config cfg = settings::DefaultConfig();
    cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
    // Trailing slashes go because the tests build expected texts from Dir: "/t/m/" becomes "/t/m",
    // which makes "/t/m/pp-ocr-rec.onnx" in an error and "/t/m|pp-doclayout|..." in a recipe.
    cfg.Dir = models.Path("").string();
    while (cfg.Dir.ends_with('/')) cfg.Dir.pop_back();
    cfg.ShouldDownload = false;
    cfg.Recognize.Dict = testing::Keys().string();
    return cfg;
  }

  base::Result<std::unique_ptr<Recognizer>> OpenWith(const settings::Config& cfg) {
    return Open(base::Context::Background(), library, fetch, cfg);
  }

  // Static, so one loaded runtime serves the whole suite; tests open and close recognisers over it
  // without loading it again.
  static shared::onnx::Library library;
  // Notes the address before it fails. The note matters because a failed layout fetch does not
  // fail the opening, it only leaves a notice; an empty list is what proves that no download was
  // tried.
  FetchModelFile fetch = [this](const base::Context&, std::string_view address,
                                std::string_view) -> base::Result<std::string> {
    fetched.emplace_back(address);
    return base::Fail(base::NewError("no downloads in this test"));
  };
  std::vector<std::string> fetched;
  TempTree models;
  TempTree temp;
  // Declared after temp and so destroyed before it: TMPDIR is put back while the folder it names
  // still exists.
  base::testing::ScopedEnv env;
};

// BindRuntime is the hook that ties the line reader to the runtime, so the openings of this suite
// go through the real binding.
shared::onnx::Library OpenTest::library({BindRuntime});

TEST_F(OpenTest, TheShippedRecognizerHasNoAlphabetOfItsOwn) {
  // The model really lacks the entry; not just our reading of it.
  auto py = testing::RunTool("/usr/bin/python3 -c " +
                             testing::Quote("import onnx,sys; m=onnx.load(sys.argv[1]); "
                                            "print(sum(p.key=='character' for p in m.metadata_props))") +
                             " " + testing::Quote(testing::RecognizeModel().string()));
  // A python3 without the onnx package ends the test here, before the count it prints is compared.
  ASSERT_EQ(py.Status, 0);
  EXPECT_EQ(py.Output, "0\n");

  // The default recogniser comes with a pinned character list, looked for
  // where the models are.
  settings::Config cfg = Local();
  // With no dictionary, the default recogniser's address decides which list is wanted. The folder
  // has none under that name and downloads are off, so the opening fails instead of going on
  // without characters.
  cfg.Recognize.Dict.clear();
  auto got = OpenWith(cfg);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the character dictionary: model pp-ocr-keys.txt not found");
  TempTree with_list({Symlink("pp-doclayout.onnx", testing::LayoutModel("whole-page").string()),
                      Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                      Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string()),
                      Symlink("pp-ocr-keys.txt", testing::Keys().string())});
  settings::Config listed = cfg;
  // Not trimmed as in Local, since no expected text is built from this folder.
  listed.Dir = with_list.Path("").string();
  auto opened = OpenWith(listed);
  EXPECT_TRUE(opened) << opened.error().Message();

  // Another model of the table has none.
  cfg.Recognize.Name = *settings::FindRecognizerAddress("pp-ocrv6-tiny");
  // Only the address has changed; the file found in the folder is still the same pp-ocr-rec.onnx.
  // No list belongs to this address, so the model's metadata is the last source, and the error
  // names the file that lacks it.
  auto unlisted = OpenWith(cfg);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().Message(), cfg.Dir + "/pp-ocr-rec.onnx has no alphabet, and none was configured: no "
                                                  "\"character\" in the model's metadata");
  EXPECT_TRUE(fetched.empty());
}

TEST_F(OpenTest, ADictionaryOpensItAndTheTemporaryCopyIsGone) {
  auto got = OpenWith(Local());
  ASSERT_TRUE(got) << got.error().Message();
  // The recipe joins the folder, the file stems of the layout and recognition models, and the DPI,
  // 300 being the default.
  EXPECT_EQ(scan::Recipe((*got)->GetRecognitionModel()), Local().Dir + "|pp-doclayout|pp-ocr-rec|300");
  // Checked while the recogniser is still open: neither the alphabet copy nor the probe folder may
  // be needed after the opening.
  EXPECT_EQ(CountStartingWith(temp.Path(""), "quorl-alphabet-"), 0);
  EXPECT_EQ(CountStartingWith(temp.Path(""), "quorl-ocr-bind-probe-"), 0);
  EXPECT_TRUE(fetched.empty());

  scan::Image page = testing::RenderLines({"Quietly reading printed words"}, 32, 700);
  ASSERT_GT(page.Width, 0) << "ImageMagick's convert renders the text";
  auto blocks = (*got)->Recognize(base::Context::Background(), page);
  ASSERT_TRUE(blocks) << blocks.error().Message();
  ASSERT_EQ(blocks->size(), 1U);
  EXPECT_EQ((*blocks)[0].Text, "Quietly reading printed words");
  ASSERT_EQ((*blocks)[0].Boxes.size(), 1U);
  // Boxes are in the pixels of the page. One line at 32 pixels has its baseline at y = 64 on a
  // page 128 high, so its box starts below 20 and ends above the bottom edge.
  const scan::Rect& box = (*blocks)[0].Boxes[0].Rect;
  EXPECT_GT(box.Min.Y, 20);
  EXPECT_LT(box.Max.Y, page.Height);
  EXPECT_TRUE((*got)->Close());

  // A second opening reuses the loaded runtime.
  settings::Config again = Local();
  again.Recognize.DPI = 200;
  // The first recogniser is closed by now, so this also shows that closing one leaves the shared
  // runtime usable.
  auto second = OpenWith(again);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ((*second)->GetRecognitionModel().DPI, 200);
}

TEST_F(OpenTest, TheModelsOwnAlphabetServesWithoutADictionary) {
  settings::Config cfg = Local();
  cfg.Recognize.Dict.clear();
  // A configured model path turns the search for the default's character list off: the folder
  // still has no pp-ocr-keys.txt, yet this opens on the alphabet in the model's metadata.
  cfg.Recognize.Path = (testing::LayoutsDir() / "alphabet" / "with-character.onnx").string();
  cfg.Recognize.Classes = 5;  // "a", "b", "c", the blank and " "
  auto got = OpenWith(cfg);
  ASSERT_TRUE(got) << got.error().Message();
  // The name comes from the file that was opened, not from the default file name.
  EXPECT_EQ((*got)->GetRecognitionModel().Recognizer, "with-character");
  EXPECT_EQ(CountStartingWith(temp.Path(""), "quorl-alphabet-"), 0);
  cfg.Recognize.Classes = 4;
  // The count is compared while opening, so a wrong setting is told before a page is read.
  auto refused = OpenWith(cfg);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), cfg.Recognize.Path + " has 5 characters but the settings specify 4");
}

TEST_F(OpenTest, ADictionaryOfTheWrongLength) {
  std::string lines;
  // 96 one-byte entries with Windows line ends, and an empty line after them. The carriage returns
  // and the empty line add nothing: 96 entries, the blank and the appended " " make the 98 of the
  // errors below.
  for (int i = 0; i < 96; ++i) lines += std::string(1, static_cast<char>('!' + i)) + "\r\n";
  lines += "\r\n";
  TempTree dict({File("keys.txt", lines)});
  settings::Config cfg = Local();
  cfg.Recognize.Dict = dict.Path("keys.txt").string();
  cfg.Recognize.Classes = 97;
  // 97 is one short of 98: the check wants the exact count, with the blank and the space included.
  auto got = OpenWith(cfg);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), cfg.Dir + "/pp-ocr-rec.onnx has 98 characters but the settings specify 97");

  // Unchecked by the settings, the model's own class count refuses it at the first read.
  cfg.Recognize.Classes = 0;
  auto opened = OpenWith(cfg);
  ASSERT_TRUE(opened) << opened.error().Message();
  // The opening does not compare the dictionary with the model, so the mismatch of 98 and 6625
  // shows only here. As no region could be read, the page is an error and not an empty result.
  auto read = (*opened)->Recognize(base::Context::Background(), testing::RenderLines({"some words"}, 32, 400));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(),
            "every part of the page: ppocr: the recognition model gives 6625 classes, and the dictionary 98");
}

TEST_F(OpenTest, ModelFilesAreFoundConfiguredOrRefused) {
  TempTree empty({File("other.txt", "")});
  std::string empty_dir = empty.Path("").string();
  while (empty_dir.ends_with('/')) empty_dir.pop_back();
  struct Case {
    const char* name;
    // Applied to a fresh Local(), so the cases do not depend on their order.
    std::function<void(settings::Config&)> change;
    std::string error;
  };
  // The expected errors also fix what is fatal. In the empty folder the layout model is missing
  // too, yet the error is about detection: a layout is done without unless the user named its
  // path.
  const Case cases[] = {
      {"nothing in the folder, downloads off", [&](settings::Config& c) { c.Dir = empty_dir; },
       "detect model: model pp-ocr-det.onnx not found"},
      {"a layout the user names is missing",
       [&](settings::Config& c) { c.Layout.Path = empty_dir + "/layout.onnx"; },
       "layout model: configured model path not found: stat " + empty_dir + "/layout.onnx: file does not exist"},
      {"the recognizer alone missing",
       [&](settings::Config& c) {
         // Layout and detection are given by path, so the opening gets as far as the recogniser,
         // the one model left to the empty folder.
         c.Dir = empty_dir;
         c.Layout.Path = testing::LayoutModel("whole-page").string();
         c.Detect.Path = testing::DetectModel().string();
       },
       "recognize model: model pp-ocr-rec.onnx not found"},
      {"nothing pinned to download",
       [&](settings::Config& c) {
         // Without a pinned digest the address is refused before the fetch is called. The paths
         // for detection and layout keep those two from being fetched, which would fill the list
         // checked after the loop.
         c.Dir = empty_dir;
         c.ShouldDownload = true;
         c.Recognize.Name = *settings::FindRecognizerAddress("pp-ocrv6-tiny");
         c.Detect.Path = testing::DetectModel().string();
         c.Layout.Path = testing::LayoutModel("whole-page").string();
       },
       "recognize model: no SHA-256 pinned for model \"" + *settings::FindRecognizerAddress("pp-ocrv6-tiny") +
           "\""},
      {"a configured path is never replaced by a download",
       [&](settings::Config& c) {
         // Downloads are on and the default recogniser has a pinned address, but a path the user
         // set either exists or is an error.
         c.ShouldDownload = true;
         c.Recognize.Path = empty_dir + "/gone.onnx";
       },
       "recognize model: configured model path not found: stat " + empty_dir + "/gone.onnx: file does not exist"},
      {"custom without a path",
       [&](settings::Config& c) { c.Recognize.Name = "custom"; },
       "recognize model: a custom recognizer needs a model path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Config cfg = Local();
    c.change(cfg);
    auto got = OpenWith(cfg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // Holds for the cases with downloads on as well: both fail before an address is asked for.
  EXPECT_TRUE(fetched.empty());

  // In a shared folder the pinned detection and recognition files are taken;
  // a layout the user names is the user's choice.
  settings::Config shared = Local();
  // From here on a file found by its default name has to match a pinned digest.
  shared.DirIsShared = true;
  shared.Layout.Path = testing::LayoutModel("whole-page").string();
  auto got = OpenWith(shared);
  ASSERT_TRUE(got) << got.error().Message();
  // The stem of the layout file. Its folder is called "whole-page" like kWholePage, but the
  // recogniser without a layout model is the one that reports "whole-page".
  EXPECT_EQ((*got)->GetRecognitionModel().Layout, "pp-doclayout");
  EXPECT_EQ((*got)->GetNotice(), Notice{});
  // Found there by name, the unpinned layout file is not taken: the pages
  // are read whole, and the recogniser says why.
  shared.Layout.Path.clear();
  // The folder's link leads to the very file accepted by path above; only the way it was found
  // differs.
  auto unpinned = OpenWith(shared);
  ASSERT_TRUE(unpinned) << unpinned.error().Message();
  EXPECT_EQ((*unpinned)->GetRecognitionModel().Layout, "whole-page");
  EXPECT_EQ((*unpinned)->GetNotice(),
            (Notice{std::string(kNoLayoutNotice),
                    "layout model: model pp-doclayout.onnx in " + shared.Dir + " matches no pinned digest"}));
}

TEST_F(OpenTest, WithoutALayoutModelEachPageIsOneRegionAndTheRecognizerSaysSo) {
  TempTree bare({Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                 Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string())});
  settings::Config cfg = Local();
  cfg.Dir = bare.Path("").string();
  while (cfg.Dir.ends_with('/')) cfg.Dir.pop_back();
  auto got = OpenWith(cfg);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->GetNotice(),
            (Notice{std::string(kNoLayoutNotice), "layout model: model pp-doclayout.onnx not found"}));
  // The recipe names the whole page, so pages read so are read again once a
  // layout model is there.
  EXPECT_EQ(scan::Recipe((*got)->GetRecognitionModel()), cfg.Dir + "|whole-page|pp-ocr-rec|300");
  scan::Image page = testing::RenderLines({"Quietly reading printed words", "on a page without layout"}, 32, 700);
  ASSERT_GT(page.Width, 0) << "ImageMagick's convert renders the text";
  auto blocks = (*got)->Recognize(base::Context::Background(), page);
  ASSERT_TRUE(blocks) << blocks.error().Message();
  ASSERT_EQ(blocks->size(), 1U);
  // Collapsed, so the test does not depend on whether the two lines are joined by a space or a
  // line break.
  EXPECT_EQ(testing::Collapse((*blocks)[0].Text), "Quietly reading printed words on a page without layout");
  // One block, but still one box for each printed line.
  EXPECT_EQ((*blocks)[0].Boxes.size(), 2U);
  EXPECT_TRUE(fetched.empty());
}

TEST_F(OpenTest, ANewUserGetsThePinnedDefaultsThroughTheHost) {
  // The addresses answer the files that version of the package publishes;
  // the fetch refuses any other content, as the host does.
  const std::map<std::string, std::filesystem::path> published = {
      {settings::DetectAddress(), testing::DetectModel()},
      {settings::DefaultConfig().Recognize.Name, testing::RecognizeModel()},
      {*settings::FindCharactersAddress(settings::DefaultConfig().Recognize.Name), testing::Keys()},
  };
  std::vector<std::string> digests;
  FetchModelFile host = [&](const base::Context&, std::string_view address,
                            std::string_view digest) -> base::Result<std::string> {
    // Noted before the lookup, so the failed layout request is in the list too, and digests keeps
    // the same indexes as fetched.
    fetched.emplace_back(address);
    digests.emplace_back(digest);
    auto it = published.find(std::string(address));
    if (it == published.end()) return base::Fail(base::Errorf("%s answers no file", std::string(address)));
    if (shared::onnx::testing::FileSha256(it->second) != digest) {
      return base::Fail(base::Errorf("%s is not the file of digest %s", std::string(address), std::string(digest)));
    }
    return it->second.string();
  };
  // Not Local(): no folder and no dictionary are set here, so the models and the character list
  // have to come through host.
  settings::Config cfg = settings::DefaultConfig();
  cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
  auto got = Open(base::Context::Background(), library, host, cfg);
  ASSERT_TRUE(got) << got.error().Message();
  // The layout model is pinned too, and asked first; offline it answers
  // nothing, and the pages are read whole.
  EXPECT_EQ(fetched, (std::vector<std::string>{settings::LayoutAddress(), settings::DetectAddress(),
                                               settings::DefaultConfig().Recognize.Name,
                                               *settings::FindCharactersAddress(cfg.Recognize.Name)}));
  for (size_t i = 0; i < fetched.size(); ++i) EXPECT_EQ(settings::FindModelDigest(fetched[i]), digests[i]);
  // "provisioned" stands where the other recipes have the folder, and the recogniser is named
  // after the fetched file, not after pp-ocr-rec.
  EXPECT_EQ(scan::Recipe((*got)->GetRecognitionModel()), "provisioned|whole-page|ch_PP-OCRv4_rec_infer|300");
  // The host's own error text reaches the user behind the name of the model it concerns.
  EXPECT_EQ((*got)->GetNotice().Detail, "layout model: " + settings::LayoutAddress() + " answers no file");
  auto blocks = (*got)->Recognize(base::Context::Background(),
                                  testing::RenderLines({"Quietly reading printed words"}, 32, 700));
  ASSERT_TRUE(blocks) << blocks.error().Message();
  ASSERT_EQ(blocks->size(), 1U);
  EXPECT_EQ((*blocks)[0].Text, "Quietly reading printed words");
}

TEST_F(OpenTest, TheBindingProbeCountsOnlyMissingFiles) {
  auto runtime = library.Open(base::Context::Background(), shared::onnx::testing::ProvisionedLibrary().string());
  ASSERT_TRUE(runtime) << runtime.error().Message();
  EXPECT_TRUE(BindRuntime(**runtime, "/lib/x.so"));
  EXPECT_EQ(CountStartingWith(temp.Path(""), "quorl-ocr-bind-probe-"), 0);
  // A folder that cannot be made is told.
  env.Set("TMPDIR", temp.Path("").string() + "/no/such/folder");
  // The parent folders do not exist, so the probe folder cannot be made. That must be an error and
  // not pass as the "does not exist" that counts as bound.
  auto failed = BindRuntime(**runtime, "/lib/x.so");
  ASSERT_FALSE(failed);
  // Only the beginning is compared; the cause after it is left open.
  EXPECT_TRUE(failed.error().Message().starts_with("create the probe directory: ")) << failed.error().Message();
}

TEST(Metadata, ReadByWalkingTheFields) {
  auto got = ReadModelMetadataFile(testing::LayoutsDir() / "alphabet" / "with-character.onnx", "character");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "a\r\nb\nc\n\n");
  // The carriage return and the empty last line are dropped, leaving a, b, c and the appended " ".
  // The blank is counted but is no entry: four entries, five classes.
  Alphabet a = ParseAlphabet(*got);
  EXPECT_EQ(a.entries, (std::vector<std::string>{"a", "b", "c", " "}));
  EXPECT_EQ(a.classes, 5);

  struct Case {
    std::string bytes;
    std::string error;
  };
  // Lengths are given because a zero byte would otherwise end the string early. The literals are
  // split where a letter such as the c of "character" would be taken as one more digit of the hex
  // escape before it.
  const Case cases[] = {
      {"", "no \"character\" in the model's metadata"},
      {std::string("\x08\x07", 2), "no \"character\" in the model's metadata"},      // field 1, a varint
      {std::string("\x0b", 1), "m.onnx is not a model this can read"},               // wire type 3
      {std::string("\x72\x05\x0a\x01", 4), "m.onnx is not a model this can read"},  // field 14 cut short
      {std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), "m.onnx is not a model this can read"},
      // An entry with an empty key is skipped, the next one found.
      {std::string("\x72\x05\x0a\x00\x12\x01x", 7) + std::string("\x72\x0f\x0a\x09" "character" "\x12\x02" "ab", 17),
       ""},
  };
  for (const auto& c : cases) {
    auto r = ReadModelMetadata(c.bytes, "m.onnx", "character");
    // An empty error marks the case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, "ab");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

// Only the last dot of the last element counts: the one in "/m.d/" is left alone, and "a.b.onnx"
// loses just ".onnx".
TEST(FileStem, LastElementWithoutExtension) {
  EXPECT_EQ(FileStem("/m/pp-ocr-rec.onnx"), "pp-ocr-rec");
  EXPECT_EQ(FileStem("/m.d/model"), "model");
  EXPECT_EQ(FileStem("a.b.onnx"), "a.b");
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
