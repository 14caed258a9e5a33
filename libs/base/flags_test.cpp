/*
 * Runs whole command lines through a FlagSet and compares the resulting options, leftovers and
 * error texts. Flags() supplies the same declared set to most tests, so a table row needs only its
 * arguments and what should come of them. Separate tests cover help, starting values and the usage
 * text, where the set-up or the check differs.
 */
#include "base/flags.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::base {
namespace {

// Covers each kind of field a flag can set: text, number and switch. The defaults are also what a
// row expects when its flags leave a field alone.
struct Options {
  std::string index;
  double scale = 0;
  bool safe = false;
  bool version = false;
};

FlagSet<Options> Flags() {
  FlagSet<Options> flags("prog", "[flags]");
  flags.Text("index", &Options::index, "path to the index")
      .Number("scale", &Options::scale, "a scale")
      .Switch("safe", &Options::safe, "safe mode")
      .Switch("version", &Options::version, "print the version");
  return flags;
}

// Unnamed fields keep defaults equal to those of Options, so a row states only what its arguments
// change. Designated initialisers must follow the declaration order here.
struct Case {
  const char* name;
  std::vector<std::string> args;
  FlagMode mode = FlagMode::kStopAtFirstNonFlag;
  std::string index;
  double scale = 0;
  bool safe = false;
  bool version = false;
  std::vector<std::string> rest;
};

TEST(FlagsTest, ParsesTheTable) {
  // Some rows pin down order and consumption. "-safe -safe=false" makes two assignments and the
  // later one leaves false. "-safe false" sets the switch and leaves "false" over, while "-index
  // -safe" uses "-safe" up as the value. In the interspersed row "a" and "b" are collected along
  // the way, and "-c" follows them because "--" ended the flags.
  const std::vector<Case> cases = {
      {.name = "nothing", .args = {}},
      {.name = "one dash, next argument", .args = {"-index", "a.db"}, .index = "a.db"},
      {.name = "two dashes, equals", .args = {"--index=a=b.db"}, .index = "a=b.db"},
      {.name = "empty value after equals", .args = {"-index=", "x"}, .rest = {"x"}},
      {.name = "a value that looks like a flag is still the value", .args = {"-index", "-safe"}, .index = "-safe"},
      {.name = "number", .args = {"--scale", "1.25"}, .scale = 1.25},
      {.name = "negative number as next argument", .args = {"-scale", "-2"}, .scale = -2},
      {.name = "switch alone", .args = {"-safe"}, .safe = true},
      {.name = "switch =false", .args = {"-safe", "-safe=false"}, .safe = false},
      {.name = "switch =true, two dashes", .args = {"--version=true", "-index", "x"}, .index = "x", .version = true},
      {.name = "switch does not take the next argument", .args = {"-safe", "false"}, .safe = true, .rest = {"false"}},
      {.name = "last one wins", .args = {"-index", "a", "-index=b"}, .index = "b"},
      {.name = "stops at the first non-flag", .args = {"-safe", "plugin", "-index", "x"}, .safe = true,
       .rest = {"plugin", "-index", "x"}},
      {.name = "a lone dash is not a flag", .args = {"-", "-safe"}, .rest = {"-", "-safe"}},
      {.name = "double dash ends flags", .args = {"-safe", "--", "-index", "x"}, .safe = true,
       .rest = {"-index", "x"}},
      {.name = "interspersed", .args = {"a", "-index", "x", "b", "-safe", "--", "-c"},
       .mode = FlagMode::kInterspersed, .index = "x", .safe = true, .rest = {"a", "b", "-c"}},
  };
  // One set serves all rows: Parse is const and starts each time from fresh options, so no row
  // sees values from the one before.
  const FlagSet<Options> flags = Flags();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = flags.Parse(c.args, c.mode);
    // ASSERT and not EXPECT, because the lines below dereference the result; a failure here ends
    // the test and skips the remaining rows.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(parsed->options.index, c.index);
    // Exact comparison is fine, as 1.25 and -2 have exact binary forms.
    EXPECT_EQ(parsed->options.scale, c.scale);
    EXPECT_EQ(parsed->options.safe, c.safe);
    EXPECT_EQ(parsed->options.version, c.version);
    EXPECT_EQ(parsed->rest, c.rest);
  }
}

