/*
 * Checks model profiles from the shipped document to the records an engine runs with: lookup, user
 * entries layered over the built-ins, validation, and the handling hash and identity check derived
 * from them. Tests on the built-ins load a set of their own through Shipped(), while the
 * validation cases start from Bare() and break one field at a time. Many expectations compare
 * whole messages, so rewording an error means changing it here too.
 */
#include "profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"

namespace quorl::plugins::engines_embeddings::backend::domain::model {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kBge = "Xenova/bge-m3";

// ASSERT returns without a value and cannot be used in a function that gives one back, so a failed
// load is recorded and the test goes on with an empty set.
Profiles Shipped() {
  auto s = Profiles::Shipped();
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : Profiles();
}

// Collects what WithUserProfiles reports; paths[i] and errors[i] belong to the same report. The
// callback from fn() holds a pointer to this object, which therefore has to stay in place while
// the callback may run.
struct Reported {
  std::vector<std::string> paths;
  std::vector<std::string> errors;
  Report fn() {
    return [this](const std::string& p, const base::Error& e) {
      paths.push_back(p);
      errors.push_back(e.Message());
    };
  }
};

TEST(ProfilesTest, ThreeBuiltInsWithTheirPins) {
  Profiles s = Shipped();
  EXPECT_THAT(s.Order(), ElementsAre("Xenova/multilingual-e5-small", "onnx-community/harrier-oss-v1-270m-ONNX", kBge));
  auto curated = s.GetCurated();
  ASSERT_EQ(curated.size(), 3u);
  EXPECT_EQ(curated[0].revision, "761b726dd34fb83930e26aab4e9ac3899aa1fa78");
  EXPECT_EQ(curated[0].sha256.at("onnx/model_quantized.onnx"),
            "f80102d3f2a1229f387d3c81909990d8945513e347b0eab049f7de3c6f98c193");
  EXPECT_EQ(curated[1].sha256.size(), 3u);
  EXPECT_EQ(curated[1].query_prefix,
            "Instruct: Given a web search query, retrieve relevant passages that answer the query\nQuery: ");
  EXPECT_EQ(curated[2].floor_hint, 0.3);
  // Aliases and letter case select; copies are the caller's own.
  auto bge = s.GetLocal("  BGE-M3-INT8 ");
  ASSERT_TRUE(bge);
  EXPECT_EQ(bge->id, kBge);
  bge->sha256.clear();
  EXPECT_EQ(s.GetLocal(kBge)->sha256.size(), 2u);
}

TEST(ProfilesTest, AnUnknownNameSaysWhereToAddIt) {
  Profiles s = Shipped();
  auto r = s.GetLocal("nope/model");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNoProfile()));
  EXPECT_EQ(r.error().Message(),
            "no profile for the model \"nope/model\": add a profile for it as a .json file in the profiles folder of "
            "the plugin data directory, or choose one of Xenova/multilingual-e5-small, "
            "onnx-community/harrier-oss-v1-270m-ONNX, Xenova/bge-m3");
  auto user = s.WithUserProfiles("/data/profiles", {}, nullptr);
  EXPECT_THAT(user.GetLocal("x").error().Message(), HasSubstr("a .json file in /data/profiles, or"));
}

TEST(ProfilesTest, UserEntriesLayerOverTheBuiltIns) {
  Profiles s = Shipped();
  Reported rep;
  // Entries apply in the order given, each on top of the result so far. The first two files reach
  // the same built-in, one by its id in capitals and one by an alias, so both changes have to
  // show. c.json adds me/new in full; d.json can then be partial because the model already exists.
  auto layered = s.WithUserProfiles(
      "/u",
      {{"/u/a.json", R"({"id":"XENOVA/BGE-M3","floorHint":0.5})"},
       {"/u/b.json", R"([{"id":"bge-m3-int8","title":"Renamed"},
                         {"id":"Xenova/multilingual-e5-small","onnxFile":"onnx/model.onnx"},
                         {"id":"onnx-community/harrier-oss-v1-270m-ONNX","onnxFile":"onnx/model_fp16.onnx","revision":"abc"}])"},
       {"/u/c.json", R"({"id":"me/new","dims":8,"maxTokens":64,"pooling":"mean","onnxFile":"m.onnx","tokenizer":"bpe","aliases":["mine"]})"},
       {"/u/d.json", R"({"id":"me/new","title":"Later"})"}},
      rep.fn());
  EXPECT_TRUE(rep.paths.empty()) << (rep.errors.empty() ? "" : rep.errors[0]);

  Profile want = *s.GetLocal(kBge);
  want.floor_hint = 0.5;
  want.title = "Renamed";
  EXPECT_EQ(*layered.GetLocal(kBge), want);  // only what the entries set changed

  // Pins and revision belong to one particular graph, so an entry that picks another onnxFile
  // loses both, as e5 does. Harrier's entry names its own revision: abc stays and only the pins
  // go.
  auto e5 = *layered.GetLocal("xenova/multilingual-e5-small");
  EXPECT_TRUE(e5.sha256.empty());
  EXPECT_EQ(e5.revision, "");
  auto harrier = *layered.GetLocal("onnx-community/harrier-oss-v1-270m-ONNX");
  EXPECT_TRUE(harrier.sha256.empty());
  EXPECT_EQ(harrier.revision, "abc");

  auto mine = layered.GetLocal("MINE");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->title, "Later");
  EXPECT_EQ(mine->dims, 8);
  EXPECT_THAT(layered.Order(), ElementsAre("Xenova/multilingual-e5-small", "onnx-community/harrier-oss-v1-270m-ONNX",
                                           kBge, "me/new"));
  // The receiver is unchanged.
  EXPECT_EQ(s.GetLocal(kBge)->floor_hint, 0.3);
}

