/*
 * Runs the settings use cases against recording fakes that stand in for the settings file, the
 * file dialog and the plugin host. Most tests loop over a table of cases and check both the
 * returned result and what the fakes recorded, such as the batches written, the host calls in
 * order and the number of refreshes. The fixture wires checking and writing to an in-memory file,
 * while the appearance tests near the end put the same classes on a real store in a folder. The
 * use cases hold plain pointers or references to these objects, so each test keeps them alive and
 * sets errors or stored values on them before the call.
 */
#include "core/kernel/usecase/settings/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/port/settings/testing/fakes.h"
#include "core/kernel/port/theme/testing/warnings.h"
#include "core/kernel/usecase/theme/theme.h"

namespace quorl::core::kernel::usecase::settings {
namespace {

namespace ks = kernel::adapter::settings;
namespace ds = domain::settings;
namespace dt = domain::theme;
namespace ps = port::settings;

// Shared by the tests as one object, which lets the retry test compare addresses to see that the
// context is handed on by reference.
const base::Context kCtx = base::Context::Background();

// A document held in memory.
class MemoryStored final : public ps::Stored {
 public:
  explicit MemoryStored(std::map<std::vector<std::string>, Value> values) : values_(std::move(values)) {}
  // The whole path is the map key. A value held under {"off.by.default", "discover"} is not found
  // by asking for a path one part longer, even when that value is an object.
  std::optional<Value> GetValue(const std::vector<std::string>& path) const override {
    auto found = values_.find(path);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  base::Result<std::string> GetConnectionsJSON() const override { return std::string(); }

 private:
  std::map<std::vector<std::string>, Value> values_;
};

class FakeFile final : public ps::SettingsFile {
 public:
  // A set read_error wins over stored, so a test can break a file that was readable a moment
  // before without clearing its contents.
  base::Result<std::shared_ptr<const ps::Stored>> ReadChecked() override {
    if (read_error) return base::Fail(read_error);
    return stored;
  }
  // Gives the same answer as the checked read, so no test on this fake can tell which of the two a
  // use case called.
  base::Result<std::shared_ptr<const ps::Stored>> ReadUnchecked() override { return ReadChecked(); }
  // The batch is recorded before the error is returned, so writes counts attempts, failed ones
  // included. The batch is not merged into stored: a read after a write still gives the old
  // document.
  base::Result<ps::Written> WriteJSON(const std::vector<Setting>& settings) override {
    writes.push_back(settings);
    if (write_error) return base::Fail(write_error);
    return ps::Written{"{}", 7};
  }
  // Starts as an empty document and not as a null pointer, so a use case may read from it in tests
  // that store nothing.
  std::shared_ptr<const ps::Stored> stored = std::make_shared<MemoryStored>(std::map<std::vector<std::string>, Value>{});
  base::Error read_error;
  base::Error write_error;
  std::vector<std::vector<Setting>> writes;
};

struct Refresher final : ps::SettingRefresher {
  void Refresh() override { ++count; }
  int count = 0;
};

struct HostCheck final : ps::PluginSettings {
  // Records the question before answering it, so a refused setting shows up in asked as well. The
  // refusal goes by the key alone: "port" is turned down under any plugin id.
  base::Result<void> CheckPluginSetting(std::string_view plugin, std::string_view key, const Value&) override {
    asked.push_back(std::string(plugin) + "/" + std::string(key));
    if (key == "port") return base::Fail(base::NewError("port 80 is taken"));
    return base::Ok();
  }
  std::vector<std::string> asked;
};

class SettingsTest : public ::testing::Test {
 protected:
  // Declares three settings for the plugin x.y. They differ in what can refuse them: k passes,
  // port is refused by the host fake, and token carries Generate, which brings in the minimum
  // length for tokens.
  SettingsTest()
      : check(CheckSettings::Options{
            .codec = &codec,
            .declared = folder.Declared({{"x.y",
                                          {ks::Declared{.Key = "k", .Type = "string"},
                                           ks::Declared{.Key = "port", .Type = "number"},
                                           ks::Declared{.Key = "token", .Type = "string", .Generate = "token"}}}}),
            .plugins = &host}),
        write(&check, &file, &refresher) {}

