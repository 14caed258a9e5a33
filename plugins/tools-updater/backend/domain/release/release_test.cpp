/*
 * Checks the release rules with tables of literal cases, with random versions compared by
 * python3-semver, and with JSON nested up to and past its depth limit. Manifests are parsed from
 * inline JSON in the reading tests and filled in field by field elsewhere, so a parser failure
 * does not disturb the tests of order, platform and evaluation. The semver test alone runs another
 * program: it writes pairs to a temporary tree, lets Python judge them and reads the answers back
 * in the same order.
 */
#include "tools-updater/backend/domain/release/release.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"

namespace {

namespace release = quorl::plugins::tools_updater::backend::domain::release;

// Sixty-four hexadecimal digits, the form Evaluate demands of a checksum before it offers a file.
const std::string kSum(64, 'a');

// The build is a number at the end of the text, and a tail of a hyphen and seven lower-case
// hexadecimal digits is passed over: 2385-a1b2c3d gives 2385, while six digits or capitals give 0.
// A plain 2026.11.8 has no build although it ends in a number. Twenty nines do not fit int64_t and
// give 0, not a wrapped value.
TEST(Release, ParseBuildTable) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"2385", 2385}, {"2026.11.8-nightly.2385", 2385}, {"2026.11.8-nightly.2385-a1b2c3d", 2385},
      {"2385-a1b2c3d", 2385}, {"2026.11.8", 0}, {"nightly", 0}, {"0", 0}, {" 42 ", 42}, {"-7", 7},
      {"2385-A1B2C3D", 0}, {"2385-a1b2c3", 0}, {"x2385", 0}, {"v1-99", 99}, {"99999999999999999999", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(release::ParseBuild(c.text), c.want) << c.text;
}

// A lower-case v is dropped and absent parts count as 0, so v1.2 ties with 1.2.0. A part that is
// no plain number also counts as 0: 1.2.3+5 ties with 1.2.0, and V1.2 ranks below 1.2.
TEST(Release, CompareVersionsTable) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"v1.2", "1.2.0", 0},           {"1.10", "1.9", 1},           {"1.2.3", "1.2.3-rc.1", 1},
      {"1.2.3-rc.2", "1.2.3-rc.1", 1}, {"1.2.3-rc.1", "1.2.3-rc", 1}, {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-alpha", "1.2.3-beta", -1}, {"1.2.3-Beta", "1.2.3-alpha", -1}, {"1.2.3+5", "1.2.0", 0},
      {" 2026.11.9 ", "2026.11.8", 1}, {"V1.2", "1.2", -1}, {"1.2.3-rc.10", "1.2.3-rc.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, which catches an order that holds in one
    // direction only.
    EXPECT_EQ(release::CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Release, ReadTakesKeysWithoutCaseAndBuildsAsTextOrNumber) {
  auto m = release::Read(R"({"VERSION":"2026.11.9","version":"2026.11.10","build":"2026.11.9-nightly.2400",
      "Files":[{"name":"a.deb","platform":"linux","size":12}],"other":true})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Version, "2026.11.10");
  EXPECT_EQ(m->Build, 2400);
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Size, 12);
  // A build of the wrong type does not fail the read: a fraction, null or an array gives 0. A bare
  // null document reads as a manifest with build 0.
  struct Case {
    std::string json;
    int64_t build;
  } builds[] = {{R"({"build":2400})", 2400}, {R"({"build":2400.5})", 0}, {R"({"build":null})", 0},
                {R"({"build":[1]})", 0}, {"null", 0}};
  for (const auto& c : builds) {
    auto read = release::Read(c.json);
    ASSERT_TRUE(read) << c.json;
    EXPECT_EQ(read->Build, c.build) << c.json;
  }
}

// Unlike build, a wrong type for version, files or a file's size refuses the whole manifest, as
// does text after the value.
TEST(Release, ReadRefusesWhatIsNoManifest) {
  for (const char* bad : {"", "{", R"({"version":1})", R"({"files":{}})", R"({"files":[{"size":1.5}]})", "{} x",
                          "[1]"}) {
    auto read = release::Read(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().Message().starts_with("read release manifest: ")) << read.error().Message();
  }
}