TEST(ProfilesTest, ABadFileIsReportedAndSkippedWhole) {
  Profiles s = Shipped();
  Reported rep;
  // Each file has one flaw: a missing tokenizer, floorhint in the wrong case, and a floor of 1
  // where the range stops short of 1. The first entry of a.json is complete, yet me/ok must not
  // appear, because a file is taken whole or not at all.
  auto layered = s.WithUserProfiles(
      "/u",
      {{"/u/a.json", R"([{"id":"me/ok","dims":8,"maxTokens":64,"pooling":"mean","onnxFile":"m.onnx","tokenizer":"bpe"},
                         {"id":"me/notok","dims":8,"maxTokens":64,"pooling":"mean","onnxFile":"m.onnx"}])"},
       {"/u/b.json", R"({"id":"Xenova/bge-m3","floorhint":0.5})"},
       {"/u/c.json", R"({"id":"Xenova/bge-m3","floorHint":1})"}},
      rep.fn());
  EXPECT_THAT(rep.paths, ElementsAre("/u/a.json", "/u/b.json", "/u/c.json"));
  EXPECT_THAT(rep.errors, ElementsAre("me/notok: a profile that adds a model needs tokenizer, unigram or bpe",
                                      "json: unknown field \"floorhint\"",
                                      "Xenova/bge-m3: floorHint 1 is outside [0, 1)"));
  EXPECT_FALSE(layered.GetLocal("me/ok"));
  EXPECT_EQ(layered.GetLocal(kBge)->floor_hint, 0.3);
}

// The least a valid profile holds.
Profile Bare() {
  Profile p;
  p.id = "a/b";
  p.dims = 4;
  p.max_tokens = 8;
  p.pooling = "mean";
  p.onnx_file = "m.onnx";
  p.tokenizer = "unigram";
  return p;
}

TEST(ProfileTest, ValidateMessages) {
  const Profile ok = Bare();
  // The unchanged profile has to pass first; otherwise a case below could fail for something other
  // than its own change.
  ASSERT_TRUE(ok.Validate());
  struct Case {
    std::function<void(Profile&)> change;
    const char* error;
  };
  // An id of blanks counts as missing, and pooling is matched by exact case. The floor's range
  // includes 0 and excludes 1, so 1 is a case here and 0 is accepted after the loop.
  for (const auto& [change, error] : std::vector<Case>{
           {[](Profile& p) { p.id = "  "; }, "a profile needs an id"},
           {[](Profile& p) { p.dims = 0; }, "a/b: dims must be positive"},
           {[](Profile& p) { p.max_tokens = -1; }, "a/b: maxTokens must be positive"},
           {[](Profile& p) { p.pooling = "Mean"; }, "a/b: pooling \"Mean\" is none of mean, cls, last, output"},
           {[](Profile& p) { p.floor_hint = -0.25; }, "a/b: floorHint -0.25 is outside [0, 1)"},
           {[](Profile& p) { p.floor_hint = 1; }, "a/b: floorHint 1 is outside [0, 1)"},
           {[](Profile& p) { p.extra_inputs = {"position_ids", "token_type_ids"}; },
            "a/b: extraInputs \"token_type_ids\" is not supported, only position_ids"},
           {[](Profile& p) { p.onnx_file = ""; }, "a/b: a local model needs onnxFile"},
           {[](Profile& p) { p.tokenizer = "wordpiece"; }, "a/b: tokenizer \"wordpiece\" is none of unigram, bpe"}}) {
    Profile p = ok;
    change(p);
    auto r = p.Validate();
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().Message(), error);
  }
  Profile zero = ok;
  zero.floor_hint = 0;
  EXPECT_TRUE(zero.Validate());
}

