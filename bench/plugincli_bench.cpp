// The plugin developer command: packaging a large plugin beside Debian's zip
// over the same folder, and validating a large manifest beside the bare
// decode and checks it is built on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/internal/plugincli/archive.h"
#include "desktop/internal/plugincli/plugincli.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace {

namespace fs = std::filesystem;
namespace plugincli = quorl::desktop::internal::plugincli;
namespace manifest = quorl::plugin::catalog::manifest;
namespace manifestjson = quorl::plugin::catalog::manifestjson;

// Times packaging a generated plugin of 10,000 files against the zip command, and validating a
// generated manifest of 500 commands against its decode and checks alone. The inputs are written
// under one temporary folder by functions that keep their path in a static, so each tree is built
// once per process and before the timed loop. The two packaging benchmarks read the same tree, and
// the two validating ones the same manifest text, which keeps each pair comparable.
constexpr int kFiles = 10000;
constexpr size_t kFileBytes = 20000;  // 200 MB in all

// An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the folder is
// /var/tmp/quorl-bench-plugincli.
fs::path BenchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "quorl-bench-plugincli";
}

// Text of words drawn at random: compressible as built scripts are, not as
// runs of one byte.
std::string Text(uint64_t seed, size_t bytes) {
  static const char* const kWords[] = {"function", "return", "const", "value", "index", "quorl", "plugin",
                                       "=>",       "{",      "}",     "(",     ")",     ";",     "\n"};
  // The added 1 gives seed 0 a nonzero state. Zero would stay zero through the shifts and xors
  // below and pick the first word forever. The same seed gives the same text in every run.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  std::string out;
  // The last word may run past the wanted size by at most 8 bytes ("function" and its space, added
  // at one byte short), so 16 spare bytes avoid a reallocation.
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out += kWords[x % std::size(kWords)];
    out += ' ';
  }
  out.resize(bytes);
  return out;
}

const fs::path& LargePlugin() {
  static const fs::path root = [] {
    const fs::path dir = BenchFolder() / "large";
    // Files left by an earlier run would be packaged too and change the amount of work.
    fs::remove_all(dir);
    fs::create_directories(dir / "dist");
    std::ofstream(dir / "manifest.json") << R"({"id":"qx.bench.large","name":"Large","version":"1.0.0","protocol":1})";
    for (int i = 0; i < kFiles; ++i) {
      // A hundred files to a folder: file 1234 becomes dist/d12/f1234.js, and d12 is created when
      // i is 1200.
      const fs::path sub = dir / "dist" / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(sub);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // anything reads it.
      std::ofstream(sub / ("f" + std::to_string(i) + ".js"), std::ios::binary) << Text(i, kFileBytes);
    }
    return dir;
  }();
  return root;
}

void BM_PackageLargePlugin(benchmark::State& state) {
  const fs::path& plugin = LargePlugin();
  // The archive lies beside the plugin folder, not in it, so it cannot become part of its own
  // input.
  const fs::path out = BenchFolder() / "ours.zip";
  for (auto _ : state) {
    auto made = plugincli::CreateArchive(plugin.string(), out.string(), {});
    if (!made.status) state.SkipWithError(made.status.error().Message().c_str());
  }
  // Counts the bytes of the scripts read, not of the archive: 3 iterations of 10,000 files at
  // 20,000 bytes make 600 MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
  state.SetLabel("10,000 files, 200 MB");
}
BENCHMARK(BM_PackageLargePlugin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Debian's zip at its default level over the same folder: the floor.
void BM_PackageLargePluginDebianZip(benchmark::State& state) {
  const fs::path& plugin = LargePlugin();
  const fs::path out = BenchFolder() / "zip.zip";
  // The old archive is removed first because zip would otherwise update it instead of writing a
  // new one. Changing into the folder keeps the stored names relative.
  const std::string command = "cd '" + plugin.string() + "' && rm -f '" + out.string() + "' && zip -qr -6 '" +
                              out.string() + "' manifest.json dist";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
  state.SetLabel("zip -qr -6, same folder");
}
// zip runs in a child process, whose work this process's own CPU time does not show, so wall time
// is needed.
BENCHMARK(BM_PackageLargePluginDebianZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string ManyCommandsManifest() {
  std::ostringstream m;
  m << R"({"id":"qx.bench.many","name":"Many","version":"1.0.0","protocol":1,"permissions":["vault:read"],"settings":[)";
  for (int i = 0; i < 100; ++i) {
    // The comma goes before each entry but the first; i = 7 yields the key "s7". The text must
    // stay a valid manifest, since BM_ValidateManyCommands stops at the first issue.
    m << (i ? "," : "") << R"({"key":"s)" << i
      << R"(","type":"enum","title":"Setting","description":"One line.","options":[{"value":"a"},{"value":"b"}]})";
  }
  m << R"(],"contributes":{"commands":[)";
  for (int i = 0; i < 500; ++i) {
    m << (i ? "," : "") << R"({"id":"many.run)" << i
      << R"(","title":"Run","when":"target.isNote && !config.app.x","permission":"vault:read",)"
      << R"("arguments":[{"name":"path","title":"Path","type":"string","required":false}]})";
  }
  m << "]}}";
  return m.str();
}

const fs::path& ManyCommandsPlugin() {
  static const fs::path root = [] {
    const fs::path dir = BenchFolder() / "many";
    fs::create_directories(dir);
    // Opening the stream truncates an older manifest, so the folder needs no clearing first.
    std::ofstream(dir / "manifest.json") << ManyCommandsManifest();
    return dir;
  }();
  return root;
}

void BM_ValidateManyCommands(benchmark::State& state) {
  const std::string path = ManyCommandsPlugin().string();
  for (auto _ : state) {
    auto issues = plugincli::Validate(path);
    // A failed call and a list with issues both end the run; the message is the first issue or the
    // error.
    if (!issues || !issues->empty()) {
      state.SkipWithError((issues ? issues->front() : issues.error().Message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(issues);
  }
  state.SetLabel("500 commands, 100 settings");
}
BENCHMARK(BM_ValidateManyCommands)->Unit(benchmark::kMillisecond);

// The decode and checks alone, of bytes already in memory.
void BM_ValidateManyCommandsBare(benchmark::State& state) {
  // Made before the loop, so no file is read while timing, unlike the benchmark above, which
  // passes a folder path.
  const std::string bytes = ManyCommandsManifest();
  for (auto _ : state) {
    auto decoded = manifestjson::Decode(bytes);
    if (!decoded) state.SkipWithError("decode failed");
    auto issues = manifest::ListIssues(*decoded);
    benchmark::DoNotOptimize(issues);
  }
  state.SetLabel("Decode + ListIssues");
}
BENCHMARK(BM_ValidateManyCommandsBare)->Unit(benchmark::kMillisecond);

}  // namespace
