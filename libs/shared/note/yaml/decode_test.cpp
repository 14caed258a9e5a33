/*
 * Pins how YAML text becomes values: kinds, keys, tags, aliases, large numbers and the wording of
 * errors. Tests feed a short text to Decode or DecodeMapping and compare the whole Value or the
 * message, often with its line number, so rewording an error breaks them. The tests of the alias
 * bounds also run Parse on the same text, which succeeds, to show that the refusal comes from
 * turning the text into values and not from its syntax.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

Value S(std::string s) { return Value::String(std::move(s)); }

TEST(YamlDecodeTest, FrontmatterValues) {
  auto got = DecodeMapping(
      "title: A note\n"
      "count: 3\n"
      "hex: 0x1F\n"
      "ratio: 2.5\n"
      "done: true\n"
      "nothing:\n"
      "tilde: ~\n"
      "day: 2024-01-02\n"
      "yes: no\n"
      "tags: [a, 2, 2.5, true, null, {k: v}]\n"
      "nested:\n"
      "  z: 1\n"
      "  a: 'x'\n");
  ASSERT_TRUE(got) << got.error().Message();
  Value want = Value::Map({
      {"title", S("A note")},
      {"count", Value::Int(3)},
      {"hex", Value::Int(31)},
      {"ratio", Value::Float(2.5)},
      {"done", Value::Bool(true)},
      {"nothing", Value::Null()},
      {"tilde", Value::Null()},
      {"day", S("2024-01-02")},  // timestamps stay as written
      {"yes", S("no")},
      {"tags", Value::List({S("a"), Value::Int(2), Value::Float(2.5), Value::Bool(true), Value::Null(),
                            Value::Map({{"k", S("v")}})})},
      {"nested", Value::Map({{"z", Value::Int(1)}, {"a", S("x")}})},  // written order kept
  });
  EXPECT_EQ(*got, want);
  // hex compares equal to a plain Value::Int(31), so equality does not see how the number was
  // written; the literal needs a check of its own.
  EXPECT_EQ(got->Find("hex")->literal(), "0x1F");
}

TEST(YamlDecodeTest, KeysAreTheirWrittenText) {
  auto got = DecodeMapping("1: a\ntrue: b\n~: c\n0x1F: d\n'q': e\n!!str 5: f\n");
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> keys;
  for (const auto& m : got->members()) keys.push_back(m.first);
  // Keys take on no type: true and ~ stay texts, and 0x1F is not turned into 31. Quotes and the
  // !!str tag are not part of the key, so 'q' gives q and !!str 5 gives 5.
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "true", "~", "0x1F", "q", "5"}));
}

TEST(YamlDecodeTest, RepeatedKeyIsAnError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a: 1\nb: 2\na: 3\n", "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"x:\n  k: 1\n  k: 2\n", "yaml: line 3: mapping key \"k\" already defined at line 2"},
      {"{a: 1, 'a': 2}\n", "yaml: line 1: mapping key \"a\" already defined at line 1"},
      {"a: &k key\n*k : 1\nkey: 2\n", "yaml: line 3: mapping key \"key\" already defined at line 2"},
      {"- a: 1\n  a: 1\n", "yaml: line 2: mapping key \"a\" already defined at line 1"},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // The same keys in different mappings are fine.
  EXPECT_TRUE(Decode("a: {k: 1}\nb: {k: 2}\n"));
}

TEST(YamlDecodeTest, DecodeMappingRefusesOtherTopValues) {
  struct Case {
    std::string text;
    std::string message;  // empty: an empty map
  };
  const Case cases[] = {
      {"", ""},
      {"  \n", ""},
      {"# comment only\n", ""},
      {"null\n", ""},
      {"~\n", ""},
      {"- a\n- b\n", "yaml: line 1: the text is a list, not a mapping"},
      {"just text\n", "yaml: line 1: the text is a scalar, not a mapping"},
      {"12\n", "yaml: line 1: the text is a scalar, not a mapping"},
      {"\n'null'\n", "yaml: line 2: the text is a scalar, not a mapping"},
  };
  for (const Case& c : cases) {
    auto got = DecodeMapping(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(got) << c.text << got.error().Message();
      EXPECT_EQ(*got, Value::Map()) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

TEST(YamlDecodeTest, AliasesExpandToTheirAnchoredValue) {
  auto got = Decode("base: &b {x: 1, y: [2, 3]}\ncopy: *b\nname: &n N\nagain: *n\nlist: [*n, *b]\n");
  ASSERT_TRUE(got) << got.error().Message();
  const Value base = Value::Map({{"x", Value::Int(1)}, {"y", Value::List({Value::Int(2), Value::Int(3)})}});
  EXPECT_EQ(*got->Find("copy"), base);
  EXPECT_EQ(*got->Find("again"), S("N"));
  EXPECT_EQ(*got->Find("list"), Value::List({S("N"), base}));

  // A redefined anchor: aliases take the latest one before them.
  auto redefined = Decode("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
  // Replacing the anchor must not reach back: b was read while x was 1 and keeps it.
  ASSERT_TRUE(redefined);
  EXPECT_EQ(*redefined->Find("b"), Value::Int(1));
  EXPECT_EQ(*redefined->Find("d"), Value::Int(2));

  // The anchor is already known when the alias is read, but its list is not finished, so there is
  // no value to copy yet.
  auto self = Decode("a: &x [1, *x]\n");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().Message(), "yaml: line 1: anchor \"x\" is used inside its own value");

  auto collection_key = Decode("a: &x [1]\n*x : 2\n");
  ASSERT_FALSE(collection_key);
  EXPECT_EQ(collection_key.error().Message(), "yaml: line 2: a mapping key must be a scalar, not a list");
}

TEST(YamlDecodeTest, AliasBombIsAnError) {
  // Each level holds nine of the level before: 9^9 values when expanded.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  // By the count Decoder keeps in decode.cpp, a list weighs itself plus its items: a0 is 10
  // values, a1 is 1 + 9 × 10 = 91, then come 820, 7381 and 66430 for a4. The aliases up to a4 add
  // 74718 values, so the first *a4 inside a5 passes 100000, long before the last level.
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 9; ++k) text += ", " + prev;
    text += "]\n";
  }
  EXPECT_TRUE(Parse(text));  // the tree keeps aliases as they are
  auto got = Decode(text);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("aliases expand to more than 100000 values"), std::string::npos)
      << got.error().Message();

  // Below the bound, the same shape decodes.
  EXPECT_TRUE(Decode("a: &a [x, x, x]\nb: &b [*a, *a, *a]\nc: [*b, *b, *b]\n"));
}

TEST(YamlDecodeTest, AliasesAreBoundedInBytes) {
  // One long text named by many aliases: few values, but each alias copies
  // the whole text.
  auto text_with = [](int aliases) {
    std::string text = "s: &s " + std::string(100 * 1024, 'x') + "\nl: [";
    for (int i = 0; i < aliases; ++i) text += "*s,";
    return text + "]\n";
  };
  // 20000 aliases of one text are far below the 100000 values allowed, so only the byte bound can
  // refuse this. Ten copies make 1024000 bytes and fit; the eleventh passes 1048576.
  const std::string bomb = text_with(20000);
  ASSERT_LT(bomb.size(), 200u * 1024);
  EXPECT_TRUE(Parse(bomb));
  auto got = Decode(bomb);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("aliases expand to more than 1048576 bytes"), std::string::npos)
      << got.error().Message();
  EXPECT_FALSE(DecodeMapping(bomb));

  // Keys and nested values count too.
  std::string keyed = "m: &m {" + std::string(4096, 'k') + ": v}\nl: [";
  // Each copy of m adds a 4096-byte key and a 1-byte value, so the 256th, at 1048832 bytes, is the
  // first past the bound.
  for (int i = 0; i < 300; ++i) keyed += "*m, ";
  keyed += "x]\n";
  EXPECT_FALSE(Decode(keyed));

  // A long text named as a key, over and over, is copied each time too.
  std::string keys = "k: &k " + std::string(100 * 1024, 'k') + "\nl: [";
  for (int i = 0; i < 20; ++i) keys += "{*k: 0}, ";
  keys += "x]\n";
  for (auto& reading : {Decode(keys), DecodeMapping(keys), DecodeNode(*Parse(keys))}) {
    ASSERT_FALSE(reading);
    EXPECT_NE(reading.error().Message().find("aliases expand to more than 1048576 bytes"), std::string::npos)
        << reading.error().Message();
  }

  // Within the bound the copies are made.
  auto few = Decode(text_with(9));
  ASSERT_TRUE(few) << few.error().Message();
  EXPECT_EQ(few->Find("l")->items().size(), 9u);
  EXPECT_EQ(few->Find("l")->items()[8].string_value().size(), 100u * 1024);
}

TEST(YamlDecodeTest, AliasesCannotNestPastTheBound) {
  auto nested = [](int depth, std::string inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
  };
  // Each part alone is within the bound; the alias puts one inside the other.
  std::string text = "a: &a " + nested(200, "x") + "\nb: " + nested(100, "*a") + "\n";
  ASSERT_TRUE(Parse(text));
  auto got = Decode(text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "yaml: line 2: the text nests deeper than 256 levels");
}

TEST(YamlDecodeTest, ExplicitTags) {
  struct Case {
    std::string text;
    std::optional<Value> want;  // nothing: an error
  };
  // A standard tag converts or fails: !!bool takes True but not yes, and !!int reads the quoted
  // '12' as a number. !!null drops its text, !!timestamp checks the text but keeps it as a string,
  // and an unknown tag such as !thing leaves a string.
  const Case cases[] = {
      {"!!str 12", S("12")},
      {"!!int '12'", Value::Int(12)},
      {"!!int abc", std::nullopt},
      {"!!float 1", Value::Float(1)},
      {"!!float x", std::nullopt},
      {"!!bool True", Value::Bool(true)},
      {"!!bool yes", std::nullopt},
      {"!!null whatever", Value::Null()},
      {"!!timestamp 2024-01-02", S("2024-01-02")},
      {"!!timestamp tomorrow", std::nullopt},
      {"!thing 12", S("12")},
      {"! 12", S("12")},
      {"'12'", S("12")},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, *c.want) << c.text;
  }
  EXPECT_EQ(Decode("a: !!int abc\n").error().Message(), "yaml: line 1: \"abc\" is not a valid !!int");
}

TEST(YamlDecodeTest, BigNumbersKeepKindAndText) {
  auto got = DecodeMapping("big: 18446744073709551616\nhuge: 1e400\nneg: -0x1F\n");
  ASSERT_TRUE(got) << got.error().Message();
  // 18446744073709551616 is 2^64, too large for a 64-bit integer, and 1e400 is past the range of a
  // double; the kind and the written digits must survive both.
  const Value* big = got->Find("big");
  EXPECT_TRUE(big->is_int());
  EXPECT_FALSE(big->fits_int64());
  EXPECT_EQ(big->JsonNumber(), "18446744073709551616");
  const Value* huge = got->Find("huge");
  EXPECT_TRUE(huge->is_float());
  EXPECT_EQ(huge->literal(), "1e400");
  EXPECT_EQ(huge->JsonNumber(), "1e400");
  EXPECT_EQ(*got->Find("neg"), S("-0x1F"));  // not a core integer
}

TEST(YamlDecodeTest, LongNumberLiteralsGiveTheirDigitsOrStayTexts) {
  // Decimal digits are kept as they are; octal and hexadecimal ones past the
  // bound are texts, since writing them in decimal would cost their square.
  const std::string decimal(400000, '7');
  const std::string hex = "0x" + std::string(400000, 'F');
  const std::string octal = "0o" + std::string(400000, '7');
  auto got = DecodeMapping("d: " + decimal + "\nh: " + hex + "\no: " + octal + "\nf: !!float " + decimal + "\n");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->Find("d")->is_int());
  EXPECT_EQ(got->Find("d")->JsonNumber(), decimal);
  EXPECT_EQ(*got->Find("h"), S(hex));
  EXPECT_EQ(*got->Find("o"), S(octal));
  EXPECT_TRUE(std::isinf(got->Find("f")->float_value()));
  // Untagged, the same hexadecimal digits fall back to a text; under a number tag there is no such
  // fallback, so they are an error.
  EXPECT_FALSE(Decode("!!int " + hex));
  EXPECT_FALSE(Decode("!!float " + hex));

  auto back = Decode(*Encode(*got));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *got);
}

TEST(YamlDecodeTest, DecodeText) {
  struct Case {
    std::string text;
    std::string want;
  };
  // DecodeText gives a scalar's text whatever kind it would resolve to, so 12 stays the text 12.
  // Empty input gives an empty text, while a list is refused.
  const Case cases[] = {
      {"'a''b'", "a'b"}, {"\"x\\ty\\u00e9\"", "x\ty\xC3\xA9"}, {"12", "12"}, {"plain text", "plain text"},
      {"", ""},          {"|\n  a\n", "a\n"},
  };
  for (const Case& c : cases) {
    auto got = DecodeText(c.text);
    ASSERT_TRUE(got) << c.text << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_FALSE(DecodeText("[a]"));
  EXPECT_FALSE(DecodeText("'unclosed"));
}

}  // namespace
}  // namespace quorl::shared::note::yaml
