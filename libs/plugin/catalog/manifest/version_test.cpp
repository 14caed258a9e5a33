/*
 * Checks version comparison in three ways: a table of hand-picked pairs, a set of refused inputs
 * with their messages, and random pairs judged by a Python library. The random test writes its
 * pairs to a file in a temporary tree, lets one Python process print an answer per line, and then
 * walks the pairs and answers in step. Order therefore matters there: the answers carry no key and
 * are matched by position alone.
 */
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

TEST(CompareVersionsTest, Precedence) {
  struct Case {
    std::string a, b;
    int want;
  };
  // The rows with 18446744073709551615 and ...614 need exact 64-bit comparison, as a double would
  // round both to the same value. The rows that differ in build metadata alone expect 0.
  const Case cases[] = {
      {"1.0.0", "2.0.0", -1},
      {"2.0.0", "2.1.0", -1},
      {"2.1.0", "2.1.1", -1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha", 1},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
      {"1.0.0-beta", "1.0.0-alpha.beta", 1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"v1.2.3", "1.2.3+build.5", 0},
      {"1.2.3-x+a", "1.2.3-x+b", 0},
      {"10.0.0", "9.0.0", 1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
      {"1.0.0-a-b", "1.0.0-a", 1},
  };
  for (const Case& c : cases) {
    auto got = CompareVersions(c.a, c.b);
    ASSERT_TRUE(got) << c.a << " " << c.b;
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign exactly, which also pins the results to -1, 0 and
    // 1.
    auto back = CompareVersions(c.b, c.a);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersionsTest, InvalidVersions) {
  auto got = CompareVersions("1.2", "1.2.0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "plugin version is not valid semver (e.g. 1.0.0): \"1.2\"");
  EXPECT_TRUE(base::Is(got.error(), ErrVersionNotSemver()));

  got = CompareVersions("1.0.0", "01.0.0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "plugin version is not valid semver (e.g. 1.0.0): \"01.0.0\"");

  // Both bad: the first is reported.
  got = CompareVersions("x", "y");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "plugin version is not valid semver (e.g. 1.0.0): \"x\"");

  // One above the largest 64-bit value: the form is right, so the refusal comes from reading the
  // number and the message gains a further reason after the quoted version.
  got = CompareVersions("18446744073709551616.0.0", "1.0.0");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrVersionNotSemver()));
  EXPECT_TRUE(got.error().Message().starts_with(
      "plugin version is not valid semver (e.g. 1.0.0): \"18446744073709551616.0.0\": "))
      << got.error().Message();

  // Among these are a numeric pre-release with a leading zero, an empty identifier between two
  // dots, and spaces at either end, which fail because the whole text must match.
  for (const char* bad : {"", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", " 1.0.0", "V1.0.0", "1.0.0 "}) {
    EXPECT_FALSE(CompareVersions(bad, "1.0.0")) << bad;
  }
}

// Versions drawn so that cores and pre-release identifiers collide often.
std::string RandomVersion(std::mt19937_64& rng) {
  auto pick = [&](uint64_t n) { return rng() % n; };
  // Small ranges make equal numbers likely, and the third case gives the largest 64-bit value or
  // the one below it. to_string writes no leading zeros, so the result is a valid number.
  auto number = [&]() -> std::string {
    switch (pick(4)) {
      case 0: return std::to_string(pick(3));
      case 1: return std::to_string(pick(20));
      case 2: return std::to_string(18446744073709551615ull - pick(2));
      default: return std::to_string(rng());
    }
  };
  std::string v = number() + "." + number() + "." + number();
  if (pick(3) != 0) {
    // These include awkward but valid identifiers: a lone dash, a word with a dash inside, and 0a,
    // which starts with a zero yet is not a number.
    const char* words[] = {"alpha", "beta", "rc", "a-b", "x1", "-", "0a", "Z"};
    int n = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < n; i++) {
      v += i == 0 ? "-" : ".";
      v += pick(2) == 0 ? number() : std::string(words[pick(std::size(words))]);
    }
  }
  if (pick(4) == 0) v += "+build." + std::to_string(pick(9));
  return v;
}

// Debian's python3-semver as the reference for precedence.
TEST(CompareVersionsTest, AgreesWithPythonSemver) {
  const char* python = "/usr/bin/python3";
  if (std::system("/usr/bin/python3 -c 'import semver' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-semver is not installed (scripts/setup installs it)";
  }
  // The fixed seed gives the same random sequence on each run, so a failing pair can be met again.
  std::mt19937_64 rng(24);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 3000; i++) {
    std::string a = RandomVersion(rng);
    // Every fifth pair sets a version against itself without its build metadata, so the expected
    // answer 0 is well covered. Without a plus sign, find gives npos and the whole text is kept.
    std::string b = i % 5 == 0 ? a.substr(0, a.find('+')) : RandomVersion(rng);
    pairs.emplace_back(a, b);
  }
  base::testing::TempTree tree;
  {
    // The enclosing block closes the stream, so the pairs are fully written before Python opens
    // the file.
    std::ofstream out(tree.Path("pairs.txt"));
    for (const auto& [a, b] : pairs) out << a << ' ' << b << '\n';
  }
  std::string command = std::string(python) +
                        " -c 'import sys, semver\n"
                        "for line in open(sys.argv[1]):\n"
                        "    a, b = line.split()\n"
                        "    print(semver.compare(a, b))' '" +
                        tree.Path("pairs.txt").string() + "' > '" + tree.Path("want.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(tree.Path("want.txt"));
  for (const auto& [a, b] : pairs) {
    int want = 2;
    ASSERT_TRUE(in >> want);
    auto got = CompareVersions(a, b);
    ASSERT_TRUE(got) << a << " " << b;
    EXPECT_EQ(*got, want) << a << " vs " << b;
  }
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
