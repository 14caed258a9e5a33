/*
 * Runs Parse over a table of accepted and refused texts and compares the whole message of each
 * refusal, so a change of wording fails here too.
 */
#include "agents-tools-vault/backend/fingerprint/fingerprint.h"

#include <string>

#include <gtest/gtest.h>

namespace quorl::plugins::agents_tools_vault::backend::fingerprint {
namespace {

TEST(Fingerprint, ParseTable) {
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  // Lengths 63 and 65 stand on either side of the required 64. The cases ending in A, g and a line
  // break are 64 long with one bad character, so only the character test can refuse them; %q shows
  // the line break escaped.
  const Case cases[] = {
      {good, ""},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", ""},
      {"", "fingerprint is required"},
      {std::string(63, 'a'), "invalid fingerprint format: \"" + std::string(63, 'a') + "\""},
      {std::string(65, 'a'), "invalid fingerprint format: \"" + std::string(65, 'a') + "\""},
      {std::string(63, 'a') + "A", "invalid fingerprint format: \"" + std::string(63, 'a') + "A\""},
      {std::string(63, 'a') + "g", "invalid fingerprint format: \"" + std::string(63, 'a') + "g\""},
      {"abc", "invalid fingerprint format: \"abc\""},
      {std::string(63, 'a') + "\n", "invalid fingerprint format: \"" + std::string(63, 'a') + "\\n\""},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->Hash, c.text);
      // Path and size keep their defaults, since a fingerprint carries nothing but the hash.
      EXPECT_TRUE(parsed->Path.empty());
      EXPECT_EQ(parsed->Size, 0);
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::fingerprint