  // Members are built in the order they are declared here. check takes the addresses of codec and
  // host and reads folder, and write takes the addresses of check, file and refresher, so those
  // two have to stay last.
  ks::testing::SettingsFolder folder;
  ks::ValueCodec codec;
  HostCheck host;
  FakeFile file;
  Refresher refresher;
  CheckSettings check;
  WriteSettings write;
};

TEST_F(SettingsTest, ABatchIsWrittenWholeOrNotAtAll) {
  struct Case {
    std::string name;
    std::vector<Setting> batch;
    std::string error;  // empty: written
    // The questions expected to reach the plugin host, also for refused batches. They show how far
    // the check got before it stopped.
    std::vector<std::string> host_asked;
  };
  // In "one bad value" x.y/k passes and reaches the host, then mode 3 fails as a non-string, and
  // the good setting is not written either. Text that is not JSON and a token of 16 characters
  // fail before the host is asked; 32 characters are enough and the host is asked. The app setting
  // in "plugin and app" is never put to the host. An empty batch passes and still causes one write
  // and one refresh.
  const Case cases[] = {
      {"empty", {}, "", {}},
      {"plugin and app", {{{"x.y", "k"}, "\"v\""}, {{"app", "appearance", "mode"}, "\"dark\""}}, "", {"x.y/k"}},
      {"one bad value",
       {{{"x.y", "k"}, "\"v\""}, {{"app", "appearance", "mode"}, "3"}},
       "the settings cannot be read out of that value: \"app.appearance.mode\": wrong type: expected a string",
       {"x.y/k"}},
      {"not JSON", {{{"x.y", "k"}, "{"}}, "the settings cannot be read out of that value: ", {}},
      {"refused by the host", {{{"x.y", "port"}, "80"}}, "the settings cannot be read out of that value: port 80 is taken",
       {"x.y/port"}},
      {"a token that could be guessed",
       {{{"x.y", "token"}, "\"0123456789abcdef\""}},
       "the settings cannot be read out of that value: \"x.y.token\": too short: a token needs at least 32 characters "
       "so that it cannot be guessed",
       {}},
      {"a token of 32", {{{"x.y", "token"}, "\"0123456789abcdef0123456789abcdef\""}}, "", {"x.y/token"}},
  };
  for (const auto& c : cases) {
    // The fixture lives for the whole test, not for one case, so the records of the case before
    // have to be emptied here.
    file.writes.clear();
    refresher.count = 0;
    host.asked.clear();
    auto written = write.Write(c.batch);
    EXPECT_EQ(host.asked, c.host_asked) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(written) << c.name << ": " << written.error().Message();
      // 7 is the fixed version FakeFile answers with, which shows that the file's answer is passed
      // through.
      EXPECT_EQ(written->Version, 7u);
      // One call carries the whole batch, however many settings it holds.
      EXPECT_EQ(file.writes.size(), 1u) << c.name;
      EXPECT_EQ(refresher.count, 1) << c.name;
      continue;
    }
    ASSERT_FALSE(written) << c.name;
    // Compared as a prefix because the "not JSON" case leaves out the parser's own wording, which
    // follows the colon.
    EXPECT_TRUE(written.error().Message().starts_with(c.error)) << written.error().Message();
    // The kind of the error must survive the wrapping, whichever check refused the setting.
    EXPECT_TRUE(base::Is(written.error(), ds::ErrSettingsUnreadable()));
    EXPECT_TRUE(file.writes.empty()) << c.name;
    EXPECT_EQ(refresher.count, 0) << c.name;
  }
}

// ErrWrittenNotAnswered means the file did change and only the answer is missing, so subscribers
// must still be refreshed. After any plain error, such as a full disk, nothing changed and the
// count stays at 1.
TEST_F(SettingsTest, AWriteThatCannotBeAnsweredStillRefreshes) {
  file.write_error = base::Wrap(ds::ErrWrittenNotAnswered(), "quorl.json");
  EXPECT_TRUE(base::Is(write.Write({}).error(), ds::ErrWrittenNotAnswered()));
  EXPECT_EQ(refresher.count, 1);
  file.write_error = base::NewError("disk full");
  EXPECT_FALSE(write.Execute({}));
  EXPECT_EQ(refresher.count, 1);
}

TEST_F(SettingsTest, ReadAppearanceTakesOnlyValuesOfTheRightType) {
  struct Case {
    Value mode;
    Value scale;
    dt::Appearance expected;
  };
  // A mode counts only in its exact spelling: "Dark" and 7 both fall back to kSystem. A scale must
  // be a JSON number, and the integer 1 will do, while "1.5", null and true read as 0, the mark
  // for a scale that is not given. One bad value does not spoil the others, as the theme is read
  // in every case.
  const Case cases[] = {
      {"dark", 1.5, {"mine:x", dt::ColorScheme::kDark, 1.5, 1.5}},
      {"light", 1, {"mine:x", dt::ColorScheme::kLight, 1, 1}},
      {"Dark", "1.5", {"mine:x", dt::ColorScheme::kSystem, 0, 0}},
      {"system", nullptr, {"mine:x", dt::ColorScheme::kSystem, 0, 0}},
      {7, true, {"mine:x", dt::ColorScheme::kSystem, 0, 0}},
  };
  for (const auto& c : cases) {
    file.stored = std::make_shared<MemoryStored>(std::map<std::vector<std::string>, Value>{
        {{"app", "appearance", "theme"}, "mine:x"},
        {{"app", "appearance", "mode"}, c.mode},
        {{"app", "appearance", "interfaceScale"}, c.scale},
        {{"app", "appearance", "textScale"}, c.scale}});
    EXPECT_EQ(*StoredAppearance(&file, nullptr, nullptr).ReadAppearance(), c.expected) << c.mode.dump();
  }
  // A file that cannot be read is an error for the caller and is not turned into a default
  // appearance.
  file.read_error = base::NewError("quorl.json: broken");
  EXPECT_FALSE(StoredAppearance(&file, nullptr, nullptr).ReadAppearance());
}

TEST_F(SettingsTest, WriteAppearanceWritesScalesOnlyWhenGiven) {
  // Both scales are 0 and so are left out of the batch; written as 0 they would replace whatever
  // scales the file holds.
  ASSERT_TRUE(StoredAppearance(&file, &codec, &write).WriteAppearance({"preset:quorl", dt::ColorScheme::kDark, 0, 0}));
  EXPECT_EQ(file.writes.back(), (std::vector<Setting>{{{"app", "appearance", "theme"}, "\"preset:quorl\""},
                                                      {{"app", "appearance", "mode"}, "\"dark\""}}));
  // 9 is cast in to get a scheme without a name of its own. It is written as "system", so the file
  // never receives a mode it could not read back.
  ASSERT_TRUE(StoredAppearance(&file, &codec, &write).WriteAppearance({"preset:quorl", static_cast<dt::ColorScheme>(9), 1.2, 1.1}));
  EXPECT_EQ(file.writes.back(), (std::vector<Setting>{{{"app", "appearance", "theme"}, "\"preset:quorl\""},
                                                      {{"app", "appearance", "mode"}, "\"system\""},
                                                      {{"app", "appearance", "interfaceScale"}, "1.2"},
                                                      {{"app", "appearance", "textScale"}, "1.1"}}));
}

struct FakeDialog final : ps::PathDialog {
  // error is looked at first, then answer is returned. An answer left empty plays the user closing
  // the dialog without a choice.
  base::Result<std::string> ChooseFile(const base::Context&, std::string_view title, std::string_view,
                                       const std::vector<std::string>& accept) override {
    // Keeps the title and the first accepted ending, enough to see that both come from the
    // plugin's declaration.
    asked.push_back(std::string(title) + "|" + (accept.empty() ? "" : accept[0]));
    if (error) return base::Fail(error);
    return answer;
  }
  std::string answer;
  base::Error error;
  std::vector<std::string> asked;
};

TEST_F(SettingsTest, ChoosingAFileForAPluginSetting) {
  FakeDialog dialog;
  std::vector<std::vector<Setting>> written;
  ChoosePluginPath choose({&dialog,
                           [] {
                             return std::vector<ps::PluginInfo>{
                                 {"x.y", "X", {{"model", "file", "Model file", "", {".gguf"}}, {"name", "text", "Name"}}}};
                           },
                           [&](const std::vector<Setting>& settings) -> base::Result<void> {
                             written.push_back(settings);
                             return base::Ok();
                           }});
  // "name" is declared, but as text and not as file. It is refused before a dialog opens, with the
  // plugin id and key added to the message.
  auto text = choose.Execute(kCtx, "x.y", "name");
  ASSERT_FALSE(text);
  EXPECT_TRUE(base::Is(text.error(), ErrNoFileSetting()));
  EXPECT_EQ(text.error().Message(), "the plugin declares no setting of type file under that key: x.y name");
  EXPECT_TRUE(dialog.asked.empty());

  // Closing the dialog is a success with IsChosen false, not an error, and the write function is
  // not called.
  auto cancelled = choose.Execute(kCtx, "x.y", "model");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->Chosen.IsChosen);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(dialog.asked, std::vector<std::string>{"Model file|.gguf"});

