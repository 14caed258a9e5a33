/*
 * Pins down how log levels resolve and compare, how an entry is normalized, how properties are
 * redacted and cut around the 4096-byte limit, and which quoted texts Unquote accepts.
 */
#include "core/kernel/domain/logs/entry.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::logs {
namespace {

TEST(LevelTest, ParseResolveAndAllow) {
  EXPECT_EQ(ParseLevel("  WARN "), Level::kWarning);
  EXPECT_EQ(ParseLevel("warning"), Level::kWarning);
  EXPECT_EQ(ParseLevel("Debug"), Level::kDebug);
  EXPECT_EQ(ParseLevel("verbose"), std::nullopt);
  EXPECT_EQ(ResolveLevel(static_cast<Level>(9)), Level::kInfo);
  EXPECT_EQ(LevelName(static_cast<Level>(0)), "info");
  EXPECT_TRUE(Allows(Level::kWarning, Level::kError));
  EXPECT_TRUE(Allows(Level::kWarning, Level::kWarning));
  EXPECT_FALSE(Allows(Level::kWarning, Level::kInfo));
  // A minimum of 0 resolves to info (2), so info passes and debug (1) does not.
  EXPECT_TRUE(Allows(static_cast<Level>(0), Level::kInfo));
  EXPECT_FALSE(Allows(static_cast<Level>(0), Level::kDebug));
}

TEST(NormalizeTest, TrimsDefaultsAndRefusesAnEmptyMessage) {
  auto got = Normalize({.Level = static_cast<Level>(9), .Source = "  ", .Message = "  ok \n"});
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Message, "ok");
  EXPECT_EQ(got->Source, "core");
  EXPECT_EQ(got->Level, Level::kInfo);
  auto refused = Normalize({.Message = "   "});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrNoLogMessage());
  EXPECT_EQ(refused.error().Message(), "the log entry has no message");
}

TEST(SanitizePropertiesTest, RedactsCutsAndDrops) {
  const std::string a4096(4096, 'a');
  const std::string a5000(5000, 'a');
  const std::string letters(5000, 'x');
  // A quoted text whose first 4096 bytes end inside an escape: the opening
  // quote, 4094 letters, then a backslash at byte 4095.
  const std::string cut_escape = "\"" + std::string(4094, 'y') + "\\n" + std::string(100, 'y') + "\"";
  // A quoted text with an escape within the first 4096 bytes.
  const std::string early_escape = "\"\\t" + std::string(5000, 'z') + "\"";
  struct Case {
    std::string key;
    std::string value;
    std::optional<std::string> want;  // none: dropped
    std::string want_key;
  };
  // "kept" is 4098 bytes raw but 4096 once trimmed, so it stays whole. "quoted" keeps 4095 letters
  // because the opening quote uses one of the 4096 bytes, and "early" keeps 4093 after the quote
  // and the two-byte escape. In "escape" the split backslash is taken as plain text and therefore
  // comes out doubled.
  const Case cases[] = {
      {" Api_Key ", "sk-123", "\"[REDACTED]\"", "Api_Key"},
      {"tokens", "3", "\"[REDACTED]\"", "tokens"},
      {"x-api-key", "v", "\"[REDACTED]\"", "x-api-key"},
      {"AccessToken", "v", "\"[REDACTED]\"", "AccessToken"},
      {"Authorization", "Bearer v", "\"[REDACTED]\"", "Authorization"},
      {"   ", "v", std::nullopt, ""},
      {"blank", "   ", "\"\"", "blank"},
      {"kept", " " + a4096 + " ", a4096, "kept"},
      {"raw", a5000, "\"" + a4096 + "... [truncated]\"", "raw"},
      {"quoted", "\"" + letters + "\"", "\"" + std::string(4095, 'x') + "... [truncated]\"", "quoted"},
      {"escape", cut_escape, "\"" + std::string(4094, 'y') + "\\\\... [truncated]\"", "escape"},
      {"early", early_escape, "\"\\t" + std::string(4093, 'z') + "... [truncated]\"", "early"},
  };
  for (const Case& c : cases) {
    const auto got = SanitizeProperties({{c.key, c.value}});
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.key;
      continue;
    }
    // Must hold before begin() is dereferenced below.
    ASSERT_EQ(got.size(), 1u) << c.key;
    EXPECT_EQ(got.begin()->first, c.want_key);
    EXPECT_EQ(got.begin()->second, *c.want) << c.key;
  }
  EXPECT_TRUE(SanitizeProperties({}).empty());
}

TEST(UnquoteTest, EscapesAndFaults) {
  // \x41 and \101 both name byte 65, hence the two letters "A" in the result.
  EXPECT_EQ(Unquote(R"("a\tb\x41\101\u00e9\U0001F600\"")"), "a\tbAA\u00e9\U0001F600\"");
  // A raw invalid byte is replaced, unlike one written as an escape.
  EXPECT_EQ(Unquote("\"\xff\""), "\uFFFD");
  // In order: no closing quote, no opening quote, text after the closing quote, an unknown escape,
  // a surrogate, an octal value above 255 and a raw line break.
  for (const char* bad : {"\"abc", "abc\"", "\"a\"b", "\"\\q\"", "\"\\ud800\"", "\"\\400\"", "\"a\nb\""}) {
    EXPECT_EQ(Unquote(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::logs
