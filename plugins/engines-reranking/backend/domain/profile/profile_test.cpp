/*
 * Exercises profile selection, user file layering and cache keys against the built-in set. User
 * documents are passed as in-memory data to WithUserProfiles, and Reported gathers what it
 * reports, so a case can check both the resulting set and the exact error text. The cases rely on
 * the built-in set having two profiles, and several expectations repeat its titles, digests and
 * identities. A change to the built-in JSON therefore has to be carried over here.
 */
#include "engines-reranking/backend/domain/profile/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::engines_reranking::backend::domain::profile {
namespace {

struct Reported {
  std::vector<std::string> subjects, errors;
  // The callback captures this, so the Reported object must outlive each use of it and must not be
  // moved in between.
  Report fn() {
    return [this](const std::string& s, const base::Error& e) {
      subjects.push_back(s);
      errors.push_back(e.Message());
    };
  }
};

// A failed expectation here does not stop the caller, which goes on with whatever set was built
// before the error.
Profiles Shipped() {
  auto shipped = Profiles::Shipped();
  EXPECT_FALSE(shipped.Err) << shipped.Err.Message();
  return shipped.Value;
}

TEST(ProfilesTest, BuiltInSetSelectionAndTitles) {
  const Profiles set = Shipped();
  ASSERT_EQ(set.Order().size(), 2u);
  struct Case {
    std::string name, id;
  };
  // Covers the ways a name may be written: empty, blanks only, an alias in another case, an
  // identity with blanks around it and a plain alias.
  const Case cases[] = {
      {"", "onnx-community/bge-reranker-v2-m3-ONNX"},
      {"   ", "onnx-community/bge-reranker-v2-m3-ONNX"},
      {"BGE-RERANKER-V2-M3", "onnx-community/bge-reranker-v2-m3-ONNX"},
      {" onnx-community/gte-multilingual-reranker-base ", "onnx-community/gte-multilingual-reranker-base"},
      {"gte-multilingual-reranker-base", "onnx-community/gte-multilingual-reranker-base"},
  };
  for (const auto& c : cases) {
    auto p = set.GetLocal(c.name);
    ASSERT_TRUE(p) << c.name << ": " << p.error().Message();
    EXPECT_EQ(p->id, c.id) << c.name;
  }
  auto curated = set.GetCurated();
  ASSERT_EQ(curated.size(), 2u);
  EXPECT_EQ(GetOptionTitle(curated[0]), "BGE reranker v2 M3 (default, 571 MB)");
  EXPECT_EQ(GetOptionTitle(curated[1]), "GTE multilingual reranker (smaller, 341 MB)");
  EXPECT_EQ(curated[0].max_tokens, 512);
  EXPECT_EQ(curated[1].sha256.at("tokenizer.json"),
            "3ffb37461c391f096759f4a9bbbc329da0f36952f88bab061fcf84940c022e98");

  auto unknown = set.GetLocal("nobody/none");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), ErrNoProfile()));
  // The whole message is compared, including the identities it offers in set order, so adding a
  // built-in profile changes this text.
  EXPECT_EQ(unknown.error().Message(),
            "no profile for the model \"nobody/none\": add a profile for it as a .json file in the profiles folder of "
            "the plugin data directory, or choose one of onnx-community/bge-reranker-v2-m3-ONNX, "
            "onnx-community/gte-multilingual-reranker-base");
}

TEST(ProfilesTest, UserFilesAreCheckedAndSkippedWhole) {
  const Profiles shipped = Shipped();
  struct Case {
    std::string name, data, error;  // error empty: accepted
  };
  // Budgets 8 and 9 sit on either side of the limit. In "second entry bad" the first entry, me/y,
  // is valid by itself, which lets the checks below show that it is not kept when its neighbour
  // fails.
  const Case cases[] = {
      {"budget of 8", R"({"id":"me/x","maxTokens":8,"onnxFile":"m.onnx"})", "me/x: maxTokens 8 is not above 8"},
      {"budget of 9", R"({"id":"me/x","maxTokens":9,"onnxFile":"m.onnx"})", ""},
      {"no tokenizer named", R"({"id":"me/x","maxTokens":64,"onnxFile":"onnx/model.onnx"})", ""},
      {"pooling", R"({"id":"me/x","maxTokens":64,"onnxFile":"m.onnx","pooling":"mean"})",
       "json: unknown field \"pooling\""},
      {"dims", R"({"id":"me/x","maxTokens":64,"onnxFile":"m.onnx","dims":8})", "json: unknown field \"dims\""},
      {"no id", R"({"maxTokens":64,"onnxFile":"m.onnx"})", "a profile needs an id"},
      {"no graph", R"({"id":"me/x","maxTokens":64})", "me/x: a profile needs onnxFile"},
      {"wrong type", R"({"id":"me/x","maxTokens":"64","onnxFile":"m.onnx"})", "json: cannot read maxTokens into an integer"},
      {"second entry bad", R"([{"id":"me/y","maxTokens":64,"onnxFile":"m.onnx"},{"id":"me/x","tokenizer":"bpe"}])",
       "json: unknown field \"tokenizer\""},
      {"not json", "{", "?"},
  };
  for (const auto& c : cases) {
    Reported r;
    Profiles set = shipped.WithUserProfiles("/p", {{.path = "/p/a.json", .data = c.data}}, r.fn());
    if (c.error.empty()) {
      EXPECT_TRUE(r.errors.empty()) << c.name;
      EXPECT_TRUE(set.GetLocal("me/x")) << c.name;
      continue;
    }
    ASSERT_EQ(r.subjects.size(), 1u) << c.name;
    EXPECT_EQ(r.subjects[0], "/p/a.json") << c.name;
    // "?" marks a case where the parser words the error: a report must still arrive, but its text
    // is left open.
    if (c.error != "?") {
      EXPECT_EQ(r.errors[0], c.error) << c.name;
    }
    EXPECT_FALSE(set.GetLocal("me/x")) << c.name;
    EXPECT_FALSE(set.GetLocal("me/y")) << c.name << ": the file is skipped whole";
    EXPECT_EQ(set.Order().size(), 2u) << c.name;
  }
}