TEST(Release, IsNewerTable) {
  struct Case {
    std::string version;
    int64_t build;
    std::string manifestVersion;
    int64_t manifestBuild;
    bool want;
  } cases[] = {
      {"2026.11.8", 2385, "2026.11.9", 2385, false}, {"2026.11.8", 0, "2026.11.9", 2400, true},
      {"2026.11.8", 0, "2026.11.8", 2400, false},    {"2026.11.8", 2385, "2026.11.8", 2400, false},
      {"2026.11.8", 2385, "2026.11.7", 2400, true},  {"2026.11.8", 2385, "2026.11.9", 0, false},
  };
  for (const auto& c : cases) {
    release::Manifest m;
    m.Version = c.manifestVersion;
    m.Build = c.manifestBuild;
    EXPECT_EQ(release::IsNewer(c.version, c.build, "linux", m), c.want) << c.version << " " << c.manifestVersion;
  }
}

// Windows takes the exe even when an msi comes first, and the platform name must match in case. A
// file marked macos serves darwin. The deb wins over the tar.gz without a Kind, so its name is
// enough, and freebsd is given a file marked linux.
TEST(Release, PlatformFileTable) {
  using F = release::File;
  struct Case {
    std::vector<F> files;
    std::string platform;
    std::optional<std::string> want;
  } cases[] = {
      {{F{.Name = "a.exe", .Platform = "windows", .Kind = "msi"}, F{.Name = "b.exe", .Platform = "windows", .Kind = "exe"}},
       "windows", "b.exe"},
      {{F{.Name = "a.exe", .Platform = "Windows", .Kind = "exe"}}, "windows", std::nullopt},
      {{F{.Name = "q.zip", .Platform = "macos", .Kind = "zip"}}, "darwin", "q.zip"},
      {{F{.Name = "q.tar.gz", .Platform = "linux", .Kind = "tar.gz"}, F{.Name = "q.deb", .Platform = "linux"}},
       "linux", "q.deb"},
      {{F{.Name = "q.rpm", .Platform = "linux"}}, "freebsd", "q.rpm"},
  };
  for (const auto& c : cases) {
    auto got = release::FindPlatformFile(c.files, c.platform);
    EXPECT_EQ(got ? std::optional(got->Name) : std::nullopt, c.want) << c.platform;
  }
}

TEST(Release, EvaluateGivesTheUpdateWithSafeAddresses) {
  release::Manifest m;
  // The space and the slash must be percent-encoded in the notes address, as %20 and %2F.
  m.Version = "2026.11.9 beta/x";
  m.Build = 2400;
  m.Channel = "stable";
  m.Released = "2026-12-01";
  m.Files = {{.Name = "q.deb", .Platform = "linux", .URL = "https://dl.example/q.deb", .SHA256 = kSum},
             {.Name = "q.exe", .Platform = "windows", .Kind = "exe", .URL = "http://dl.example/q.exe", .SHA256 = kSum},
             {.Name = "q.dmg", .Platform = "darwin", .Kind = "dmg", .URL = "https://dl.example/q.dmg", .SHA256 = "x"}};

  auto [linux, newer] = release::Evaluate("2026.11.8", 2385, "linux", m);
  ASSERT_TRUE(newer);
  ASSERT_TRUE(linux.File);
  EXPECT_EQ(linux.File->Name, "q.deb");
  EXPECT_EQ(linux.DownloadURL, release::kDownloadPage);  // the page on Linux, always
  EXPECT_EQ(linux.NotesURL, std::string(release::kNotesPrefix) + "2026.11.9%20beta%2Fx");
  EXPECT_EQ(linux.ReleasedAt, "2026-12-01");

  auto [windows, wnewer] = release::Evaluate("2026.11.8", 2385, "windows", m);
  ASSERT_TRUE(windows.File);
  EXPECT_EQ(windows.File->URL, "");  // not https: dropped
  EXPECT_EQ(windows.DownloadURL, release::kDownloadPage);

  auto [mac, mnewer] = release::Evaluate("2026.11.8", 2385, "darwin", m);
  EXPECT_FALSE(mac.File);  // its checksum is no SHA-256
  EXPECT_EQ(mac.DownloadURL, release::kDownloadPage);

  // The running version equals the manifest's, so build 2400 over 2385 does not count and the
  // update comes back with no version.
  auto [none, older] = release::Evaluate("2026.11.9 beta/x", 2385, "linux", m);
  EXPECT_FALSE(older);
  EXPECT_EQ(none.Version, "");
}

