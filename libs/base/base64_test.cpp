#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::base {
namespace {

TEST(Base64URLTest, EncodesAndDecodesTheStandardVectors) {
  // The vectors of RFC 4648 with the padding left off, and the two bytes
  // where the URL alphabet differs from the standard one.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64URL(c.bytes), c.text) << c.text;
    EXPECT_EQ(DecodeBase64URL(c.text), c.bytes) << c.text;
  }
}

TEST(Base64URLTest, EveryByteValueComesBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(DecodeBase64URL(EncodeBase64URL(part)), part) << n;
  }
}

TEST(Base64URLTest, RefusesWhatIsNotTheExactEncoding) {
  for (const char* text : {
           "Zg==",       // padding
           "Zm9v+w",     // the standard alphabet
           "Zm9v/w",
           "Z",          // a lone character holds no whole byte
           "Zm9vY",
           "Zh",         // unused bits set: "Zg" is the one encoding of "f"
           "Zm9",        // "Zm8" is the one encoding of "fo"
           "Zm 9v",      // space
           "Zm9v\n",
           "Zm9v\xc3\xa9",
       }) {
    EXPECT_EQ(DecodeBase64URL(text), std::nullopt) << text;
  }
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648's vectors, and the two bytes where the alphabets differ.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text) << c.text;
    EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(DecodeBase64(EncodeBase64(part)), part) << n;
  }
}

TEST(Base64Test, RefusesWhatIsNotTheExactPaddedEncoding) {
  for (const char* text : {
           "Zg",         // padding missing
           "Zg=",        // padding short
           "Zm8",
           "Zg===",      // padding long
           "Zm9v====",
           "====",
           "Zg==Zg==",   // padding inside
           "Z===",
           "-_8=",       // the URL-safe alphabet
           "Zh==",       // unused bits set
           "Zm9=",
           "Zm 9v",      // white space anywhere
           "Zm9v\n",
           " Zm9v",
           "Zm9v\r\n",
           "Zm9v\xc3\xa9",
           "Zm9v*A==",
       }) {
    EXPECT_EQ(DecodeBase64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quorl::base
