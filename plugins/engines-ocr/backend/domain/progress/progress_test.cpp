/*
 * Checks the progress record as exact JSON text, as a round trip, and as segments and joined text.
 * Most tests start from the same Sample, a run stopped after two of three pages, and compare
 * against literals, so a change in key order or number format fails here. Others feed malformed or
 * deeply nested input to the parser and expect an error.
 */
#include "engines-ocr/backend/domain/progress/progress.h"

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"

namespace quorl::plugins::engines_ocr::backend::domain::progress {
namespace {

// Covers the optional parts at once: one part with a rectangle and a heading, one with neither,
// and a page without text.
Record Sample() {
  Record r{.Path = "scans/a.pdf", .InputHash = std::string(64, 'a'), .Recipe = "provisioned|layout|rec|300",
           .PageCount = 3};
  r.Pages.push_back({Part{"Title\n\n", {{0.1F, 0.2F, 0.5F, 0.25F}}, "Title"}, Part{"Body ", {}, ""}});
  r.Pages.push_back({});
  return r;
}

TEST(RecordTest, EncodesCompactlyWithShortestFloatsAndNullForEmptyPages) {
  auto text = Sample().Encode();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"path":"scans/a.pdf","inputHash":")" + std::string(64, 'a') +
                       R"(","recipe":"provisioned|layout|rec|300","pageCount":3,"pages":[[{"text":"Title\n\n",)"
                       R"("rects":[[0.1,0.2,0.5,0.25]],"section":"Title"},{"text":"Body "}],null]})");
  auto back = ParseRecord(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, Sample());
}

TEST(RecordTest, FloatsReadBackToTheSameSinglePrecisionValue) {
  for (float v : {0.1F, 1.0F / 3.0F, 0.999999F, 1e-7F, 0.0F, 1.0F, 123456.78F}) {
    const std::string s = FormatFloat(v);
    // Parses as a double and then narrows, the way the record reader does.
    EXPECT_EQ(static_cast<float>(std::stod(s)), v) << s;
    EXPECT_LE(s.size(), 13u) << s;
  }
  EXPECT_EQ(FormatFloat(0.1F), "0.1");
}

// Among the cases are two pages under a count of 1 and a rectangle of two numbers; the others are
// not JSON, not an object, or have pages that are not a list.
TEST(RecordTest, RefusesWhatIsNoRecord) {
  for (std::string_view bad : {"", "[]", "{", R"({"pages":{}})", R"({"pageCount":1,"pages":[[],[]]})",
                               R"({"pageCount":1,"pages":[[{"text":"a","rects":[[1,2]]}]]})"}) {
    EXPECT_FALSE(ParseRecord(bad)) << bad;
  }
}

TEST(RecordTest, SegmentsCarryThePageAndBoxesAndTheTextJoinsThem) {
  const Record r = Sample();
  auto first = r.GetTextSegments(0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].Selector.str(), R"({"page":1,"boxes":[[0.1,0.2,0.5,0.25]]})");
  EXPECT_EQ((*first)[0].Heading, "Title");
  EXPECT_EQ((*first)[1].Selector.str(), R"({"page":1})");
  EXPECT_EQ((*first)[1].Heading, "");
  auto empty = r.GetTextSegments(1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto text = r.GetText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Text(), "Title\n\nBody ");
  // "Title" and two line breaks make 7 characters, so the second segment starts at 7.
  EXPECT_EQ(text->Offsets(), (std::vector<int64_t>{0, 7}));
  EXPECT_EQ(text->Version().Kind.str(), "recognition");
}

TEST(RecordTest, ANumberThatIsNotFiniteFailsTheSelector) {
  Record r = Sample();
  r.Pages[0][0].Rects[0][1] = std::numeric_limits<float>::infinity();
  auto segments = r.GetTextSegments(0);
  ASSERT_FALSE(segments);
  EXPECT_TRUE(segments.error().Message().starts_with("encode page selector: ")) << segments.error().Message();
  // The whole text is built from the same segments, so one bad number fails it too.
  EXPECT_FALSE(r.GetText());
}

TEST(RecordTest, StoreNamesAreTheHashOfThePath) {
  EXPECT_EQ(GetRecordName(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.progress.json");
  EXPECT_EQ(GetVersionName("").substr(0, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Paths that differ only in case get different names.
  EXPECT_NE(GetVersionName("a.pdf"), GetVersionName("A.pdf"));
}

TEST(RecordTest, IsForComparesTheHashAndTheRecipe) {
  const Record r = Sample();
  EXPECT_TRUE(r.IsFor(std::string(64, 'a'), "provisioned|layout|rec|300"));
  EXPECT_FALSE(r.IsFor(std::string(64, 'a'), "provisioned|layout|rec|200"));
  EXPECT_FALSE(r.IsFor(std::string(64, 'b'), "provisioned|layout|rec|300"));
}

TEST(RecordTest, ARecordNestedTooDeeplyIsRefused) {
  const std::string record = Sample().Encode().value();
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = ParseRecord(base::testing::WithMember(record, c.Text()));
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find("nests deeper than 256 levels"), std::string::npos) << got.error().Message();
  }
  // The record object is itself one level, so 255 more inside it reach the limit of 256 exactly.
  auto at_limit = ParseRecord(base::testing::WithMember(record, base::testing::NestedJson(true, 255)));
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  // The added member is unknown to the reader and leaves no trace in the result.
  EXPECT_EQ(*at_limit, Sample());
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::domain::progress