// A strict x.y.z or x.y.z-pre version: small numbers so that ties come
// often, pre-release identifiers numeric or of letters and hyphens.
std::string RandomStrictVersion(std::mt19937_64& rng) {
  // Gives 0 to n - 1, so n must be above 0. The standard fixes the engine's output, so a seed
  // yields the same versions with any library; a standard distribution would not promise that.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  static const char* kWords[] = {"alpha", "beta", "rc", "Beta", "a-b", "x1", "nightly"};
  // The middle number reaches 10, so comparing it as text, with 10 before 9, would show up.
  std::string v = std::to_string(pick(2)) + "." + std::to_string(pick(11)) + "." + std::to_string(pick(2));
  if (pick(3) != 0) {
    const int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) {
      v += i == 0 ? "-" : ".";
      v += pick(2) == 0 ? std::to_string(pick(11)) : kWords[pick(7)];
    }
  }
  return v;
}

// Debian's python3-semver as the reference for the order of strict
// versions, where the release rules and semantic versioning agree.
TEST(Release, CompareVersionsAgreesWithPythonSemverOnStrictVersions) {
  if (std::system("/usr/bin/python3 -c 'import semver' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-semver is not installed (scripts/setup installs it)";
  }
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 3000; ++i) {
    std::string a = RandomStrictVersion(rng);
    std::string b = RandomStrictVersion(rng);
    // Every seventh pair is a version against itself and must compare as 0. In the next step find
    // gives npos for a version without a pre-release; as a start position that would make substr
    // throw, so it is cut to the size and leaves an empty tail.
    if (i % 7 == 0) b = a;
    // Most pairs share the core, so that their pre-releases decide.
    if (i % 7 != 0 && i % 2 == 0) b = a.substr(0, a.find('-')) + b.substr(std::min(b.find('-'), b.size()));
    pairs.emplace_back(a, b);
  }
  quorl::base::testing::TempTree tree;
  {
    // The block ends the stream's life, so the pairs are flushed to disk before Python opens the
    // file.
    std::ofstream out(tree.Path("pairs.txt"));
    for (const auto& [a, b] : pairs) out << a << ' ' << b << '\n';
  }
  // The Python text stands between the shell's single quotes, so it must hold none itself.
  const std::string command = "/usr/bin/python3 -c 'import sys, semver\n"
                              "for line in open(sys.argv[1]):\n"
                              "    a, b = line.split()\n"
                              "    print(semver.compare(a, b))' '" +
                              tree.Path("pairs.txt").string() + "' > '" + tree.Path("want.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(tree.Path("want.txt"));
  for (const auto& [a, b] : pairs) {
    int want = 2;
    ASSERT_TRUE(in >> want);
    EXPECT_EQ(release::CompareVersions(a, b), want) << a << " vs " << b;
  }
}

TEST(Release, AManifestNestedTooDeeplyIsRefused) {
  for (const auto& c : quorl::base::testing::DeepJsonCases()) {
    auto read = release::Read(R"({"version":"2026.11.10","other":)" + c.Text() + "}");
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().Message().starts_with("read release manifest: ")) << read.error().Message();
    EXPECT_NE(read.error().Message().find("nests deeper than 256 levels"), std::string::npos) << read.error().Message();
  }
  // The outer object is one level and the value inside it adds 255, which makes exactly the 256
  // allowed. The depth counts even under a key the manifest does not use.
  auto at_limit =
      release::Read(R"({"version":"2026.11.10","other":)" + quorl::base::testing::NestedJson(true, 255) + "}");
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_EQ(at_limit->Version, "2026.11.10");
}

}  // namespace
