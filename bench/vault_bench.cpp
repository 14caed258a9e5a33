// Walking a vault: WalkFiles over a generated vault of 10,000 files (made
// with a fixed seed: nested folders, notes and other files, a few hidden
// ones), against `find` over the same tree in the same run as the floor.
// Reading its notes one by one with every check a read makes, against
// open, read and close of the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>

#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

namespace {

namespace fs = std::filesystem;
namespace vaultreader = quorl::core::kernel::internal::adapter::filesystem::vaultreader;

constexpr int kFiles = 10'000;

class GeneratedVault {
 public:
  GeneratedVault() : root_(fs::temp_directory_path() / ("quorl-vault-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<fs::path> folders = {root_};
    for (int i = 0; i < 400; ++i) {
      const fs::path& parent = folders[std::uniform_int_distribution<size_t>(0, folders.size() - 1)(rng)];
      const bool hidden = percent(rng) < 3;
      fs::path folder = parent / ((hidden ? ".f" : "f") + std::to_string(i));
      if (std::distance(root_.begin(), root_.end()) + 4 < std::distance(folder.begin(), folder.end())) continue;
      fs::create_directories(folder);
      folders.push_back(folder);
    }
    for (int i = 0; i < kFiles; ++i) {
      const fs::path& folder = folders[std::uniform_int_distribution<size_t>(0, folders.size() - 1)(rng)];
      const int kind = percent(rng);
      const std::string name = (kind < 2 ? ".n" : "n") + std::to_string(i) + (kind < 80 ? ".md" : ".pdf");
      std::ofstream(folder / name) << "# Note " << i << "\n";
      if (kind < 80) notes_.push_back(fs::relative(folder / name, root_).string());
    }
  }
  ~GeneratedVault() { fs::remove_all(root_); }

  const fs::path& root() const { return root_; }
  // The notes' paths below the root, in the order they were made.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  fs::path root_;
  std::vector<std::string> notes_;
};

const GeneratedVault& Vault() {
  static const GeneratedVault vault;
  return vault;
}

void BM_WalkFiles(benchmark::State& state) {
  auto reader = vaultreader::Open(Vault().root().string(), {});
  if (!reader) {
    state.SkipWithError(reader.error().Message().c_str());
    return;
  }
  const auto ctx = quorl::base::Context::Background();
  int64_t seen = 0;
  for (auto _ : state) {
    seen = 0;
    auto walked = (*reader)->WalkFiles(ctx, [&](const auto&) -> quorl::base::Result<void> {
      ++seen;
      return quorl::base::Ok();
    });
    if (!walked) state.SkipWithError(walked.error().Message().c_str());
  }
  state.counters["files"] = static_cast<double>(seen);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the system's own walker listing every file of the same tree.
void BM_FindFloor(benchmark::State& state) {
  const std::string command = "find '" + Vault().root().string() + "' -type f > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadNotes(benchmark::State& state) {
  auto reader = vaultreader::Open(Vault().root().string(), {});
  if (!reader) {
    state.SkipWithError(reader.error().Message().c_str());
    return;
  }
  const auto ctx = quorl::base::Context::Background();
  for (auto _ : state) {
    for (const std::string& note : Vault().notes()) {
      auto read = (*reader)->Read(ctx, note);
      if (!read) {
        state.SkipWithError(read.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(read->size());
    }
  }
  state.counters["notes/s"] = benchmark::Counter(static_cast<double>(Vault().notes().size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadNotes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: each note opened by its whole path, read and closed.
void BM_ReadNotesFloor(benchmark::State& state) {
  const std::string root = Vault().root().string() + "/";
  char buffer[4096];
  for (auto _ : state) {
    for (const std::string& note : Vault().notes()) {
      const int fd = ::open((root + note).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        state.SkipWithError("open failed");
        return;
      }
      benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
      ::close(fd);
    }
  }
  state.counters["notes/s"] = benchmark::Counter(static_cast<double>(Vault().notes().size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadNotesFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