  // Holds characters that JSON text must escape: quotes, a backslash and the control byte 1. A C++
  // hex escape takes in every hex digit that follows, so the "s" and the "." right after the two
  // escapes are what end them; a letter from a to f there would change the byte.
  const std::string odd = "/m/a \"quoted\" \\ back\x01slash\x7f.gguf";
  dialog.answer = odd;
  auto chosen = choose.Execute(kCtx, "x.y", "model");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Chosen, (ps::ChosenPath{odd, true}));
  EXPECT_FALSE(chosen->WriteError);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0][0].Path, (std::vector<std::string>{"x.y", "model"}));
  // Decodes the text instead of comparing it, since JSON allows several spellings for the same
  // escaped character.
  EXPECT_EQ(codec.Decode(written[0][0].JSON)->get<std::string>(), odd);

  // The byte 0xff never occurs in UTF-8, so this path has no JSON form. The call still succeeds
  // and carries the reason in WriteError, and the write function is not reached: written stays at
  // the one batch from before.
  dialog.answer = "/m/\xff.gguf";
  auto refused = choose.Execute(kCtx, "x.y", "model");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->WriteError);
  EXPECT_EQ(written.size(), 1u);

  // A dialog that fails is a failure of the call itself, unlike a failed write, which comes back
  // inside the choice.
  dialog.error = base::NewError("a folder picker is already open");
  EXPECT_FALSE(choose.Execute(kCtx, "x.y", "model"));
}

