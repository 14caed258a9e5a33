/*
 * Drives app::Run with recording fakes and compares the steps it takes, the configuration it hands
 * on and the text it writes. The fixture points the process's variables and the platform sources
 * into a temporary home, and Bind ties the fakes of the current Recorder to the fixture's streams.
 * A test first sets failures or flags on the recorder, then calls Run, then reads what the
 * recorder kept. Bindings are moved into Run, so each run needs its own call of Bind.
 */
#include "desktop/app/run.h"

#include <langinfo.h>
#include <locale.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "desktop/app/testing/fakes.h"
#include "desktop/testing/temp_home.h"

namespace quorl::desktop::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Settings whose reading fails, as a settings file that is not JSON does.
class UnreadableSettings final : public host::Settings {
 public:
  // Failing here ends the start before the memory limit and the frame, as the steps expected for
  // the unreadable settings show.
  base::Result<host::AppliedSettings> Apply(const base::Context&, const host::Config&) override {
    return base::Fail(base::NewError("read settings quorl.json: invalid JSON"));
  }
  // Both scale checks pass, so Apply is the only source of an error in these settings.
  base::Result<void> CheckInterfaceScale(const std::string&, double) const override { return base::Ok(); }
  base::Result<void> CheckTextScale(const std::string&, double) const override { return base::Ok(); }
};

class RunTest : public ::testing::Test {
 protected:
  // The settings file's default place comes from the process's own
  // variables: they point into the temporary home too.
  RunTest() {
    env_.Set("HOME", home_.Home().string());
    env_.Set("XDG_DATA_HOME", home_.DataHome().string());
    env_.Set("XDG_CONFIG_HOME", home_.ConfigHome().string());
    env_.Set("XDG_CACHE_HOME", home_.CacheHome().string());
  }

  // The plugin services look at a machine whose folders all lie in the
  // temporary home.
  Bindings Bind() {
    // The fakes keep the recorder that rec_ points to at this moment, so a test that replaces rec_
    // must do so before it calls Bind.
    Bindings b = rec_->Bindings();
    b.out = &out_;
    b.err = &err_;
    // The function holds the fixture's this pointer, and out and err point at its members, so the
    // bindings must not outlive the test.
    b.set_memory_limit = [this](int64_t bytes) {
      // The budget depends on the machine: only that one was set is recorded.
      if (bytes >= 0) {
        rec_->Add("memory limit");
        memoryLimit_ = bytes;
      }
      // The answer stays the same after a limit was recorded, so a caller cannot read the budget
      // back through it.
      return kNoMemoryLimit;
    };
    // This lookup answers every name with an empty string. The folders come from the second
    // lookup, in sources, which knows three names.
    b.getenv = [](std::string_view) { return std::string(); };
    // std::less<> lets find take a string_view without building a std::string. The lookup below
    // holds its own copy of the map, as this one is gone once Bind returns.
    const std::map<std::string, std::string, std::less<>> env = {
        {"XDG_DATA_HOME", home_.DataHome().string()},
        {"XDG_CONFIG_HOME", home_.ConfigHome().string()},
        {"XDG_CACHE_HOME", home_.CacheHome().string()},
    };
    b.sources = internal::platform::Sources{
        .os = "linux",
        .getenv = [env](std::string_view name) {
          auto it = env.find(name);
          return it == env.end() ? std::string() : it->second;
        },
        .home = [h = home_.Home().string()]() -> base::Result<std::string> { return h; },
        .working_dir = [h = home_.Root().string()]() -> base::Result<std::string> { return h; },
        .executable = []() -> base::Result<std::string> { return base::Fail(base::NewError("unknown")); },
    };
    return b;
  }

  // Spelled out here and not read from the configuration, so a changed default place fails the
  // comparison.
  std::string DefaultIndex() const { return home_.DataHome().string() + "/quorl/index.db"; }

