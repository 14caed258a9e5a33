/*
 * Checks the process adapter over a fixed environment, so the machine's own variables take no
 * part, and reads its reports back from a string stream.
 */
#include "engines-ocr/backend/internal/adapter/process/process.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {
namespace {

using ::quorl::plugin::sdk::processenv::FixedEnv;

TEST(ProcessTest, TheTestSwitchAnnouncesCannedRecognition) {
  std::ostringstream err;
  Process p(FixedEnv({{"QUORL_TEST_MOCK_ML", "true"}}), &err);
  p.AnnounceMockML();
  EXPECT_EQ(err.str(), "engines-ocr: QUORL_TEST_MOCK_ML is true: canned recognition\n");
}

TEST(ProcessTest, TheModelsFolderIsTheOwnOneElseTheSharedOne) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string dir;
    bool shared;
  };
  // The third case sets the plugin's own folder to an empty value, which must fall back to the
  // shared one; in the fourth both are set, the own folder wins and the shared mark stays false.
  const Case cases[] = {
      {{}, "", false},
      {{{"QUORL_MODELS_DIR", "/m"}}, "/m", true},
      {{{"QUORL_OCR_DIR", ""}, {"QUORL_MODELS_DIR", "/m"}}, "/m", true},
      {{{"QUORL_OCR_DIR", "/o"}, {"QUORL_MODELS_DIR", "/m"}}, "/o", false},
  };
  for (const Case& c : cases) {
    auto cfg = Process(FixedEnv(c.vars)).GetConfig();
    EXPECT_EQ(cfg.Dir, c.dir);
    EXPECT_EQ(cfg.DirIsShared, c.shared);
    // The resolution comes from the defaults, which the folder variables must leave as they are.
    EXPECT_EQ(cfg.Recognize.GetDPI(), 300);
  }
  EXPECT_EQ(Process(FixedEnv({{"QUORL_OCR_RUNTIME", "/lib/ort.so"}})).GetConfig().Runtime, "/lib/ort.so");
}

TEST(ProcessTest, ReportsAreOneLineEach) {
  std::ostringstream err;
  Process p(FixedEnv({}), &err);
  // A default error stands for success and adds no line: three calls, two lines.
  p.ReportError("recognize a.pdf", base::Error());
  p.ReportError("recognize a.pdf", base::NewError("no turn"));
  p.ReportCloseError(base::NewError("busy"));
  EXPECT_EQ(err.str(), "engines-ocr: recognize a.pdf: no turn\nengines-ocr: close the recognizer: busy\n");
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
