/*
 * Pins the record's JSON form byte for byte and checks which fields Decode hands back on success
 * and on failure.
 */
#include "tools-media-importer/backend/domain/linkrecord/linkrecord.h"

#include <gtest/gtest.h>

namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord {
namespace {

TEST(Record, EncodesInKeyOrderAndLeavesOutEmptyKeys) {
  EXPECT_EQ(Encode({.Address = "https://example.com/a"}), R"({"address":"https://example.com/a"})");
  EXPECT_EQ(Encode({}), R"({"address":""})");
  const Record full{"https://example.com/<a>", "T \"q\"", "article", "page 1", "article"};
  EXPECT_EQ(Encode(full),
            R"({"address":"https://example.com/\u003ca\u003e","title":"T \"q\"","producer":"article","downloader":"page 1","kind":"article"})");
  auto back = Decode(Encode(full));
  EXPECT_TRUE(back.ok());
  EXPECT_EQ(back.Value, full);
}

TEST(Record, DecodeKeepsWhatItReadAndIgnoresUnknownKeys) {
  auto ok = Decode(R"({"kind":"captions","extra":{"x":[1]},"address":"a","title":null})");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Value, (Record{.Address = "a", .Kind = "captions"}));

  // The walk stops at the title, after the address was stored, so the address must survive beside
  // the error.
  auto bad = Decode(R"({"address":"a","title":5,"kind":"article"})");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.Value.Address, "a");
  EXPECT_TRUE(bad.Err.Message().starts_with("read title: ")) << bad.Err.Message();

  // Covers empty input, plain text, a list in place of the object and an object cut off before its
  // value.
  for (std::string_view junk : {"", "not json", "[]", "{\"address\":"}) EXPECT_FALSE(Decode(junk).ok()) << junk;
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord
