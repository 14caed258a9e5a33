/*
 * Exercises dependency handling from manifest checks to source choice, identity, required
 * dependencies and model files. The check table builds manifests through one helper and gathers
 * messages through another, then compares whole lists, so wording, order and number of issues all
 * count. The remaining tests call the manifest functions directly and pin the values that come
 * out, including the exact bytes of an identity.
 */
#include <gtest/gtest.h>

#include "base/hash.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using namespace std::string_literals;

// Parentheses matter: they ask for 64 copies of 'a', which satisfies the checksum pattern, whereas
// braces would make a two-character string.
const std::string kSum(64, 'a');

// Fills in id, name, version and entrypoint so that the issues compared in the table come from the
// dependencies alone.
Manifest WithDeps(std::vector<DependencyRequirement> deps) {
  Manifest m;
  m.ID = "org.example.sample";
  m.Name = "Sample";
  m.Version = "1.0.0";
  m.Backend.Entrypoint = "run";
  m.Dependencies = std::move(deps);
  return m;
}

// Checks on the way that each issue still tests true against ErrInvalidDependency through its
// wrapping, then keeps only the text for comparison.
std::vector<std::string> Texts(const Manifest& m) {
  std::vector<std::string> out;
  for (const base::Error& e : ListIssues(m)) {
    EXPECT_TRUE(base::Is(e, ErrInvalidDependency())) << e.Message();
    out.push_back(e.Message());
  }
  return out;
}

