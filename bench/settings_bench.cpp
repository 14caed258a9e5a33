// The settings file "quorl.json": a checked read of a 10 KB file with 20
// plugins against nlohmann parsing the same bytes (the floor of any read),
// and one spliced write against writing the same bytes atomically (the
// flush to disk, which every write pays).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/kernel/adapter/settings/declaration/declaration.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "shared/atomicfile/atomicfile.h"

namespace {

namespace settings = quorl::core::kernel::adapter::settings;
namespace fs = std::filesystem;

constexpr int kPlugins = 20;

// Shared by the file's text and the spliced write, so that the write addresses a plugin the file
// really holds.
std::string PluginID(int n) { return "org.example.plugin" + std::to_string(n); }

// About 10 KB: the application's sections, three connections and 20 plugins
// of eight settings each, laid out with two-space indents.
std::string FileText() {
  std::string out =
      "{\n  \"v\": 1,\n  \"app\": {\n    \"appearance\": {\"theme\": \"preset:quorl\", \"mode\": \"dark\", "
      "\"interfaceScale\": 1.25},\n    \"editor\": {\"fontSize\": 15, \"lineNumbers\": true},\n"
      "    \"search\": {\"reranking\": [{\"connection\": \"c0000000a\", \"model\": \"rerank\"}], \"maxLimit\": 200}\n"
      "  },\n  \"connections\": [\n";
  for (int i = 0; i < 3; ++i) {
    // The ids run c0000000a, c0000001a, c0000002a; the first is the connection that "reranking"
    // names above, so renaming one means renaming both. Wrapping the separator in std::string
    // makes the + a string concatenation.
    out += std::string(i > 0 ? ",\n" : "") + "    {\"id\": \"c000000" + std::to_string(i) +
           "a\", \"type\": \"org.example.plugin0/llm\", \"name\": \"Service " + std::to_string(i) +
           "\", \"revision\": 1, \"fields\": {\"url\": \"http://localhost:11434/v1\"}}";
  }
  out += "\n  ]";
  for (int p = 0; p < kPlugins; ++p) {
    out += ",\n  \"" + PluginID(p) + "\": {\n    \"enabled\": true";
    // The names setting0 to setting7 must match those MakeStore declares, since the checked read
    // accepts no notices.
    for (int s = 0; s < 8; ++s) {
      out += ",\n    \"setting" + std::to_string(s) + "\": \"a value of the setting number " + std::to_string(s) + "\"";
    }
    out += "\n  }";
  }
  return out + "\n}\n";
}

// Each benchmark makes its own, so the spliced write starts from the fresh text and not from what
// an earlier benchmark left. The destructor removes the whole folder, including anything else
// created beside the file.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("quorl-settings-bench-" + std::to_string(::getpid()));
  std::string path = (dir / "quorl.json").string();
  Folder() {
    fs::create_directories(dir);
    std::ofstream(path) << FileText();
  }
  ~Folder() { fs::remove_all(dir); }
};

// Builds a store that knows the plugins' settings as well as the application's. The options carry
// the address of files, so callers declare files before the store and it is destroyed after it.
settings::Store MakeStore(settings::Files& files, const std::string& path) {
  const std::vector<quorl::plugin::catalog::manifest::Setting> declared = [] {
    std::vector<quorl::plugin::catalog::manifest::Setting> out;
    for (int s = 0; s < 8; ++s) {
      quorl::plugin::catalog::manifest::Setting d;
      d.Key = "setting" + std::to_string(s);
      d.Type = "string";
      out.push_back(d);
    }
    return out;
  }();
  return settings::Store(settings::StoreOptions{
      .files = &files,
      .location = {.settings_path = path},
      .app = settings::declaration::GetAppDeclaration(),
      .declared = settings::declaration::WithApp(
          [declared](std::string_view) -> std::optional<std::vector<quorl::plugin::catalog::manifest::Setting>> {
            // The id is ignored: whichever plugin is asked about gets the same eight string
            // settings, from the list the lambda captured by value.
            return declared;
          }),
      .registries = nullptr,
  });
}

void BM_SettingsCheckedRead(benchmark::State& state) {
  Folder folder;
  settings::Files files;
  settings::Store store = MakeStore(files, folder.path);
  for (auto _ : state) {
    auto file = store.ReadCheckedFile(quorl::base::Context::Background());
    // A notice counts as a failure too: the time is meant for a file that passes its checks, not
    // for one that reports problems.
    if (!file || !file->Notices.empty()) state.SkipWithError("the read failed or found problems");
    benchmark::DoNotOptimize(file);
  }
  // The text is built again only for its length, after the timed loop. The parse benchmark counts
  // the same bytes, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileText().size()));
}
BENCHMARK(BM_SettingsCheckedRead)->Unit(benchmark::kMillisecond);

void BM_SettingsNlohmannParseFloor(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    // Opening and reading the file is inside the loop, as in the checked read, so the difference
    // between the two is not just disk access.
    std::ifstream in(folder.path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileText().size()));
}
BENCHMARK(BM_SettingsNlohmannParseFloor)->Unit(benchmark::kMillisecond);

void BM_SettingsSplicedWrite(benchmark::State& state) {
  Folder folder;
  settings::Files files;
  settings::Store store = MakeStore(files, folder.path);
  int n = 0;
  for (auto _ : state) {
    auto written = store.Write(quorl::base::Context::Background(),
                               {{{PluginID(kPlugins / 2), "setting3"}, "\"value " + std::to_string(n++ % 2) + "\""}});
    if (!written) state.SkipWithError("the write failed");
  }
}
BENCHMARK(BM_SettingsSplicedWrite)->Unit(benchmark::kMillisecond);

void BM_SettingsWriteFileFloor(benchmark::State& state) {
  Folder folder;
  // Built once outside the loop, so that only the write is timed. Mode 0600 below leaves the file
  // readable and writable by its owner alone.
  const std::string text = FileText();
  for (auto _ : state) {
    if (!quorl::shared::atomicfile::WriteFile(folder.path, std::string_view(text), 0600)) {
      state.SkipWithError("the write failed");
    }
  }
}
BENCHMARK(BM_SettingsWriteFileFloor)->Unit(benchmark::kMillisecond);

}  // namespace
