/*
 * Builds a picture of the machine from text files below a root folder, so a test can point it at a
 * made-up tree. ReadSpecs joins three sources: ReadMemory for RAM, ReadCores for core counts, and
 * either the logical count from the options or AllowedProcessors. Files pass through ReadText, and
 * numbers in processor names, lists and capacities through ParseInt, which refuses rather than
 * guesses. ReadCores gives up on the first malformed file, while ReadSpecs drops that error and
 * leaves the core fields to Normalize.
 */
#include "core/kernel/internal/adapter/machinespecs/machinespecs.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::machinespecs {
namespace {

namespace fs = std::filesystem;

// Nullopt means the file could not be opened; an empty file gives an empty string, so callers can
// tell absent from blank.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The whole text must be digits: from_chars skips no leading blanks, and the end check refuses
// leftovers such as "3x". Negative values are refused too.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int AllowedProcessors() {
  // The static initializer runs once, even with concurrent first callers, so a later affinity
  // change is not seen. A failed query counts as one processor.
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
  }();
  return count;
}

base::Result<std::vector<int>> ParseCPUList(std::string_view text) {
  text = Trim(text);
  std::vector<int> cpus;
  if (text.empty()) return base::Fail(base::NewError("an empty processor list"));
  size_t start = 0;
  // With <= a trailing comma still yields one last, empty part, which fails: "1," has size 2 and
  // start becomes 2. After a proper last part start is size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = text.substr(start, comma - start);
    const size_t dash = part.find('-');
    // Without a dash substr(0, npos) is the whole part, so "8" becomes the range 8 to 8.
    auto first = ParseInt(part.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : ParseInt(part.substr(dash + 1));
    // The first two tests guard the dereferences after them. The width limit keeps a short text
    // from asking for a huge vector.
    if (!first || !last || *last < *first || *last - *first > 65536) {
      return base::Fail(base::Errorf("%q is not a processor list", text));
    }
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    start = comma + 1;
  }
  return cpus;
}

base::Result<Cores> ReadCores(const std::string& root) {
  const fs::path base = fs::path(root) / "sys/devices/system/cpu";
  std::error_code ec;
  // Sibling processors name the same list, so the set keeps one entry per core: "0-1" read from
  // cpu0 and cpu1 counts once.
  std::set<std::vector<int>> cores;
  std::map<std::vector<int>, int64_t> capacity;  // each core's largest capacity, when known
  bool all_capacities = true;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    // Skips neighbours such as cpufreq, where "freq" is not a number.
    if (!name.starts_with("cpu") || !ParseInt(std::string_view(name).substr(3))) continue;
    auto list = ReadText(entry.path() / "topology/core_cpus_list");
    if (!list) list = ReadText(entry.path() / "topology/thread_siblings_list");
    if (!list) continue;  // an offline processor has no topology
    auto cpus = ParseCPUList(*list);
    if (!cpus) return base::Fail(base::Errorf("read %s: %w", entry.path().string(), cpus.error()));
    cores.insert(*cpus);
    if (auto text = ReadText(entry.path() / "cpu_capacity")) {
      auto value = ParseInt(Trim(*text));
      if (!value) return base::Fail(base::Errorf("read %s/cpu_capacity: %q is no number", entry.path().string(), *text));
      // A core seen for the first time starts at 0, so max takes its first value.
      capacity[*cpus] = std::max<int64_t>(capacity[*cpus], *value);
    } else {
      // One processor without a capacity rules out the comparison for the whole machine.
      all_capacities = false;
    }
  }
  if (ec) return base::Fail(base::Errorf("read %s: %s", base.string(), ec.message()));
  Cores out;
  out.Physical = static_cast<int>(cores.size());
  if (all_capacities && !capacity.empty()) {
    int64_t highest = 0;
    for (const auto& [core, value] : capacity) highest = std::max(highest, value);
    // Only cores equal to the highest count: 1024, 1024, 512, 512 gives 2.
    for (const auto& [core, value] : capacity) out.Performance += value == highest ? 1 : 0;
    return out;
  }
  if (auto hybrid = ReadText(fs::path(root) / "sys/devices/cpu_core/cpus")) {
    auto fast = ParseCPUList(*hybrid);
    if (!fast) return base::Fail(base::Errorf("read /sys/devices/cpu_core/cpus: %w", fast.error()));
    const std::set<int> set(fast->begin(), fast->end());
    for (const auto& core : cores) {
      // A core counts only if all its processors are in the fast list.
      out.Performance += std::all_of(core.begin(), core.end(), [&](int cpu) { return set.contains(cpu); }) ? 1 : 0;
    }
    return out;
  }
  out.Performance = out.Physical;
  return out;
}

std::pair<int64_t, int64_t> ReadMemory(const std::string& root) {
  auto text = ReadText(fs::path(root) / "proc/meminfo");
  if (!text) return {0, 0};
  int64_t total = 0;
  int64_t available = 0;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    int64_t kib = 0;
    // Skips lines without a number in second place; the unit after it is not read.
    if (!(words >> key >> kib) || kib < 0) continue;
    if (key == "MemTotal:") total = kib >> 10;
    if (key == "MemAvailable:") available = kib >> 10;
  }
  return {total, available};
}

Specs Reader::ReadSpecs() const {
  Specs specs;
  std::tie(specs.TotalRAMMB, specs.AvailableRAMMB) = ReadMemory(o_.root);
  if (auto cores = ReadCores(o_.root); cores && cores->Physical > 0) {
    specs.PhysicalCPUs = cores->Physical;
    specs.PerformanceCPUs = cores->Performance;
  }
  specs.LogicalCPUs = o_.logical > 0 ? o_.logical : AllowedProcessors();
  return domain::machine::Normalize(specs);
}

}  // namespace quorl::core::kernel::internal::adapter::machinespecs
