// The plugin catalog over a machine with many plugins: 200 plugin folders
// (about 5 KB of manifest and two 20 KB themes each) and an index naming 200
// manifests. Listing reads every file afresh on each call, so this is the
// cost of opening the plugins page. Beside it, the floor: the same files read
// and their JSON parsed with nlohmann, nothing checked.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/catalog/catalog/catalog.h"
#include "plugin/catalog/indexsource/index_source.h"
#include "plugin/catalog/localsource/local_source.h"
#include "plugin/catalog/manifestjson/discover.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace {

namespace catalog = quorl::plugin::catalog;
namespace fs = std::filesystem;

// Used for the folders and again for the index entries, so the whole listing holds twice this
// number.
constexpr int kPlugins = 200;

// About 5 KB: 25 commands and 10 settings beside the identity.
std::string ManifestText(int n) {
  // Both lists are joined by hand: the comma goes before every element but the first, since JSON
  // allows none after the last. The command ids run from note.action0 to note.action24.
  std::string commands, settings;
  for (int i = 0; i < 25; ++i) {
    if (i > 0) commands += ",";
    commands += R"({"id":"note.action)" + std::to_string(i) + R"(","title":"Action )" + std::to_string(i) +
                R"(","when":"target.isNote","permission":"vault:read"})";
  }
  for (int i = 0; i < 10; ++i) {
    if (i > 0) settings += ",";
    settings += R"({"key":"setting)" + std::to_string(i) +
                R"(","type":"enum","title":"Setting","description":"One line of help.","options":["a",{"value":"b","title":"B"}],"default":"a"})";
  }
  // The number goes into the id and the version, so ManifestText(7) is org.example.p7 at 1.2.7 and
  // no two numbers share an id. The theme paths must match the files that Machine writes in each
  // folder.
  return R"({"id":"org.example.p)" + std::to_string(n) + R"(","name":"Plugin","version":"1.2.)" + std::to_string(n) +
         R"(","description":"A plugin of the benchmark","permissions":["vault:read"],"settings":[)" + settings +
         R"(],"contributes":{"category":"tools","commands":[)" + commands +
         R"(],"themes":[{"id":"dark","name":"Dark","appearance":"dark","file":"themes/dark.css"},)"
         R"({"id":"light","name":"Light","appearance":"light","file":"themes/light.css"}]}})";
}