  // Members are destroyed in reverse order, so env_ goes before the home its variables point into.
  desktop::testing::TempHome home_;
  base::testing::ScopedEnv env_;
  // Each fake shares ownership, and Recorder::Bindings needs a recorder that a shared_ptr owns.
  // The fixture's share keeps the records readable after Run has used up its bindings.
  std::shared_ptr<testing::Recorder> rec_ = std::make_shared<testing::Recorder>();
  std::ostringstream out_;
  std::ostringstream err_;
  // Stays 0 until a limit is set, so the check for more than 0 also catches a start that set none.
  int64_t memoryLimit_ = 0;
};

TEST_F(RunTest, StartsInOrderAndTakesDownOnce) {
  auto ran = app::Run({.index_path = "/elsewhere/i.db", .vault = "Notes", .interface_scale = 1.5}, Bind());
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  // ElementsAre fixes the number of steps as well as their order, so a repeated or added step
  // fails the test. The scale 1.5 is recorded as 1.50, and the text scale, not given here, as
  // 0.00.
  EXPECT_THAT(rec_->Steps(),
              ElementsAre("memory limit", "frame", "open Notes", "themes 1.50 0.00", "report 0", "tracker", "application", "menu",
                          "window", "connect", "closing", "loop",
                          // on the way out: the flush, then the sequence,
                          "flush", "close", "stop plugins",
                          // then the context ends and the plugins stop a last time,
                          "stop plugins (cancelled)",
                          // and once more as the host closes (the real one finds none).
                          "stop plugins (cancelled)"));
  // -index reaches the editor, and the plugin host's log: both write the
  // day files beside it.
  ASSERT_TRUE(rec_->openedWith);
  EXPECT_EQ(rec_->openedWith->paths.index_path, "/elsewhere/i.db");
  EXPECT_EQ(rec_->openedIndexOfServices, "/elsewhere/i.db");
  ASSERT_TRUE(rec_->programContext);
  // The recorder's copy of the context outlasts the run; an error in it shows that the context has
  // ended by the time Run returns.
  EXPECT_TRUE(rec_->programContext->Err());
  // The profile's budget, in whole MiB.
  EXPECT_GT(memoryLimit_, 0);
  // 1 << 20 is 1048576 bytes. A budget of 1536 MiB is 1610612736 bytes and leaves 0, while one
  // byte more would leave 1.
  EXPECT_EQ(memoryLimit_ % (int64_t{1} << 20), 0);
  // The first start wrote the default settings before the editor opened.
  EXPECT_TRUE(std::filesystem::exists(home_.ConfigHome() / "quorl" / "quorl.json"));
  EXPECT_EQ(rec_->openedWith->paths.settings_path, (home_.ConfigHome() / "quorl" / "quorl.json").string());
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

// The display starts while the editor opens, and the locale it sets for the
// process does not reach the editor's thread.
TEST_F(RunTest, TheEditorOpensBesideTheDisplayInTheCLocale) {
  rec_->meetTheDisplay = true;
  auto ran = app::Run({.vault = "Notes"}, Bind());
  // Copied into a string because a later setlocale may overwrite what nl_langinfo returned. The
  // locale is put back before the first ASSERT, which leaves the function when it fails and would
  // otherwise let C.UTF-8 reach later tests.
  const std::string process_codeset = ::nl_langinfo(CODESET);
  ::setlocale(LC_ALL, "C");
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  EXPECT_TRUE(rec_->editorMetTheDisplay) << "the editor opened before the display started, not beside it";
  EXPECT_EQ(process_codeset, "UTF-8");
  // This is glibc's name for the character set of the C locale, plain ASCII.
  EXPECT_EQ(rec_->editorCodeset, "ANSI_X3.4-1968");
  EXPECT_THAT(rec_->Steps(), ::testing::Contains("open Notes"));
  // Without -index, both logs lie beside the default index.
  EXPECT_EQ(rec_->openedIndexOfServices, DefaultIndex());
}

// The step lists show how far each start got: a bad scale or unreadable settings end it before the
// memory limit, a failed open ends it after the frame, and a failed loop still goes through flush
// and close. In each case the plugins are stopped before the fatal report is shown.
TEST_F(RunTest, AFailedStartIsReportedWithTheFlagsConfigurationAfterThePluginsStopped) {
  const base::Error noIndex = base::NewError("open index: database is locked");
  const base::Error noDisplay = base::NewError("cannot open display");
  const struct {
    const char* name;
    // An interface scale of 2 lies on the upper bound and passes, so the case with 1.8 fails on
    // its text scale alone. The values -1 and 0 are accepted as well, since that start gets as far
    // as the open step.
    Options options;
    // Keys are whole step texts. "open " keeps its trailing space because the vault name after it
    // is empty in these cases.
    std::map<std::string, base::Error> failures;
    bool unreadableSettings;
    // Compared in full. When the report fails too, its message follows the first one on a new
    // line.
    std::string error;
    std::vector<std::string> steps;
  } cases[] = {
      // Each ends with the stop of the host closing as the start returns.
      {"interface scale out of its bounds",
       {.index_path = "/i.db", .interface_scale = 2.01},
       {},
       false,
       "\"-interface-scale\": 2.01 is out of range 0.8..2",
       {"stop plugins", "fatal \"-interface-scale\": 2.01 is out of range 0.8..2", "stop plugins"}},
      {"text scale out of its bounds",
       {.index_path = "/i.db", .interface_scale = 2, .text_scale = 1.8},
       {},
       false,
       "\"-text-scale\": 1.8 is out of range 0.8..1.75",
       {"stop plugins", "fatal \"-text-scale\": 1.8 is out of range 0.8..1.75", "stop plugins"}},
      {"settings cannot be read",
       {.index_path = "/i.db"},
       {},
       true,
       "read settings quorl.json: invalid JSON",
       {"stop plugins", "fatal read settings quorl.json: invalid JSON", "stop plugins"}},
      {"editor cannot open",
       {.index_path = "/i.db", .interface_scale = -1, .text_scale = 0},
       {{"open ", noIndex}},
       false,
       "open index: database is locked",
       {"memory limit", "frame", "open ", "stop plugins (cancelled)", "fatal open index: database is locked", "stop plugins (cancelled)"}},
      {"the report fails too",
       {.index_path = "/i.db"},
       {{"open ", noIndex}, {"fatal open index: database is locked", noDisplay}},
       false,
       "open index: database is locked\ncannot open display",
       {"memory limit", "frame", "open ", "stop plugins (cancelled)", "fatal open index: database is locked", "stop plugins (cancelled)"}},
      {"the event loop fails",
       {.index_path = "/i.db"},
       {{"loop", noDisplay}},
       false,
       "cannot open display",
       {"memory limit", "frame", "open ", "themes 0.00 0.00", "report 0", "tracker", "application", "menu", "window", "connect",
        "closing", "loop", "flush", "close", "stop plugins", "stop plugins (cancelled)", "fatal cannot open display", "stop plugins (cancelled)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder keeps steps and failures of one case out of the next. It has to be in place
    // before Bind, which hands it to the fakes.
    rec_ = std::make_shared<testing::Recorder>();
    rec_->failures = c.failures;
    Bindings b = Bind();
    // Recorder::Bindings does not touch host.settings, so the other cases run with what a default
    // Bindings holds there.
    if (c.unreadableSettings) b.host.settings = std::make_unique<UnreadableSettings>();
    auto ran = app::Run(c.options, std::move(b));
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().Message(), c.error);
    EXPECT_EQ(rec_->Steps(), c.steps);
    ASSERT_TRUE(rec_->reportedWith);
    // The index path given as a flag reaches the report even when the start failed before any
    // editor was opened.
    EXPECT_EQ(rec_->reportedWith->paths.index_path, "/i.db");
  }
}

TEST_F(RunTest, AThemeFailureIsPrintedAndTheStartGoesOn) {
  // The key must equal the text FakeEditor builds: a scale of 0 prints as 0.000000 and is cut to
  // 0.00.
  rec_->failures["themes 0.00 0.00"] = base::NewError("read theme dark.css: permission denied");
  auto ran = app::Run({}, Bind());
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  EXPECT_EQ(out_.str(), "themes: read theme dark.css: permission denied\n");
  EXPECT_THAT(rec_->Steps(), ::testing::Contains("loop"));
}

TEST_F(RunTest, AFailingCloseStillStopsThePluginsAndCancels) {
  rec_->failures["close"] = base::NewError("close index: busy");
  // Only the plain step matches this key. The later stops are recorded as "stop plugins
  // (cancelled)" and succeed, which is why the expected error text holds a single plugins line.
  rec_->failures["stop plugins"] = base::NewError("qx.a: kill: no such process");
  auto ran = app::Run({}, Bind());
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  // IsSupersetOf checks neither order nor further steps; the order of the two failures shows in
  // the error text below.
  EXPECT_THAT(rec_->Steps(), ::testing::IsSupersetOf({"close", "stop plugins", "stop plugins (cancelled)"}));
  EXPECT_TRUE(rec_->programContext->Err());
  EXPECT_EQ(err_.str(), "quorl: close index: busy\nquorl: plugins: qx.a: kill: no such process\n");
}

// The settings problems the window shows as notices name the setting, never
// a secret's value.
TEST_F(RunTest, NoNoticeShowsASecretSettingValue) {
  const std::string sentinel = "s3ntinel-9f41c7d2";
  std::filesystem::create_directories(home_.ConfigHome() / "quorl");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Run reads it.
  std::ofstream(home_.ConfigHome() / "quorl" / "quorl.json")
      << R"({"plugins":{"qx.secrets":{"apiToken":")" << sentinel << R"("},"not an id":{"k":")" << sentinel
      << R"("}}})";
  auto ran = app::Run({}, Bind());
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  const auto problems = rec_->Problems();
  // Without this check an empty list would let the loop below pass with nothing compared.
  ASSERT_FALSE(problems.empty());
  for (const auto& problem : problems) EXPECT_THAT(problem, ::testing::Not(HasSubstr(sentinel)));
  EXPECT_THAT(out_.str() + err_.str(), ::testing::Not(HasSubstr(sentinel)));
}

