/*
 * Checks the reader in two ways: against small fixture trees with known answers, and against what
 * nproc, lscpu and /proc/meminfo say about the machine running the test. Cpus builds the fixture
 * files, and each case hands its temporary root and logical count to Reader, so those results do
 * not depend on the host. The comparison with the host is skipped where the tools give no output.
 */
#include "core/kernel/internal/adapter/machinespecs/machinespecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::machinespecs {
namespace {

using base::testing::File;
using base::testing::TempTree;
using base::testing::TreeEntry;

// cpuN with its core's list and, when given, its capacity.
std::vector<TreeEntry> Cpus(const std::vector<std::pair<std::string, int>>& cpus,
                            const std::string& list_file = "core_cpus_list") {
  std::vector<TreeEntry> entries;
  for (size_t i = 0; i < cpus.size(); ++i) {
    const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(i);
    entries.push_back(File(dir + "/topology/" + list_file, cpus[i].first + "\n"));
    // A capacity of 0 means no cpu_capacity file, which sends ReadCores on to the cpu_core list or
    // its last fallback.
    if (cpus[i].second > 0) entries.push_back(File(dir + "/cpu_capacity", std::to_string(cpus[i].second) + "\n"));
  }
  entries.push_back(File("sys/devices/system/cpu/online", "0-7\n"));  // not a processor folder
  entries.push_back(File("proc/meminfo",
                         "MemTotal:       16777216 kB\nMemFree:  100 kB\nMemAvailable:    8388608 kB\n"));
  return entries;
}

TEST(ReaderTest, ReadsItsFixturesNumbers) {
  struct Case {
    std::string name;
    std::vector<TreeEntry> tree;
    int logical;
    Specs specs;
  };
  // Four distinct cores: 0-1, 2-3, 4 and 5. The cpu_core list 0-3 covers the first two, hence 4
  // physical and 2 performance cores.
  auto hybrid = Cpus({{"0-1", 0}, {"0-1", 0}, {"2-3", 0}, {"2-3", 0}, {"4", 0}, {"5", 0}});
  hybrid.push_back(File("sys/devices/cpu_core/cpus", "0-3\n"));
  auto broken = Cpus({{"0-1", 0}, {"0-x", 0}});
  // Expected numbers run logical, physical, performance, total and available MiB; 16777216 kB >>
  // 10 is 16384. In the last two cases ReadCores fails, and both core counts are expected to equal
  // the logical count.
  const Case cases[] = {
      {"capacities",
       Cpus({{"0-1", 1024}, {"0-1", 1024}, {"2-3", 1024}, {"2-3", 1024}, {"4-5", 512}, {"4-5", 512}, {"6-7", 512},
             {"6-7", 512}}),
       8,
       {8, 4, 2, 16384, 8192}},
      {"hybrid", hybrid, 6, {6, 4, 2, 16384, 8192}},
      {"older kernel", Cpus({{"0,2", 0}, {"1,3", 0}, {"0,2", 0}, {"1,3", 0}}, "thread_siblings_list"), 4,
       {4, 2, 2, 16384, 8192}},
      {"a list that does not parse", broken, 2, {2, 2, 2, 16384, 8192}},
      {"nothing", {}, 3, {3, 3, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    TempTree root(c.tree);
    EXPECT_EQ(Reader({root.Path().string(), c.logical}).ReadSpecs(), c.specs) << c.name;
  }
}

TEST(ReaderTest, ParsesProcessorLists) {
  EXPECT_EQ(*ParseCPUList("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  // In turn: nothing, no number, a reversed range, an empty part, no number before the dash, none
  // after it.
  for (const char* bad : {"", "a", "3-1", "1,,2", "-1", "1-"}) EXPECT_FALSE(ParseCPUList(bad)) << bad;
}

// Gives an empty string when the pipe cannot be opened or the command prints nothing; the exit
// status is not looked at.
std::string Output(const char* command) {
  std::string out;
  FILE* pipe = ::popen(command, "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(ReaderTest, ThisMachineAgreesWithItsTools) {
  const std::string nproc = Output("nproc 2>/dev/null");
  const std::string lscpu = Output("lscpu -p=CPU,CORE 2>/dev/null");
  if (nproc.empty() || lscpu.empty()) GTEST_SKIP() << "nproc or lscpu is not installed";
  std::set<std::string> cores;
  std::istringstream lines(lscpu);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Keeps what follows the first comma, the core: "5,2" adds "2", so threads of one core
    // collapse.
    cores.insert(line.substr(line.find(',') + 1));
  }
  int64_t total_kib = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    if (key == "MemTotal:") {
      meminfo >> total_kib;
      break;
    }
  }
  const Specs specs = Reader().ReadSpecs();
  EXPECT_EQ(specs.LogicalCPUs, std::stoi(nproc));
  // lscpu may list more cores than this process may use, so the expectation is capped: 8 cores
  // with nproc at 2 gives 2.
  EXPECT_EQ(specs.PhysicalCPUs, std::min<int>(static_cast<int>(cores.size()), std::stoi(nproc)));
  EXPECT_EQ(specs.TotalRAMMB, total_kib >> 10);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::machinespecs
