// The fixture of a journey's tests: openbox managing the X display for the
// suite, the sandbox prepared before each test (which skips with the reason
// when there is no display), and after each, whatever the journey did, no
// error the page reported in the program's log.
//
//   class MyTest : public testing::JourneyTest {};
//
// The build's paths come from the definitions quorl_window_test gives
// every window test (cmake/Quorl.cmake).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/testing/journey.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop::testing {

// The build the test program was made in.
inline BuildPaths ThisBuild() {
  return {
      .program = QUORL_PROGRAM,
      .devvault = QUORL_DEVVAULT,
      .sample_vault = QUORL_SAMPLE_VAULT,
      .bundled_plugins = QUORL_BUNDLED_PLUGINS,
      .shots = QUORL_SHOTS_DIR,
      .ocr_models = QUORL_OCR_MODELS,
#ifdef QUORL_FLASHCARDS_PROGRAM
      .flashcards = QUORL_FLASHCARDS_PROGRAM,
#endif
  };
}

class JourneyTest : public ::testing::Test {
 protected:
  JourneyTest() : trip_(ThisBuild()) {}

  static void SetUpTestSuite() {
    if (WhyNoDisplay().empty()) openbox_ = std::make_unique<Openbox>();
  }
  static void TearDownTestSuite() { openbox_.reset(); }
  void SetUp() override {
    if (const std::string why = WhyNoDisplay(); !why.empty()) GTEST_SKIP() << why;
    auto prepared = trip_.Prepare();
    ASSERT_TRUE(prepared) << prepared.error().Message();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(trip_.PageErrors(), std::vector<std::string>{});
    }
  }
  // quorl on the sandbox, its window shown.
  void Start() {
    auto started = trip_.Start();
    ASSERT_TRUE(started) << started.error().Message();
  }

  // The vault's chunks holding the word, as the paths of their files.
  std::vector<std::string> Holding(const std::string& word) {
    auto rows = trip_.IndexRows(
        "SELECT DISTINCT s.path FROM chunks_fts f JOIN chunks c ON c.id = f.rowid "
        "JOIN sources s ON s.id = c.source_id WHERE chunks_fts MATCH ?1 ORDER BY s.path",
        {word});
    return rows ? *rows : std::vector<std::string>{};
  }
  // Opened by its name (Ctrl+P).
  void OpenByName(const std::string& name) {
    trip_.Keys("ctrl+p");
    trip_.Type(name);
    trip_.Keys("Return");
  }
  // A command run from the palette (Ctrl+Shift+P).
  void Palette(const std::string& command) {
    trip_.Keys("ctrl+shift+p");
    trip_.Type(command);
    trip_.Keys("Return");
  }

  Journey trip_;

 private:
  inline static std::unique_ptr<Openbox> openbox_;
};

}  // namespace quorl::desktop::testing