// Records every call of the plugin host in order.
class FakeHost final : public ps::PluginSettingValues, public ps::PluginProcesses, public ps::PluginHealth {
 public:
  // The previous value is given as "old" whatever the key, so a later restore can be recognised by
  // it. Values are recorded as JSON text, which is why strings appear with their quotes in the
  // expected calls.
  ps::Replaced ReplaceSetting(std::string_view, std::string_view key, const std::optional<Value>& value) override {
    calls.push_back("replace " + std::string(key) + "=" + (value ? value->dump() : "none"));
    return {Value("old"), requirements_changed};
  }
  void RestoreSetting(std::string_view, std::string_view key, const std::optional<Value>& previous) override {
    calls.push_back("restore " + std::string(key) + "=" + (previous ? previous->dump() : "none"));
  }
  void FillGeneratedSettings() override { calls.push_back("fill"); }
  base::Result<void> StopPlugin(const base::Context&, std::string_view) override {
    calls.push_back("stop");
    return base::Ok();
  }
  void ClearFailure(std::string_view) override { calls.push_back("clear"); }
  // Records the call before failing, so the sync that failed still has its place in the order.
  base::Result<void> SyncListeners(const base::Context&, std::string_view) override {
    calls.push_back("sync");
    if (listener_error) return base::Fail(listener_error);
    return base::Ok();
  }
  void RefreshListeners(const base::Context&, std::string_view) override { calls.push_back("refresh"); }
  base::Result<void> NotifyPluginConfig(const base::Context&, std::string_view) override {
    calls.push_back("push");
    return base::Ok();
  }
  void RemovePlugin(std::string_view) override { calls.push_back("remove health"); }

  std::vector<std::string> calls;
  bool requirements_changed = false;
  base::Error listener_error;
};

