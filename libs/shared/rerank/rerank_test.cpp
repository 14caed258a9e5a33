/*
 * Runs the rerank encoder and decoder against readers and writers other than themselves. Request
 * bytes go through protoc and the generated classes, so a mistake shared by both directions cannot
 * hide. Result bytes are built both by the generated class and by hand, which covers two wire
 * layouts of the same scores. The failing cases pin down the error kind and the fixed start of its
 * message.
 */
#include "shared/rerank/rerank.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/error.h"
#include "base/testing/temp_tree.h"

namespace quorl::shared::rerank {
namespace {

// Field 1, wire type 2 (packed) or 5 (one float a field).
std::string Float32LE(float f) {
  // The bit pattern is taken out low byte first, whatever the host's order: 0.5f is 0x3F000000 and
  // gives 00 00 00 3F.
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

TEST(EncodeRequestTest, DecodesWithProtoc) {
  const auto bytes = EncodeRequest("what is a \"cat\"", "be brief", {"a cat is an animal", "", "dogs"});
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();

  base::testing::TempTree tree({base::testing::File("request.bin", *bytes)});
  // The redirect of stderr puts protoc's own complaint into decoded.txt, which the assertion on
  // the exit status then prints.
  const std::string command = std::string("'") + QUORL_PROTOC + "' --proto_path='" + QUORL_PROTO_PATH +
                              "' --decode=quorl.rerank.RerankRequest shared/rerank/rerank.proto < '" +
                              tree.Path("request.bin").string() + "' > '" + tree.Path("decoded.txt").string() +
                              "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << tree.Read("decoded.txt");
  // The empty document must still show up, since dropping it would shift the positions of the
  // documents after it.
  EXPECT_EQ(tree.Read("decoded.txt"),
            "query: \"what is a \\\"cat\\\"\"\n"
            "instruction: \"be brief\"\n"
            "documents: \"a cat is an animal\"\n"
            "documents: \"\"\n"
            "documents: \"dogs\"\n");
}

TEST(EncodeRequestTest, EmptyFieldsAreNotWritten) {
  // Only field 1: tag 0x0A, length 1, "q".
  EXPECT_EQ(EncodeRequest("q", "", {}).value(), std::string("\x0a\x01q", 3));
  EXPECT_EQ(EncodeRequest("", "", {}).value(), "");
  quorl::rerank::RerankRequest back;
  ASSERT_TRUE(back.ParseFromString(EncodeRequest("q", "i", {"x", "y"}).value()));
  EXPECT_EQ(back.instruction(), "i");
  ASSERT_EQ(back.documents_size(), 2);
  EXPECT_EQ(back.documents(1), "y");
}

TEST(EncodeRequestTest, InvalidUTF8Fails) {
  // One document with a byte that is not UTF-8 fails the whole request.
  const auto r = EncodeRequest("ok", "", {"bad \xff"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("the request of the reranking service cannot be written: "));
}

TEST(DecodeResultTest, PackedAndUnpackedAgree) {
  const std::vector<float> scores = {0.5f, -1.25f, 0.1f};
  quorl::rerank::RerankResult result;
  for (float s : scores) result.add_scores(s);
  const std::string packed = result.SerializeAsString();
  ASSERT_EQ(packed[0], '\x0a');  // field 1, length-delimited: packed

  std::string unpacked;
  // The tag is the field number shifted by three plus the wire type: 1 * 8 + 5 = 0x0D.
  for (float s : scores) unpacked += "\x0d" + Float32LE(s);

  // 0.1f widened is not the double 0.1, so the expected value is cast from the float.
  const std::vector<double> want = {0.5, -1.25, static_cast<double>(0.1f)};
  EXPECT_EQ(DecodeResult(packed).value(), want);
  EXPECT_EQ(DecodeResult(unpacked).value(), want);
  EXPECT_TRUE(DecodeResult("").value().empty());
}

TEST(DecodeResultTest, MalformedBytesFail) {
  // Field 1 packed, claiming 40 bytes where 4 follow.
  const std::string truncated = std::string("\x0a\x28", 2) + Float32LE(1.0f);
  // The second input holds two of a float's four bytes, and the third is a varint whose
  // continuation bits never end. Explicit lengths keep the NUL bytes in the strings.
  for (const std::string& bytes : {truncated, std::string("\x0d\x00\x00", 3), std::string("\xff\xff\xff", 3)}) {
    const auto r = DecodeResult(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), ErrNotRerankResult()));
    EXPECT_TRUE(r.error().Message().starts_with("the answer of the reranking service is not a RerankResult: "));
  }
}

}  // namespace
}  // namespace quorl::shared::rerank
