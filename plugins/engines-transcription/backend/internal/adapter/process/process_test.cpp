#include "engines-transcription/backend/internal/adapter/process/process.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {
namespace {

Env Vars(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProcessTest, TheTestSwitchIsOnlyExactlyTrue) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true}, {"TRUE", false}, {"True", false}, {"true ", false}, {"1", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, want] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["QUORL_TEST_MOCK_ML"] = *value;
    std::ostringstream err;
    Process p(Vars(vars), &err);
    EXPECT_EQ(p.IsMockML(), want) << value.value_or("(unset)");
    p.AnnounceMockML();
    EXPECT_EQ(err.str(), want ? "engines-transcription: QUORL_TEST_MOCK_ML is true: canned transcription\n" : "");
  }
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
    const engine::Config cfg = Process(Vars(c.vars)).GetConfig();
    EXPECT_EQ(cfg.Dir, c.dir);
    EXPECT_EQ(cfg.Runtime, c.runtime);
    EXPECT_TRUE(cfg.ShouldDownload);
    EXPECT_EQ(cfg.Model.Name, "parakeet-tdt-0.6b-v3-int8");
    EXPECT_TRUE(cfg.Model.Repo.ends_with("/")) << cfg.Model.Repo;
    EXPECT_EQ(cfg.Model.Encoder + cfg.Model.Decoder + cfg.Model.Joiner + cfg.Model.Tokens, "");
    EXPECT_EQ(cfg.Segmenter.Name, "silero-vad");
    // The segmenter's address is the one whose digest the engine pins.
    EXPECT_TRUE(engine::DefaultPins().contains(cfg.Segmenter.Repo)) << cfg.Segmenter.Repo;
    EXPECT_EQ(cfg.Segmenter.Threshold, 0);
    EXPECT_EQ(cfg.Segmenter.Silence, 0);
    EXPECT_EQ(cfg.Threads + cfg.Workers, 0);
  }
}

TEST(ProcessTest, ReportsAreOneLineEach) {
  std::ostringstream err;
  Process p(Vars({}), &err);
  p.ReportError("transcribe a.wav", base::Error());
  p.ReportError("transcribe a.wav", base::NewError("no turn"));
  p.ReportError("show the task t", base::NewError("gone"));
  EXPECT_EQ(err.str(), "engines-transcription: transcribe a.wav: no turn\nengines-transcription: show the task t: gone\n");
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
