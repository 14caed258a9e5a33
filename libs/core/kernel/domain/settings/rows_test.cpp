/*
 * Runs rows through the strict check and the lenient filter, and discover objects through their
 * own check, comparing the complete messages. Lists stands in for the registries, RowsSetting for
 * the declaration and Row for a stored row. The strict cases expect one error for the first fault,
 * while the filter case expects the kept rows together with an issue for each dropped one. The
 * final part goes through CheckValue to show how the path is put before the inner message.
 */
#include <gtest/gtest.h>

#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::domain::settings {
namespace {

// A nullopt for configured makes the registry leave connections unanswered, which turns the id
// check off. The other two lists are always answered, by default with nothing.
Registries Lists(std::optional<std::vector<std::string>> configured, std::vector<std::string> detected = {},
                 std::vector<std::string> pending = {}) {
  return [=](std::string_view list) -> std::optional<std::vector<std::string>> {
    if (list == "connections") return configured;
    if (list == "detectedConnections") return detected;
    if (list == "pendingDetections") return pending;
    return std::nullopt;
  };
}

Declared RowsSetting(std::optional<double> max) {
  Declared s;
  s.Key = "search.reranking";
  s.Type = "connections";
  s.Max = max;
  return s;
}

Value Row(std::string id, std::map<std::string, Value> options = {}) {
  Value row = Value::object();
  row["connection"] = id;
  // Options are written after the id, so one named connection would replace it. Values may be of
  // any JSON type, which lets a case build a row with a number as its model.
  for (auto& [k, v] : options) row[k] = v;
  return row;
}

TEST(CheckRowsTest, TheStrictCheckRefusesTheFirstFault) {
  // Two configured ids, one detected id and one pending type, so each way for an id to be known
  // has a case below.
  const Registries known = Lists(std::vector<std::string>{"c0000000a", "c0000000b"}, {"org.x/t/found"}, {"org.x/p"});
  struct Case {
    Value rows;
    Registries registries;
    std::string want;
    const base::Error* kind;
  };
  // The second case writes the same members in another order and must still count as a duplicate,
  // while a different model makes a different row. The case of six rows also holds the unknown ids
  // x and y, yet the count is what gets reported. Any name below the pending org.x/p passes, but
  // org.x/t/other does not, because only org.x/t/found was detected. With a null registry, or one
  // that leaves connections unanswered, any id passes.
  const Case cases[] = {
      {Value::array({Row("c0000000a", {{"model", "m"}})}), known, "", nullptr},
      {Value::array({Row("c0000000a", {{"model", "m"}}), Value::parse(R"({"model":"m","connection":"c0000000a"})")}),
       known, "row 2: wrong type: the connection and its options are in a row before", &ErrWrongType()},
      {Value::array({Row("c0000000a", {{"model", "m"}}), Row("c0000000a", {{"model", "n"}})}), known, "", nullptr},
      {Value::array({Row("c0000000a"), Row("c0000000b"), Row("org.x/t/found"), Row("org.x/p/later"), Row("x"),
                     Row("y")}),
       known, "6 rows are out of range 0..5", &ErrOutOfRange()},
      {Value::array({Row("org.x/p/any name")}), known, "", nullptr},
      {Value::array({Row("org.x/t/other")}), known, "row 1: \"org.x/t/other\" is not one of the options the connections",
       &ErrNotAnOption()},
      {Value::array({Row("anything")}), nullptr, "", nullptr},
      {Value::array({Row("anything")}), Lists(std::nullopt), "", nullptr},
      {Value::array({Row("c0000000a", {{"model", 3}})}), known, "row 1: wrong type: model is no string",
       &ErrWrongType()},
      {Value::array({Value::parse(R"({"model":"m"})")}), known, "row 1: wrong type: connection is missing",
       &ErrWrongType()},
      {Value::array({Row("")}), known, "row 1: wrong type: connection is empty", &ErrWrongType()},
      {Value::array({Value::parse(R"({"connection":1})")}), known, "row 1: wrong type: connection is no string",
       &ErrWrongType()},
      {Value::array({"c0000000a"}), known, "row 1: wrong type: expected an object", &ErrWrongType()},
      {Value::object(), known, "wrong type: expected a list of rows", &ErrWrongType()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.dump());
    // Every case runs with a maximum of 5, so the row count matters only in the case with six.
    const base::Error err = CheckRows(c.registries, c.rows, RowsSetting(5));
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(base::Is(err, *c.kind));
  }
}

TEST(FilterRowsTest, KeepsTheGoodRowsUpToTheMostAndNamesTheOthers) {
  const Registries known = Lists(std::vector<std::string>{"c00000001", "c00000002", "c00000003", "c00000004",
                                                          "c00000005", "c00000006"});
  // Row 2 is unknown and row 4 repeats row 1, so neither takes a place. Rows 1, 3, 5, 6 and 7 fill
  // the five places, and row 8 is dropped although its connection is known.
  const std::vector<Value> rows = {Row("c00000001"), Row("gone"),      Row("c00000002"), Row("c00000001"),
                                   Row("c00000003"), Row("c00000004"), Row("c00000005"), Row("c00000006")};
  const FilteredRows got = FilterRows(known, rows, RowsSetting(5));
  const std::vector<Value> kept = {Row("c00000001"), Row("c00000002"), Row("c00000003"), Row("c00000004"),
                                   Row("c00000005")};
  EXPECT_EQ(got.Kept, kept);
  // Positions are those in the input, counted from 1 with dropped rows included, so an issue
  // points at the row as stored.
  const std::vector<RowIssue> issues = {
      {2, "\"gone\" is not one of the options the connections"},
      {4, "the connection and its options are in a row before"},
      {8, "more than 5 rows"},
  };
  EXPECT_EQ(got.Issues, issues);
}

TEST(CheckDiscoverTest, OnlyDiscoveringRowsSettingsTakeAFlag) {
  Declared discovering;
  discovering.Key = "agents";
  discovering.Type = "connections";
  discovering.Discover = true;
  // Copied so that, apart from the key, only the Discover mark differs; a refusal of plain can
  // then not come from its type.
  Declared plain = discovering;
  plain.Key = "plain";
  plain.Discover = false;
  const std::vector<Declared> declared = {discovering, plain};
  struct Case {
    Value value;
    std::string want;
  };
  // The mark is checked before the flag's type, and false needs it as much as true does. Null
  // passes, but an empty array is refused because it is no object.
  const Case cases[] = {
      {nullptr, ""},
      {Value::parse(R"({"agents":false})"), ""},
      {Value::parse(R"({"plain":false})"), "plain: no such setting that discovers connections"},
      {Value::parse(R"({"other":true})"), "other: no such setting that discovers connections"},
      {Value::parse(R"({"agents":"no"})"), "agents: wrong type: expected true or false"},
      {Value::parse("[]"), "wrong type: expected an object of true or false by the key of a setting of rows"},
  };
  for (const Case& c : cases) {
    const base::Error err = CheckDiscover(declared, c.value);
    // A passing check returns an empty error whose message is the empty text, so one comparison
    // serves both outcomes.
    EXPECT_EQ(err.Message(), c.want) << c.value.dump();
  }
  const Declarations declarations = [&](std::string_view owner) -> std::optional<std::vector<Declared>> {
    if (owner == "org.example.tool") return declared;
    return std::nullopt;
  };
  // Here discover is the setting's name in the path, and plain is a member of the value; the
  // message shows the path first and the member after it.
  const base::Error prefixed =
      CheckValue(declarations, nullptr, {"org.example.tool", "discover"}, Value::parse(R"({"plain":true})"));
  EXPECT_EQ(prefixed.Message(), "\"org.example.tool.discover\": plain: no such setting that discovers connections");
  // The kind must survive the added path, so callers can still recognise the refusal.
  EXPECT_TRUE(base::Is(prefixed, ErrNoSuchSetting()));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::settings