TEST(ApplyPluginSettingTest, RecordedCallsInOrder) {
  struct Case {
    std::string name;
    std::string key;
    std::optional<Value> value;
    bool requirements_changed;
    bool listener_fails;
    std::vector<std::string> calls;
    bool ok;
  };
  // The key "enabled" takes its own path: false stops the plugin and drops its health entry, true
  // fills generated settings, and both then clear the failure, refresh listeners and push. With
  // "yes", which is no flag, only the replace and the push remain. Other keys sync listeners
  // before the push, and a change of requirements stops the plugin before that sync. When the sync
  // fails for port 80, the old value is restored, listeners are refreshed from it, nothing is
  // pushed and the error is returned.
  const Case cases[] = {
      {"disabled", "enabled", Value(false), false, false,
       {"replace enabled=false", "stop", "remove health", "clear", "refresh", "push"}, true},
      {"enabled", "enabled", Value(true), false, false, {"replace enabled=true", "fill", "clear", "refresh", "push"},
       true},
      {"enabled not a flag", "enabled", Value("yes"), false, false, {"replace enabled=\"yes\"", "push"}, true},
      {"a value", "k", Value(3), false, false, {"replace k=3", "sync", "push"}, true},
      {"removed", "k", std::nullopt, false, false, {"replace k=none", "sync", "push"}, true},
      {"requirements changed", "k", Value(3), true, false, {"replace k=3", "stop", "sync", "push"}, true},
      {"listener not bound", "port", Value(80), false, true,
       {"replace port=80", "sync", "restore port=\"old\"", "refresh"}, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.requirements_changed = c.requirements_changed;
    if (c.listener_fails) host.listener_error = base::NewError("listener port not bound: 80");
    // One object plays all three ports, so their calls land in a single list and the order between
    // ports can be checked.
    auto applied = ApplyPluginSetting({&host, &host, &host}).Execute(kCtx, "x.y", c.key, c.value);
    EXPECT_EQ(applied.has_value(), c.ok) << c.name;
    if (!applied) {
      EXPECT_EQ(applied.error().Message(), "listener port not bound: 80");
    }
    EXPECT_EQ(host.calls, c.calls) << c.name;
  }
}

TEST(ListSettingValuesTest, PluginValuesEnabledAndDefaults) {
  FakeFile file;
  ks::ValueCodec codec;
  // "yes" is not a flag, so the plugin's enabled state has to come from its own default. discover
  // is not a declared setting of its plugin and holds an object, to show that it is listed all the
  // same.
  file.stored = std::make_shared<MemoryStored>(std::map<std::vector<std::string>, Value>{
      {{"app", "appearance", "mode"}, "dark"},
      {{"on.by.default", "enabled"}, "yes"},
      {{"on.by.default", "k"}, 2},
      {{"off.by.default", "discover"}, Value::object({{"k", false}})}});
  // The third option, the defaults, is null: Execute works from the file and the declarations
  // alone. The last field of each plugin tells whether it starts disabled.
  ListSettingValues list({&codec, &file, nullptr,
                          [] { return std::vector<ds::Declared>{{.Key = "appearance.mode"}, {.Key = "appearance.theme"}}; },
                          [] {
                            return std::vector<ps::PluginInfo>{
                                {"off.by.default", "", {{"k", "text", "", "\"d\""}, {"n", "text", "", ""}}, true},
                                {"on.by.default", "", {{"k", "number", "", "1"}}, false}};
                          }});
  auto values = list.Execute();
  ASSERT_TRUE(values);
  // appearance.theme is declared but has no value, so it gets no entry. off.by.default has no
  // stored k and shows its declared "d", while the stored 2 wins over the default 1 for the other
  // plugin. JoinPath builds the keys because the plugin ids contain dots themselves.
  EXPECT_EQ(*values, (Values{{ds::JoinPath({"app", "appearance", "mode"}), "\"dark\""},
                             {ds::JoinPath({"off.by.default", "discover"}), "{\"k\":false}"},
                             {ds::JoinPath({"off.by.default", "enabled"}), "false"},
                             {ds::JoinPath({"off.by.default", "k"}), "\"d\""},
                             {ds::JoinPath({"on.by.default", "enabled"}), "true"},
                             {ds::JoinPath({"on.by.default", "k"}), "2"}}));
  // Without a readable file there is no list at all; the declared defaults are not offered in its
  // place.
  file.read_error = base::NewError("quorl.json: broken");
  EXPECT_FALSE(list.Execute());
}

// ---- The appearance store over a real quorl.json.

class Presets final : public port::theme::PresetThemes {
 public:
  std::vector<dt::File> ListPresets() const override { return {{"quorl", "", false}}; }
  // Knows the one title that ListPresets offers and answers every other with ErrNoSuchTheme.
  base::Result<std::string> ReadPreset(std::string_view title) const override {
    if (title == "quorl") return std::string();
    return base::Fail(dt::ErrNoSuchTheme());
  }
};

// Built after the folder holds what the test wants read.
struct StoredStack {
  explicit StoredStack(ks::testing::SettingsFolder& folder)
      : store(folder.MakeStore(folder.Declared())),
        port(&store, folder.app()),
        check({.codec = &codec, .declared = folder.Declared()}),
        write(&check, &port, &refresher),
        appearance(&port, &codec, &write) {}
  // The declaration order is the build order, and later members take the addresses of earlier
  // ones: port needs store, write needs check, port and refresher, and appearance needs port,
  // codec and write. A copied stack would still point into the original.
  ks::Store store;
  ks::StorePort port;
  ks::ValueCodec codec;
  CheckSettings check;
  Refresher refresher;
  WriteSettings write;
  StoredAppearance appearance;
};

TEST(AppearanceWiringTest, AWriteLandsInTheFileAndAnUnknownThemeLeavesItAlone) {
  ks::testing::SettingsFolder folder;
  // The x.y entry has nothing to do with the appearance. It is there to show that a theme write
  // keeps the rest of the file.
  folder.Write("{\n  \"app\": {\"appearance\": {\"mode\": \"light\"}},\n  \"x.y\": {\"k\": 1}\n}\n");
  StoredStack stack(folder);
  port::theme::testing::RecordedWarnings recorded;
  std::vector<std::string>& warnings = recorded.warnings;
  Presets presets;
  // The catalog gets presets and no themes folder, so a "preset:" name can be found and a "mine:"
  // name cannot.
  theme::Catalog catalog({&presets, nullptr, nullptr});
  theme::Scales scales;
  theme::WriteAppearance use({&catalog, &stack.appearance, &recorded, &scales});

  ASSERT_TRUE(use.Execute({"preset:quorl", dt::ColorScheme::kDark, 1.2, 0}));
  // The text scale was passed as 0 and so not written. The real store answers 1 for it, where the
  // in-memory document, which has no defaults, leads to 0.
  EXPECT_EQ(*stack.appearance.ReadAppearance(), (dt::Appearance{"preset:quorl", dt::ColorScheme::kDark, 1.2, 1}));
  // Looks for the exact text, spacing included, and so also notices a rewrite that formats this
  // entry differently.
  EXPECT_NE(folder.Read().find("\"k\": 1"), std::string::npos);
  EXPECT_EQ(stack.refresher.count, 1);
  EXPECT_EQ(warnings, std::vector<std::string>{""});

  const std::string before = folder.Read();
  // The theme is looked up before anything is written, so the light mode sent along is dropped
  // too: the file text is the same as before and no second refresh happens.
  auto refused = use.Execute({"mine:nowhere", dt::ColorScheme::kLight, 0, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "mine:nowhere: there is no themes folder");
  EXPECT_EQ(folder.Read(), before);
  EXPECT_EQ(stack.refresher.count, 1);
}

// The stored appearance is what the theme use cases read and write, and a
// theme write without a warnings sink warns no one.
TEST(AppearanceWiringTest, TheThemeUseCasesPassThroughAndWarnOnlyWithASink) {
  ks::testing::SettingsFolder folder;
  StoredStack stack(folder);
  port::theme::AppearanceReader& reader = stack.appearance;
  port::theme::AppearanceWriter& writer = stack.appearance;
  // StoredAppearance does not look the theme up, so "mine:x" is accepted here although no such
  // theme exists. That check belongs to theme::WriteAppearance.
  ASSERT_TRUE(writer.WriteAppearance({"mine:x", dt::ColorScheme::kDark, 1.2, 0}));
  EXPECT_EQ(*reader.ReadAppearance(), (dt::Appearance{"mine:x", dt::ColorScheme::kDark, 1.2, 1}));

  Presets presets;
  theme::Catalog catalog({&presets, nullptr, nullptr});
  theme::Scales scales;
  theme::WriteAppearance silent({&catalog, &stack.appearance, nullptr, &scales});
  ASSERT_TRUE(silent.Execute({"preset:quorl", dt::ColorScheme::kLight, 0, 1.2}));
  EXPECT_EQ(reader.ReadAppearance()->TextScale, 1.2);
  // One refresh for the direct write and one for the write through the use case.
  EXPECT_EQ(stack.refresher.count, 2);
}

TEST_F(SettingsTest, GetAnswersTheReadDocumentWithPluginsAndAppSettings) {
  const ps::PluginInfo plugin{"x.y", "X", {{"k", "text", "K"}}, false, {"connections:use:chat"}};
  const ps::ShownSetting app{.Key = "appearance.mode", .Type = "enum", .IsShown = true, .ValueJSON = "\"dark\""};
  // Counts the calls of both list functions together, so 2 after the first Execute means one call
  // each.
  int asked = 0;
  Get get({.read = [] { return base::Result<ReadDocument>(ReadDocument{"{\"app\":{}}", "/c/quorl.json", 9}); },
           .plugins = [&] { ++asked; return std::vector<ps::PluginInfo>{plugin}; },
           .app = [&] { ++asked; return std::vector<ps::ShownSetting>{app}; }});
  auto current = get.Execute();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Written, "{\"app\":{}}");
  EXPECT_EQ(current->Version, 9u);
  EXPECT_EQ(current->Path, "/c/quorl.json");
  EXPECT_EQ(current->Plugins, std::vector<ps::PluginInfo>{plugin});
  EXPECT_EQ(current->App, std::vector<ps::ShownSetting>{app});
  EXPECT_EQ(asked, 2);

  // Without the two lists the page still gets the document.
  Get bare({.read = [] { return base::Result<ReadDocument>(ReadDocument{"{}", "p", 1}); }});
  auto only = bare.Execute();
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->Plugins.empty());
  EXPECT_TRUE(only->App.empty());

  // A read error comes back as it is and nothing else is asked.
  const base::Error broken = base::NewError("quorl.json: broken");
  // The plugin list would raise asked if it were called; the count staying at 2 shows that the
  // read error ends the call first.
  Get failing({.read = [&] { return base::Result<ReadDocument>(base::Fail(broken)); },
               .plugins = [&] { ++asked; return std::vector<ps::PluginInfo>{}; }});
  auto failed = failing.Execute();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), broken));
  EXPECT_EQ(asked, 2);
}