TEST(ProfileTest, ReadProfilesIsStrict) {
  // A single object reads as a list of one, with blanks around it allowed. The entry has no dims
  // or tokenizer: reading does not ask for completeness, since an entry may change just a few
  // fields.
  auto one = ReadProfiles(R"(  {"id":"a/b","normalize":false,"extraInputs":["position_ids"]}  )");
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].normalize, false);
  for (const char* bad : {R"({"id":"a/b","dims":"4"})", R"({"id":"a/b","dims":4.5})", R"({"id":"a/b","extra":1})",
                          R"([{"id":"a/b"},])", R"({"id":"a/b"} x)"}) {
    EXPECT_FALSE(ReadProfiles(bad)) << bad;
  }
}

TEST(ConfigTest, RecordsDerivedFromAProfile) {
  Profiles s = Shipped();
  auto harrier = NewConfig(*s.GetLocal("onnx-community/harrier-oss-v1-270m-ONNX"));
  EXPECT_EQ(harrier.info.max_tokens, 512);
  EXPECT_EQ(harrier.info.from, "plugin:qx.quorl.engines.embeddings");
  EXPECT_EQ(harrier.info.handling.file, "model_quantized.onnx");
  EXPECT_EQ(harrier.info.handling.tokenizer, "");
  EXPECT_EQ(harrier.local.batch_texts, 8);
  EXPECT_TRUE(harrier.local.should_download);
  EXPECT_EQ(harrier.local.sums.size(), 3u);

  const Profile bare = Bare();
  auto c = NewConfig(bare);
  EXPECT_TRUE(c.info.handling.normalize);
  // The profile says unigram and the record unigram-1, the form the engine compares with the
  // version of the loaded tokenizer when it opens a model.
  EXPECT_EQ(c.info.handling.tokenizer, "unigram-1");
  EXPECT_EQ(c.info.max_tokens, 8);
}

TEST(HandlingTest, HashCoversWhatChangesVectors) {
  Handling mock{.query_prefix = "query: ", .document_prefix = "passage: ", .normalize = true};
  // printf 'query: \000passage: \000\000512\000true' | sha256sum (written with
  // \000: printf and C++ alike read "\0512" as the octal escape \051 and a 2).
  EXPECT_EQ(mock.Hash(512), "0417d403");
  // The zeros are appended as single characters because a literal turned into a string stops at
  // its first zero. They separate the fields, so two in a row enclose an empty one. The hash is
  // the first 8 hex digits of the digest.
  const std::string bytes = std::string("query: ") + '\0' + "passage: " + '\0' + '\0' + "512" + '\0' + "true";
  EXPECT_EQ(mock.Hash(512), base::Sha256Hex(bytes).substr(0, 8));
  Handling extra = mock;
  extra.extra_inputs = {"position_ids"};
  EXPECT_EQ(extra.Hash(512), mock.Hash(512));
  Handling tok = mock;
  tok.tokenizer = "unigram-1";
  EXPECT_NE(tok.Hash(512), mock.Hash(512));
  EXPECT_NE(mock.Hash(256), mock.Hash(512));
  EXPECT_TRUE(Handling{}.IsZero());
  EXPECT_FALSE(mock.IsZero());

  // Without prefixes the hash is empty; with them a connection hashes like a Handling of the same
  // prefixes at its token limit.
  ConnectionProfile none{.max_tokens = 512};
  EXPECT_EQ(none.HandlingHash(), "");
  ConnectionProfile conn{.query_prefix = "query: ", .document_prefix = "passage: ", .max_tokens = 512};
  Handling prefixes{.query_prefix = "query: ", .document_prefix = "passage: "};
  EXPECT_EQ(conn.HandlingHash(), prefixes.Hash(512));
}

TEST(IdentityTest, CheckIdentityMessages) {
  // Empty pooling passes. The first two messages start with the name passed in, local, but the
  // pooling message names the model, m.
  ModelInfo ok{.name = "m", .dimensions = 4, .max_tokens = 8, .pooling = ""};
  EXPECT_TRUE(CheckIdentity("local", ok));
  ModelInfo d = ok;
  d.dimensions = 0;
  EXPECT_EQ(CheckIdentity("local", d).error().Message(), "local: dimensions must be positive");
  ModelInfo t = ok;
  t.max_tokens = 0;
  EXPECT_EQ(CheckIdentity("local", t).error().Message(), "local: max tokens must be positive");
  ModelInfo p = ok;
  p.pooling = "max";
  EXPECT_EQ(CheckIdentity("local", p).error().Message(),
            "m is pooled \"max\", expected \"mean\", \"cls\", \"last\" or \"output\"");
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
