/*
 * Runs the process adapter on fixed environments and checks its report lines and starting
 * configuration, then checks the model table against the engine's pinned digests.
 */
#include "engines-transcription/backend/internal/adapter/process/process.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engines-transcription/backend/domain/models/models.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {
namespace {

using ::quorl::plugin::sdk::processenv::FixedEnv;

TEST(ProcessTest, TheTestSwitchAnnouncesCannedTranscription) {
  std::ostringstream err;
  Process p(FixedEnv({{"QUORL_TEST_MOCK_ML", "true"}}), &err);
  p.AnnounceMockML();
  p.ReportError("transcribe a.wav", base::NewError("no turn"));
  // The first line is put together from the plugin's name, the switch's name and the wording given
  // to the base constructor; the second from the label and the error's message.
  EXPECT_EQ(err.str(),
            "engines-transcription: QUORL_TEST_MOCK_ML is true: canned transcription\n"
            "engines-transcription: transcribe a.wav: no turn\n");
}

TEST(ProcessTest, StartsWithTheDefaultModelAndTheEnvironmentsFolders) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string dir, runtime;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"QUORL_MODELS_DIR", "/m"}, {"QUORL_ONNX_RUNTIME", "/lib/ort.so"}}, "/m", "/lib/ort.so"},
      {{{"QUORL_MODELS_DIR", ""}, {"QUORL_ONNX_RUNTIME", ""}}, "", ""},
      // The recognition plugin's own folder is not this plugin's.
      {{{"QUORL_OCR_DIR", "/o"}, {"QUORL_OCR_RUNTIME", "/o/ort.so"}}, "", ""},
  };
  for (const Case& c : cases) {
    // GetConfig returns by value, so the configuration outlives the temporary Process it came
    // from.
    const engine::Config cfg = Process(FixedEnv(c.vars)).GetConfig();
    EXPECT_EQ(cfg.Dir, c.dir);
    EXPECT_EQ(cfg.Runtime, c.runtime);
    EXPECT_TRUE(cfg.ShouldDownload);
    EXPECT_EQ(cfg.Model.Name, "parakeet-tdt-0.6b-v3-int8");
    // File names are appended to the folder address directly, so without the final slash the
    // address of each file would be wrong.
    EXPECT_TRUE(cfg.Model.Repo.ends_with("/")) << cfg.Model.Repo;
    // The joined string is empty only if all four names are empty.
    EXPECT_EQ(cfg.Model.Encoder + cfg.Model.Decoder + cfg.Model.Joiner + cfg.Model.Tokens, "");
    EXPECT_EQ(cfg.Segmenter.Name, "silero-vad");
    // The segmenter's address is the one whose digest the engine pins.
    EXPECT_TRUE(engine::DefaultPins().contains(cfg.Segmenter.Repo)) << cfg.Segmenter.Repo;
    EXPECT_EQ(cfg.Segmenter.Threshold, 0);
    EXPECT_EQ(cfg.Segmenter.Silence, 0);
    EXPECT_EQ(cfg.Threads + cfg.Workers, 0);
  }
}

// Every model a user may choose is fetched only by digest: each of its four
// files at its folder's address is pinned.
TEST(ProcessTest, EveryChosenModelsFilesArePinned) {
  // A model added to the table without pins for these four file names fails here, and the message
  // names the unpinned address.
  for (const auto& choice : domain::models::kTable) {
    for (const char* file : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
      const std::string address = std::string(choice.Repo) + file;
      EXPECT_TRUE(engine::DefaultPins().contains(address)) << address;
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