TEST(DependencyChecksTest, Table) {
  struct Case {
    std::string name;
    std::vector<DependencyRequirement> deps;
    std::vector<std::string> want;
  };
  // Listed twice in one case below to show that repeated addresses are not merged: each occurrence
  // gives its own message, followed by one for the absent checksum.
  const std::string http = "http://x.example/m";
  // Messages are expected in the order of the checks: id or kind, then source, platform sources,
  // environment and search. Where the id is empty, the text has two spaces after the colon,
  // because the empty id is still formatted in.
  const Case cases[] = {
      {"no id twice, bad environment",
       {{.Kind = "model", .Environment = {"CUDA_*", "A*B", "9X"}, .Search = {""}}, {.Kind = "model"}},
       {"invalid dependency: id cannot be empty",
        "invalid dependency:  environment \"A*B\" is not a variable name or a prefix ending in *",
        "invalid dependency:  environment \"9X\" is not a variable name or a prefix ending in *",
        "invalid dependency:  has an empty search pattern", "invalid dependency: id cannot be empty"}},
      {"repeated id with unknown kind",
       {{.ID = "a", .Kind = "runtime"}, {.ID = "a", .Kind = "tool"}, {.ID = "b", .Kind = "tool"}},
       {"invalid dependency: a is declared twice",
        "invalid dependency: b has kind \"tool\", expected one of [runtime model binary dataset]"}},
      {"search only passes, checksum only does not",
       {{.ID = "a", .Kind = "binary", .Search = {"/usr/bin/a"}}, {.ID = "b", .Kind = "binary", .ChecksumSHA256 = kSum}},
       {"invalid dependency: b has a checksum and no sourceUrl"}},
      {"source url beside platform sources",
       {{.ID = "a", .Kind = "binary", .SourceURL = "https://x/a", .Sources = {{.Platform = "windows-amd64"}}}},
       {"invalid dependency: a declares both sourceUrl and sources",
        "invalid dependency: a source platform \"windows-amd64\" is not os/arch",
        "invalid dependency: a windows-amd64 has no sourceUrl"}},
      {"urls without checksum, http addresses",
       {{.ID = "a", .Kind = "model", .SourceURLs = {http, "https://x/m", http}}},
       {"invalid dependency: a sourceUrl \"http://x.example/m\" is not an https address",
        "invalid dependency: a sourceUrl \"http://x.example/m\" is not an https address",
        "invalid dependency: a checksumSha256 is not 64 lower-case hex digits"}},
      {"platform sources",
       {{.ID = "a",
         .Kind = "binary",
         .Sources = {{.Platform = "windows/amd64", .SourceURL = "https://x/a", .ChecksumSHA256 = kSum},
                     {.Platform = "windows/amd64", .SourceURL = "x", .SourceURLs = {"y"}},
                     {.Platform = "linux/amd64", .SourceURL = "https://x/a", .ChecksumSHA256 = kSum,
                      .ArchiveMember = "bin/a", .MemberSHA256 = "AB"},
                     {.Platform = "linux/arm64", .SourceURL = "https://x/a", .ChecksumSHA256 = kSum,
                      .MemberSHA256 = kSum}}}},
       {"invalid dependency: a declares platform windows/amd64 twice",
        "invalid dependency: a windows/amd64 declares both sourceUrl and sourceUrls",
        "invalid dependency: a linux/amd64 memberSha256 is not 64 lower-case hex digits",
        "invalid dependency: a linux/arm64 has a memberSha256 and no archiveMember"}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(Texts(WithDeps(c.deps)), c.want) << c.name;
}

TEST(DependencySourceTest, GetSourceAndIdentity) {
  DependencyRequirement d{.ID = "m", .Kind = "model", .Version = "1", .SourceURL = "https://x/top"};
  d.Sources = {{.Platform = "windows/amd64", .SourceURLs = {"https://x/w1", "https://x/w2"}, .ChecksumSHA256 = "c",
                .ArchiveMember = "a", .MemberSHA256 = "s"},
               {.Platform = "linux/amd64", .SourceURL = "https://x/l"}};
  // With platform sources present, an unlisted platform gets nothing, even though a top-level
  // SourceURL is set too.
  EXPECT_FALSE(d.GetSource("darwin", "arm64"));
  auto w = d.GetSource("windows", "amd64");
  ASSERT_TRUE(w);
  // The chosen source carries the first entry of SourceURLs as its SourceURL.
  EXPECT_EQ(w->SourceURL, "https://x/w1");
  d.PluginDir = "/p";
  // The s suffix keeps the embedded zero bytes, at which a plain literal would be cut off. The
  // literal is split before the version because "\01" would be read as one octal escape instead of
  // a zero byte and the digit 1.
  EXPECT_EQ(d.GetIdentity("windows", "amd64"),
            "model\0m\0"s + "1\0https://x/w1\0https://x/w2\0c\0a\0s\0/p"s);
  // Called without a platform, the identity here holds the linux/amd64 address. The four zero
  // bytes before "/p" enclose the empty checksum, member and member checksum.
  EXPECT_EQ(d.GetIdentity(), "model\0m\0"s + "1\0https://x/l\0\0\0\0/p"s);

  DependencyRequirement none{.ID = "b", .Kind = "binary"};
  std::string id = none.GetIdentity();
  // Empty fields keep their separators: kind, id, version, address, checksum, member, member
  // checksum and plugin directory make eight fields, hence seven zero bytes.
  EXPECT_EQ(std::count(id.begin(), id.end(), '\0'), 7);

  DependencyRequirement top{.ID = "t", .SourceURLs = {"https://x/1"}, .ChecksumSHA256 = "c"};
  auto s = top.GetSource("windows", "amd64");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SourceURL, "https://x/1");
  // A top-level source serves the requested platform but stays unlabelled, so its Platform is
  // empty.
  EXPECT_EQ(s->Platform, "");
  EXPECT_EQ(s->ChecksumSHA256, "c");
}

// An option of a setting names "cuda", which makes it conditional on that option being chosen; no
// option names "py", so it is required in every case.
TEST(DependencyRequirementsTest, OptionalOnlyWhenChosen) {
  Manifest m = WithDeps({{.ID = "cuda", .Kind = "runtime", .Environment = {"CUDA_*"}},
                         {.ID = "py", .Kind = "runtime", .Environment = {"PYTHONPATH", "CUDA_*"}}});
  m.Settings = {{.Key = "device",
                 .Type = "enum",
                 .Options = {{.Value = "cpu"}, {.Value = "gpu", .Dependencies = {"cuda"}}}}};
  auto ids = [&](const SettingValues& values) {
    std::vector<std::string> out;
    for (const auto& d : GetDependencyRequirements(m, "/plug", values)) {
      EXPECT_EQ(d.PluginDir, "/plug");
      out.push_back(d.ID);
    }
    return out;
  };
  EXPECT_EQ(ids({{"device", "gpu"}}), (std::vector<std::string>{"cuda", "py"}));
  EXPECT_EQ(ids({{"device", "cpu"}}), (std::vector<std::string>{"py"}));
  // With no value given for the setting, the conditional dependency stays out, just as for "cpu".
  EXPECT_EQ(ids({}), (std::vector<std::string>{"py"}));
  // Both dependencies list "CUDA_*", yet it appears once in the result.
  EXPECT_EQ(GetDependencyEnvironment(m), (std::vector<std::string>{"PYTHONPATH", "CUDA_*"}));
}

TEST(NewModelFileTest, Table) {
  auto d = NewModelFile("https://models.example/m.gguf", "");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ID, "source-" + base::Sha256Hex("https://models.example/m.gguf"));
  // Seven characters for "source-" and 64 for the hex digest.
  EXPECT_EQ(d->ID.size(), 7u + 64u);
  EXPECT_EQ(d->Kind, "model");
  EXPECT_EQ(d->ChecksumSHA256, "");

  d = NewModelFile("https://models.example/m.gguf", kSum);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ID, kSum);
  EXPECT_EQ(d->ChecksumSHA256, kSum);

  d = NewModelFile("http://models.example/m.gguf", kSum);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(),
            "invalid dependency: model file sourceUrl \"http://models.example/m.gguf\" is not an https address");
  EXPECT_TRUE(base::Is(d.error(), ErrInvalidDependency()));

  // Two faults in one call give two messages parted by a line break, address first.
  d = NewModelFile("http://models.example/m.gguf", "XYZ");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(),
            "invalid dependency: model file sourceUrl \"http://models.example/m.gguf\" is not an https address\n"
            "invalid dependency: model file checksumSha256 is not 64 lower-case hex digits");

  // An empty checksum takes the other branch, whose message is fixed and does not quote the
  // address.
  d = NewModelFile("ftp://x/m", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "invalid dependency: model file source must use HTTPS");
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
