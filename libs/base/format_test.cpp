#include "base/format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl::base {
namespace {

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff" "a", R"("\xffa")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"Stra\xc3\x9f" "e \xe2\x82\xac", "\"Stra\xc3\x9f" "e \xe2\x82\xac\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(FormatTest, Verbs) {
  EXPECT_EQ(Sprintf("%s has %d notes", "vault", 3), "vault has 3 notes");
  EXPECT_EQ(Sprintf("%q is no chunk of this index", "x"), R"("x" is no chunk of this index)");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(Sprintf("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])");
  EXPECT_EQ(Sprintf("%03d|%-3s|%5.2f", 7, "x", 3.14159), "007|x  | 3.14");
  EXPECT_EQ(Sprintf("%x %x", 255, std::string("\x01\xab")), "ff 01ab");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%T", TypeName{"int"}), "int");
  EXPECT_EQ(Sprintf("%v %v", true, -5), "true -5");
  EXPECT_EQ(Sprintf("%d", uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(Sprintf("%d", int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
}

// A format known only at run time still reports a misfit in the text.
TEST(FormatTest, RuntimeFormatMarksMisfits) {
  const FormatArg text[] = {FormatArg("text")};
  EXPECT_EQ(VFormat("%d", {}), "%!d(MISSING)");
  EXPECT_EQ(VFormat("%d", text), "%!d(BADTYPE)");
  EXPECT_EQ(VFormat("", text), "%!(EXTRA)");
  EXPECT_EQ(VFormat("%", {}), "%!(NOVERB)");
}

// A format literal as a template argument, so a requires-expression can ask
// whether a call with it compiles.
template <size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// True when Sprintf(F, Args...) compiles: the format check runs as a constant
// expression, and a failed check is a substitution failure here.
template <Literal F, typename... Args>
constexpr bool kCompiles =
    requires { typename std::bool_constant<(FormatString<Args...>(F.view()), true)>; };

TEST(FormatTest, MisfitsDoNotCompile) {
  static_assert(kCompiles<"%s has %d notes", std::string, int>);
  static_assert(kCompiles<"%q %v %x %g %T %w %t %%", const char*, std::vector<std::string>, uint8_t,
                          double, TypeName, Error, bool>);
  static_assert(kCompiles<"%03d|%-3s|%5.2f|%+.3e", int, std::string_view, double, int64_t>);
  static_assert(kCompiles<"%d %d", bool, uint64_t>);
  static_assert(kCompiles<"100%%">);

  static_assert(!kCompiles<"%d", std::string>);       // verb against argument
  static_assert(!kCompiles<"%d", const char*>);
  static_assert(!kCompiles<"%w", std::string>);       // %w takes only an error
  static_assert(!kCompiles<"%q", int>);
  static_assert(!kCompiles<"%T", std::string>);       // %T takes only a TypeName
  static_assert(!kCompiles<"%g", std::string>);
  static_assert(!kCompiles<"%d">);                    // fewer arguments than verbs
  static_assert(!kCompiles<"%s", std::string, int>);  // more arguments than verbs
  static_assert(!kCompiles<"%y", int>);               // no such verb
  static_assert(!kCompiles<"50%", int>);              // ends inside a verb
  static_assert(!kCompiles<"%5.", int>);

  // Arguments that only convert to a formattable type are refused too: a
  // pointer or an enum would print as "true".
  enum Plain { kOne = 1 };
  static_assert(!kCompiles<"%v", const int*>);
  static_assert(!kCompiles<"%v", Plain>);
}

TEST(FormatTest, ShortestFloats) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.4, "0.4"},      {0, "0"},          {1, "1"},         {-2.5, "-2.5"},
      {100000, "100000"}, {1e6, "1e+06"},   {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.0 / 3, "0.3333333333333333"},
      {1e21, "1e+21"},   {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
  EXPECT_EQ(Sprintf("%g", 0.4), "0.4");
}

TEST(FormatTest, Durations) {
  using namespace std::chrono;
  EXPECT_EQ(FormatDuration(seconds(2)), "2s");
  EXPECT_EQ(FormatDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(FormatDuration(nanoseconds(0)), "0s");
  EXPECT_EQ(FormatDuration(nanoseconds(12)), "12ns");
  EXPECT_EQ(FormatDuration(nanoseconds(1500)), "1.5\xC2\xB5s");
  EXPECT_EQ(FormatDuration(seconds(90)), "1m30s");
  EXPECT_EQ(FormatDuration(hours(1)), "1h0m0s");
  EXPECT_EQ(FormatDuration(milliseconds(-1500)), "-1.5s");
}

}  // namespace
}  // namespace quorl::base