TEST_F(SettingsTest, ApplicationSettingsAreListedWithValuesOptionsAndDefaults) {
  namespace mf = ::quorl::plugin::catalog::manifest;
  const mf::SettingOptions own{{.Value = "a", .Title = "A"}};
  const mf::SettingOptions models{{.Value = "m1", .Title = "Model one"}};
  // The same declared options appear in three entries to show what a source does to them: without
  // one they stay, "models" replaces them, and the unknown "nobody" leaves none instead of falling
  // back to them.
  const std::vector<ds::Declared> declared{
      {.Key = "appearance.mode", .Type = "enum", .Title = "Mode", .Default = Value("system").dump(), .Options = own},
      {.Key = "search.model", .Type = "enum", .Title = "Model", .Options = own, .OptionsFrom = "models"},
      {.Key = "search.other", .Type = "enum", .Options = own, .OptionsFrom = "nobody", .Generate = "token"},
      {.Key = "plain", .Type = "text", .Description = "D", .Min = 1.0, .Accept = {".md"}, .Multiple = true},
  };
  file.stored = std::make_shared<MemoryStored>(std::map<std::vector<std::string>, Value>{
      {{"app", "appearance", "mode"}, "dark"}, {{"app", "search", "model"}, "m1"}});
  // Holds "system" where the file holds "dark", so the shown value tells which document it came
  // from. It has no search.model, so m1 disappears once the file cannot be read.
  auto defaults = std::make_shared<MemoryStored>(
      std::map<std::vector<std::string>, Value>{{{"app", "appearance", "mode"}, "system"}});
  ListAppSettings list({.codec = &codec,
                        .file = &file,
                        .defaults = [&] { return defaults; },
                        .app = [&] { return declared; },
                        .options = [&](std::string_view source) -> std::optional<mf::SettingOptions> {
                          if (source == "models") return models;
                          return std::nullopt;
                        }});
  auto shown = list.Execute();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Key, "appearance.mode");
  EXPECT_EQ(shown[0].Title, "Mode");
  // DefaultJSON is JSON text, so a string default keeps its quotes.
  EXPECT_EQ(shown[0].DefaultJSON, "\"system\"");
  EXPECT_EQ(shown[0].ValueJSON, "\"dark\"");
  EXPECT_EQ(shown[0].Options, own);
  EXPECT_EQ(shown[0].ActiveOptions, own);
  EXPECT_TRUE(shown[0].IsShown);
  EXPECT_FALSE(shown[0].IsDiscovering);
  // A named source replaces the declared options; an unknown one empties them.
  EXPECT_EQ(shown[1].Options, models);
  EXPECT_EQ(shown[1].ActiveOptions, models);
  EXPECT_EQ(shown[1].OptionsFrom, "models");
  EXPECT_EQ(shown[1].ValueJSON, "\"m1\"");
  EXPECT_TRUE(shown[2].Options.empty());
  EXPECT_TRUE(shown[2].ActiveOptions.empty());
  EXPECT_EQ(shown[2].ValueJSON, "");
  EXPECT_EQ(shown[2].DefaultJSON, "");
  EXPECT_EQ(shown[3].Description, "D");
  EXPECT_EQ(shown[3].Min, 1.0);
  EXPECT_EQ(shown[3].Accept, std::vector<std::string>{".md"});
  EXPECT_TRUE(shown[3].Multiple);

  // A file that cannot be read shows the defaults, without an error.
  file.read_error = base::NewError("quorl.json: broken");
  auto fallback = list.Execute();
  ASSERT_EQ(fallback.size(), 4u);
  EXPECT_EQ(fallback[0].ValueJSON, "\"system\"");
  EXPECT_EQ(fallback[1].ValueJSON, "");
}