TEST(FlagsTest, RejectsMalformedCommandLines) {
  // Messages show the flag with a single dash even when it was typed with two, and leave out an
  // inline value: "--nosuch=1" is reported as -nosuch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"--nosuch=1"}, "flag provided but not defined: -nosuch"},
      {{"-scale", "abc"}, "invalid value \"abc\" for flag -scale: not a number"},
      {{"-scale=1.5x"}, "invalid value \"1.5x\" for flag -scale: not a number"},
      {{"-scale", "nan"}, "invalid value \"nan\" for flag -scale: not a number"},
      {{"-scale="}, "invalid value \"\" for flag -scale: not a number"},
      {{"-index"}, "flag needs an argument: -index"},
      {{"-safe=yes"}, "invalid value \"yes\" for switch -safe: want true or false"},
      {{"---index"}, "bad flag syntax: ---index"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  const FlagSet<Options> flags = Flags();
  for (const auto& [args, message] : cases) {
    // Every row has at least one argument, which front() requires.
    SCOPED_TRACE(args.front());
    auto parsed = flags.Parse(args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message(), message);
    // Ordinary mistakes must not pass for a help request, or a caller would print the usage and
    // report success.
    EXPECT_FALSE(Is(parsed.error(), ErrHelp()));
  }
}

TEST(FlagsTest, HelpIsItsOwnErrorUnlessDeclared) {
  const FlagSet<Options> flags = Flags();
  for (const char* help : {"-h", "--h", "-help", "--help"}) {
    // The scan ends at the help flag, so the undeclared "-nosuch" behind it is never reported; if
    // it were, the error would not be ErrHelp().
    auto parsed = flags.Parse(std::vector<std::string>{"-safe", help, "-nosuch"});
    ASSERT_FALSE(parsed.has_value()) << help;
    EXPECT_TRUE(Is(parsed.error(), ErrHelp())) << help;
  }
  // After the first non-flag "-h" is left over, like any other argument.
  auto late = flags.Parse(std::vector<std::string>{"x", "-h"});
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->rest, (std::vector<std::string>{"x", "-h"}));

  // With "help" declared, the lookup finds a spec and the built-in meaning is never reached, so
  // parsing succeeds and sets the field.
  struct WithHelp {
    bool help = false;
  };
  FlagSet<WithHelp> own("prog", "");
  own.Switch("help", &WithHelp::help, "a declared help");
  auto declared = own.Parse(std::vector<std::string>{"-help"});
  ASSERT_TRUE(declared.has_value());
  EXPECT_TRUE(declared->options.help);
}

TEST(FlagsTest, StartValuesStayUnlessSet) {
  Options start;
  start.index = "default.db";
  start.scale = 1;
  // Only safe is assigned, so index and scale must come through from start unchanged.
  auto parsed = Flags().Parse(std::vector<std::string>{"-safe"}, FlagMode::kStopAtFirstNonFlag, start);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->options.index, "default.db");
  EXPECT_EQ(parsed->options.scale, 1);
}

TEST(FlagsTest, UsageListsEveryFlagWithKindAndHelp) {
  // Flags appear in the order they were declared, each with its kind on the first line and its
  // help indented on the second.
  EXPECT_EQ(Flags().Usage(),
            "Usage: prog [flags]\n"
            "  -index text\n      path to the index\n"
            "  -scale number\n      a scale\n"
            "  -safe switch\n      safe mode\n"
            "  -version switch\n      print the version\n");
}

}  // namespace
}  // namespace quorl::base
