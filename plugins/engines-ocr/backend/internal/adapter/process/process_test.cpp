#include "engines-ocr/backend/internal/adapter/process/process.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {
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
      {"true", true}, {"TRUE", false}, {"True", false}, {" true", false}, {"1", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, want] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["QUORL_TEST_MOCK_ML"] = *value;
    std::ostringstream err;
    Process p(Vars(vars), &err);
    EXPECT_EQ(p.IsMockML(), want) << value.value_or("(unset)");
    p.AnnounceMockML();
    EXPECT_EQ(err.str(), want ? "engines-ocr: QUORL_TEST_MOCK_ML is true: canned recognition\n" : "");
  }
}

TEST(ProcessTest, TheModelsFolderIsTheOwnOneElseTheSharedOne) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string dir;
    bool shared;
  };
  const Case cases[] = {
      {{}, "", false},
      {{{"QUORL_MODELS_DIR", "/m"}}, "/m", true},
      {{{"QUORL_OCR_DIR", ""}, {"QUORL_MODELS_DIR", "/m"}}, "/m", true},
      {{{"QUORL_OCR_DIR", "/o"}, {"QUORL_MODELS_DIR", "/m"}}, "/o", false},
  };
  for (const Case& c : cases) {
    auto cfg = Process(Vars(c.vars)).GetConfig();
    EXPECT_EQ(cfg.Dir, c.dir);
    EXPECT_EQ(cfg.DirIsShared, c.shared);
    EXPECT_EQ(cfg.Recognize.GetDPI(), 300);
  }
  EXPECT_EQ(Process(Vars({{"QUORL_OCR_RUNTIME", "/lib/ort.so"}})).GetConfig().Runtime, "/lib/ort.so");
}

TEST(ProcessTest, ReportsAreOneLineEach) {
  std::ostringstream err;
  Process p(Vars({}), &err);
  p.ReportError("recognize a.pdf", base::Error());
  p.ReportError("recognize a.pdf", base::NewError("no turn"));
  p.ReportCloseError(base::NewError("busy"));
  EXPECT_EQ(err.str(), "engines-ocr: recognize a.pdf: no turn\nengines-ocr: close the recognizer: busy\n");
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