TEST_F(RunTest, SafeModeReachesTheHostAndTheEditor) {
  auto ran = app::Run({.rebuild_index = true, .safe_mode = true}, Bind());
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  // The switch comes before the memory limit and the frame, so the plugin host knows of safe mode
  // before any other recorded step.
  EXPECT_EQ(rec_->Steps().front(), "safe mode on");
  ASSERT_TRUE(rec_->openedWith);
  EXPECT_TRUE(rec_->openedWith->safe_mode);
  EXPECT_TRUE(rec_->openedWith->should_rebuild_index);
}

TEST_F(RunTest, TheUnboundShellEndsTheStartSayingTheWindowIsNotBuilt) {
  // Safe mode puts a prefix before the message, yet base::Is must still find the same error
  // beneath it.
  for (bool safe : {false, true}) {
    Bindings b = Bind();
    b.shell = nullptr;
    b.editor = nullptr;
    // With no fatal report bound, the error can only reach the caller as Run's result.
    b.fatal = nullptr;
    auto ran = app::Run({.safe_mode = safe}, std::move(b));
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(base::Is(ran.error(), ErrWindowNotBuilt()));
    EXPECT_EQ(ran.error().Message(), safe ? "safe mode: the window is not built yet" : "the window is not built yet");
  }
}

}  // namespace
}  // namespace quorl::desktop::app