TEST(ProfilesTest, LayeringByIdentityOrAliasAndStalePins) {
  const Profiles shipped = Shipped();
  const Profile base = *shipped.GetLocal("gte-multilingual-reranker-base");
  struct Case {
    std::string name, data;
    std::string onnx_file, revision;
    // These defaults are what a graph change without pins leaves behind: no digests, and the
    // inherited budget of 512.
    size_t pins = 0;
    int64_t max_tokens = 512;
  };
  // The base pins two files. A budget change keeps both, a new graph without sha256 drops them,
  // and a new graph pinning onnx/m.onnx adds its digest to the inherited two, giving 3.
  const Case cases[] = {
      {"alias changes the budget", R"({"id":"gte-multilingual-reranker-base","maxTokens":256})", base.onnx_file,
       base.revision, 2, 256},
      {"new graph drops pins and revision", R"({"id":"GTE-multilingual-reranker-base","onnxFile":"onnx/model.onnx"})",
       "onnx/model.onnx", "", 0},
      {"new graph with a revision keeps it", R"({"id":"gte-multilingual-reranker-base","onnxFile":"onnx/m.onnx",
       "revision":"abc"})", "onnx/m.onnx", "abc", 0},
      {"new graph with its pins", R"({"id":"onnx-community/gte-multilingual-reranker-base","onnxFile":"onnx/m.onnx",
       "sha256":{"onnx/m.onnx":"00"}})", "onnx/m.onnx", base.revision, 3},
  };
  for (const auto& c : cases) {
    Reported r;
    Profiles set = shipped.WithUserProfiles("/p", {{.path = "/p/a.json", .data = c.data}}, r.fn());
    EXPECT_TRUE(r.errors.empty()) << c.name << ": " << (r.errors.empty() ? "" : r.errors[0]);
    auto p = set.GetLocal(base.id);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->id, base.id) << c.name;
    EXPECT_EQ(p->onnx_file, c.onnx_file) << c.name;
    EXPECT_EQ(p->revision, c.revision) << c.name;
    EXPECT_EQ(p->sha256.size(), c.pins) << c.name;
    EXPECT_EQ(p->max_tokens, c.max_tokens) << c.name;
    // Still two: the entry replaced the profile it named, even when it named it by alias.
    EXPECT_EQ(set.Order().size(), 2u) << c.name;
  }
}

TEST(ProfilesTest, KeyCoversWhatDecidesTheModel) {
  Profile p{{.id = "a/b"}, 512, "onnx/m.onnx", "r", {{"z", "1"}, {"a", "2"}}};
  // The length is given because a plain C string would end at the first NUL: 3 + 11 + 1 + 7 + 3
  // characters and 4 separators make 29. "512" is a literal of its own since \0512 would be read
  // as the octal escape \051 followed by 2. The pins come out as a before z although z was listed
  // first.
  EXPECT_EQ(GetKey(p), std::string("a/b\0onnx/m.onnx\0r\0a=2,z=1\0" "512", 29));
  const std::string key = GetKey(p);
  // Each copy differs from p in exactly one field, so a field dropped from the key makes one
  // comparison fail.
  std::vector<Profile> changed(5, p);
  changed[0].id = "a/c";
  changed[1].onnx_file = "onnx/n.onnx";
  changed[2].revision = "s";
  changed[3].sha256["a"] = "3";
  changed[4].max_tokens = 256;
  for (const auto& c : changed) EXPECT_NE(GetKey(c), key);
  Profile titled = p;
  titled.title = "other";
  titled.aliases = {"x"};
  EXPECT_EQ(GetKey(titled), key) << "titles and aliases choose no other model";
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend::domain::profile