// Writes the plugin folders and the index to disk when it is made and removes them when it is
// destroyed.
class Machine {
 public:
  Machine() {
    // The process id keeps two runs at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("quorl-catalog-bench-" + std::to_string(::getpid()));
    const std::string css(20 * 1024, 'a');
    std::string index = R"({"plugins":[)";
    for (int n = 0; n < kPlugins; ++n) {
      const fs::path dir = root_ / "plugins" / ("p" + std::to_string(n));
      fs::create_directories(dir / "themes");
      std::ofstream(dir / "manifest.json") << ManifestText(n);
      std::ofstream(dir / "themes/dark.css") << css;
      std::ofstream(dir / "themes/light.css") << css;
      if (n > 0) index += ",";
      // The index goes on from where the folders end: they hold ids 0 to 199, the index 200 to
      // 399. No id occurs in both sources, which is why BM_CatalogList can expect 400 entries.
      index += ManifestText(kPlugins + n);
    }
    index += "]}";
    // The index lies among the plugin folders as a plain file, and BM_Discover still expects
    // exactly 200 plugins there.
    std::ofstream(root_ / "plugins" / "plugins-index.json") << index;
  }
  ~Machine() {
    // The overload with an error code does not throw when the removal fails; an exception leaving
    // a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string plugins() const { return (root_ / "plugins").string(); }

 private:
  fs::path root_;
};

// Made at the first call, shared by the benchmarks that read the disk, and destroyed when the
// program exits. Those benchmarks call it before their loop, so writing the files is not timed.
const Machine& TheMachine() {
  static const Machine machine;
  return machine;
}

// A file that cannot be opened gives an empty string, not an error; for a manifest or the index,
// the JSON parse that follows would then throw.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sources and the service are made once, and each round asks the same service for the whole
// listing.
void BM_CatalogList(benchmark::State& state) {
  const std::string dir = TheMachine().plugins();
  auto local = std::make_shared<catalog::localsource::Source>(std::vector<std::string>{dir}, nullptr);
  auto index = std::make_shared<catalog::indexsource::Source>(
      std::vector<std::string>{dir + "/plugins-index.json"}, std::vector<std::string>{});
  auto service = catalog::catalog::Service::New({"desktop.editor", {local, index}, "", ""});
  for (auto _ : state) {
    auto listed = service->List(quorl::base::Context::Background());
    // A listing that lost entries would look faster than it is, so anything but 400 entries
    // without an error fails the benchmark.
    if (listed.Value.Entries.size() != 2 * kPlugins || listed.Err) state.SkipWithError("the listing is not whole");
    benchmark::DoNotOptimize(listed);
  }
  state.SetLabel("200 folders + 200 indexed");
}
BENCHMARK(BM_CatalogList)->Unit(benchmark::kMillisecond);

// The folder half alone, without the index or the service; compared with BM_CatalogList it shows
// how much of the time the folders take.
void BM_Discover(benchmark::State& state) {
  const std::string dir = TheMachine().plugins();
  for (auto _ : state) {
    auto found = catalog::manifestjson::Discover({dir});
    if (found.Plugins.size() != kPlugins) state.SkipWithError("not every plugin was found");
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel("200 folders");
}
BENCHMARK(BM_Discover)->Unit(benchmark::kMillisecond);

// One 5 KB manifest: decoding alone, and with validation (Read).
void BM_ManifestDecode(benchmark::State& state) {
  const std::string text = ManifestText(1);
  for (auto _ : state) {
    auto m = catalog::manifestjson::Decode(text);
    if (!m) state.SkipWithError(m.error().Message().c_str());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMicrosecond);

// Takes the same text as BM_ManifestDecode, so the difference between the two is the cost of
// validation.
void BM_ManifestRead(benchmark::State& state) {
  const std::string text = ManifestText(1);
  for (auto _ : state) {
    auto m = catalog::manifestjson::ReadBytes(text);
    if (!m) state.SkipWithError(m.error().Message().c_str());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ManifestRead)->Unit(benchmark::kMicrosecond);

// The same text once more, parsed into a generic JSON tree without building a manifest from it.
void BM_ManifestFloorNlohmann(benchmark::State& state) {
  const std::string text = ManifestText(1);
  for (auto _ : state) {
    auto m = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ManifestFloorNlohmann)->Unit(benchmark::kMicrosecond);

// The floor: every file read whole, the manifests and the index parsed.
void BM_CatalogFloorNlohmann(benchmark::State& state) {
  const fs::path dir = TheMachine().plugins();
  for (auto _ : state) {
    size_t seen = 0;
    for (int n = 0; n < kPlugins; ++n) {
      const fs::path plugin = dir / ("p" + std::to_string(n));
      auto m = nlohmann::json::parse(ReadWhole(plugin / "manifest.json"));
      // The sum makes each read count for something. One plugin adds 7 top-level keys and two
      // themes of 20,480 bytes, 40,967 in all; 200 plugins and the 200 index entries bring a round
      // to 8,193,600.
      seen += m.size() + ReadWhole(plugin / "themes/dark.css").size() + ReadWhole(plugin / "themes/light.css").size();
    }
    auto index = nlohmann::json::parse(ReadWhole(dir / "plugins-index.json"));
    seen += index["plugins"].size();
    benchmark::DoNotOptimize(seen);
  }
  state.SetLabel("same files, parse only");
}
BENCHMARK(BM_CatalogFloorNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
