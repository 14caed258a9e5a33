// One refresh of the setting events (read the settings file checked,
// flatten it to the 24 application settings and 200 plugin values, compare
// with the last values) beside the checked read alone: a refresh follows
// every save of the file and every write of the program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/kernel/adapter/settings/declaration/declaration.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapter/settingevents/testing/source.h"
#include "core/kernel/internal/adapter/settingevents/testing/values.h"

namespace {

namespace settings = quorl::core::kernel::adapter::settings;
namespace events = quorl::core::kernel::internal::adapter::settingevents;
namespace fs = std::filesystem;

// Multiplied, these give the 200 plugin values that the refresh benchmark demands as a minimum
// before it times anything.
constexpr int kPlugins = 20;
constexpr int kSettingsPerPlugin = 10;

std::string FileText() {
  std::string out =
      "{\n  \"v\": 1,\n  \"app\": {\n    \"appearance\": {\"theme\": \"preset:quorl\", \"mode\": \"dark\", "
      "\"interfaceScale\": 1.25}\n  }";
  for (int p = 0; p < kPlugins; ++p) {
    out += ",\n  \"org.example.plugin" + std::to_string(p) + "\": {\n    \"enabled\": true";
    // Starts at 1 because "enabled" is already the plugin's first value: the nine strings setting1
    // to setting9 bring it to ten.
    for (int s = 1; s < kSettingsPerPlugin; ++s) {
      out += ",\n    \"setting" + std::to_string(s) + "\": \"value " + std::to_string(s) + "\"";
    }
    out += "\n  }";
  }
  return out + "\n}\n";
}

// The process id in the name keeps runs in separate processes apart. The benchmarks declare the
// folder first, so it is destroyed last, after the store that reads from it.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("quorl-setting-events-bench-" + std::to_string(::getpid()));
  // Built from dir, which must stay declared above it: members initialize in declaration order.
  std::string path = (dir / "quorl.json").string();
  Folder() {
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a store opens the file.
    std::ofstream(path) << FileText();
  }
  ~Folder() { fs::remove_all(dir); }
};

settings::Store MakeStore(settings::Files& files, const std::string& path) {
  return settings::Store(settings::StoreOptions{
      .files = &files,
      .location = {.settings_path = path},
      .app = settings::declaration::GetAppDeclaration(),
  });
}

void BM_SettingEventsRefresh(benchmark::State& state) {
  Folder folder;
  settings::Files files;
  settings::Store store = MakeStore(files, folder.path);
  const settings::AppSettings app = settings::declaration::GetAppDeclaration();
  auto read = [&] { return events::testing::ReadValues(store, app); };
  auto first = read();
  // Ends the run before the timed loop, so that a failed read or a list shorter than 20 * 10 = 200
  // values is never timed as a refresh.
  if (!first || first->size() < kPlugins * kSettingsPerPlugin) {
    state.SkipWithError("the file does not list the application and plugin values");
    return;
  }
  events::testing::ScriptedSource source;
  // The copied lambda still refers to the local store and app, so both must outlive the source.
  source.read = read;
  events::Events hub_less;
  auto sub = hub_less.Subscribe(events::Source{&source, nullptr, folder.path});
  for (auto _ : state) hub_less.Refresh(source);
  // The file stays untouched during the loop, so a pending change means that a refresh saw a
  // difference where there was none.
  if (sub.changes->Pending() != 0) state.SkipWithError("an unchanged file sent a change");
  sub.unsubscribe();
}
BENCHMARK(BM_SettingEventsRefresh)->Unit(benchmark::kMicrosecond);

void BM_SettingEventsCheckedReadAlone(benchmark::State& state) {
  Folder folder;
  settings::Files files;
  settings::Store store = MakeStore(files, folder.path);
  for (auto _ : state) {
    auto file = store.ReadCheckedFile(quorl::base::Context::Background());
    if (!file) state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_SettingEventsCheckedReadAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