TEST_F(SettingsTest, RetryingAPluginGivesThePluginHostsAnswer) {
  const base::Error down = base::NewError("plugin host is stopping");
  struct Case {
    std::string name;
    // Two levels of outcome: an error means the host could not carry out the retry, while a
    // success holds either no failure, for a plugin that started, or the failure of the new start.
    base::Result<std::optional<domain::plugin::Failure>> answer;
  };
  const Case cases[] = {
      {"started", std::optional<domain::plugin::Failure>{}},
      {"failed again", std::optional<domain::plugin::Failure>{domain::plugin::Failure{"x.y", "X", "crashed", "exit 3"}}},
      {"host error", base::Fail(down)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const base::Context* seen = nullptr;
    RetryPlugin retry([&](const base::Context& ctx, std::string_view id) {
      seen = &ctx;
      asked.emplace_back(id);
      return c.answer;
    });
    auto got = retry.Execute(kCtx, "x.y");
    EXPECT_EQ(asked, std::vector<std::string>{"x.y"});
    EXPECT_EQ(seen, &kCtx);
    // Must stop the test on a mismatch, because the lines below look inside both results.
    ASSERT_EQ(got.has_value(), c.answer.has_value());
    if (!got) {
      EXPECT_TRUE(base::Is(got.error(), down));
      continue;
    }
    ASSERT_EQ(got->has_value(), c.answer->has_value());
    if (*got) {
      EXPECT_EQ((*got)->PluginID, "x.y");
      EXPECT_EQ((*got)->Reason, "crashed");
    }
  }
}

TEST_F(SettingsTest, EveryWatchIsItsOwnSubscription) {
  // One batch with one setting. It is declared before watch and so destroyed after it, as watch
  // keeps a reference to it.
  const ps::testing::ListedChanges changes(std::vector<std::vector<Setting>>{{{{"x.y", "k"}, "\"v\""}}});
  WatchSettingChanges watch(changes);
  auto first = watch.Execute();
  auto second = watch.Execute();
  EXPECT_EQ(changes.Subscribed(), 2);
  ASSERT_TRUE(first.changes && second.changes);
  EXPECT_NE(first.changes, second.changes);

  auto changed = first.changes->Next(kCtx);
  ASSERT_TRUE(changed && *changed);
  ASSERT_EQ((*changed)->size(), 1u);
  EXPECT_EQ((**changed)[0].JSON, "\"v\"");
  // The end of the list is a success without a batch, not an error, so a reader has to test both
  // levels.
  auto after = first.changes->Next(kCtx);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  // The other watch still has its own list.
  auto other = second.changes->Next(kCtx);
  ASSERT_TRUE(other && *other);

  first.unsubscribe();
  EXPECT_EQ(changes.Left(), 1);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::settings
