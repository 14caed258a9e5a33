/*
 * Pins the catalog's observable behaviour: list order, rendered signatures, the bytes behind the
 * revision, the digest over them, and how plugin functions are converted and merged in. Built-in
 * entries come from a GetBuiltinCatalog list and are picked by name through Named. Plugin entries
 * start as a manifest section from Section, go through ConvertManifestFunctions and, in the merge
 * test, on to MergeCatalog. The digest test takes its expected value from a Python script, so it
 * needs python3 on the path and the source tree at QUORL_SOURCE_DIR.
 */
#include "core/kernel/domain/searchquery/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorl::core::kernel::domain::searchquery {
namespace {

using ::testing::ElementsAre;

// The reference points into the caller's list, which must outlive its use. A missing name records
// a failure and yields an empty static Function, so the test can run on to its own expectations.
const Function& Named(const std::vector<Function>& fs, std::string_view name) {
  for (const Function& f : fs) {
    if (f.Name == name) return f;
  }
  ADD_FAILURE() << "no function " << name;
  static const Function none;
  return none;
}

TEST(Catalog, BuiltinOrderAndForms) {
  const auto fs = GetBuiltinCatalog();
  std::vector<std::string> names;
  for (const Function& f : fs) names.push_back(f.Name);
  EXPECT_THAT(names, ElementsAre("words", "meaning", "kind", "path", "rerank", "top", "sortBy", "title", "noteType",
                                 "modified", "size", "date", "property", "hasProperty", "hasHeading", "hasLinkTo",
                                 "hasLinkFrom", "hasReferenceTo", "hasReferenceFrom", "hasJumpTo", "hasJumpFrom",
                                 "isParentOf", "isChildOf", "isAncestorOf", "isDescendantOf", "hasAttachment",
                                 "isAttachedTo"));
  // rerank does take arguments, but Args stays empty: its five argument lists, spelled out in the
  // signature test, are not read from there.
  EXPECT_TRUE(Named(fs, "rerank").Args.empty());
  EXPECT_EQ(Named(fs, "hasAttachment").Description,
            "notes with an attachment link to the file path or address. The target is a note name, a vault path or "
            "note://<id>; a name several notes answer to is an error that lists them. The second argument requires "
            "the link's type.");
  // A fresh list each time: changing one leaves the next untouched.
  auto changed = GetBuiltinCatalog();
  changed[0].Name = "x";
  EXPECT_EQ(GetBuiltinCatalog()[0].Name, "words");
}

TEST(Catalog, FormatSignatures) {
  const auto fs = GetBuiltinCatalog();
  // Only the name and the result type are set. It must render as a call with empty parentheses, so
  // an empty Args alone does not make a function a variable.
  Function no_args;
  no_args.Name = "name";
  no_args.Result = ValueType::kBool;
  struct Row {
    // A reference, not a copy, so fs and no_args have to stay alive for as long as the rows are
    // used.
    const Function& function;
    std::vector<std::string> want;
  } rows[] = {
      {Named(fs, "rerank"),
       {"SearchResults.rerank() -> SearchResults", "SearchResults.rerank(string) -> SearchResults",
        "SearchResults.rerank(string, int) -> SearchResults", "SearchResults.rerank(string, string) -> SearchResults",
        "SearchResults.rerank(string, string, int) -> SearchResults"}},
      {Named(fs, "sortBy"),
       {"SearchResults.sortBy(string) -> SearchResults", "SearchResults.sortBy(string, string) -> SearchResults"}},
      {Named(fs, "top"), {"SearchResults.top(int) -> SearchResults"}},
      {Named(fs, "kind"), {"kind: string"}},
      {Named(fs, "size"), {"size: int"}},
      {Named(fs, "modified"), {"modified: timestamp"}},
      {Named(fs, "property"), {"property(string) -> dyn"}},
      {Named(fs, "hasLinkTo"), {"hasLinkTo(string) -> bool", "hasLinkTo(string, string) -> bool"}},
      {no_args, {"name() -> bool"}},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatSignatures(row.function), row.want) << row.function.Name;
}

TEST(Catalog, DisplayNames) {
  EXPECT_EQ(DisplayName(ValueType::kStringList), "list(string)");
  EXPECT_EQ(DisplayName(ValueType::kDyn), "dyn");
  // Numbers that match no enumerator, above and below the range, must still give a printable text.
  EXPECT_EQ(DisplayName(static_cast<ValueType>(7)), "unknown");
  EXPECT_EQ(DisplayName(static_cast<ValueType>(-1)), "unknown");
}

TEST(Catalog, RevisionBytesOfSize) {
  // The NUL bytes keep neighbouring fields apart, so moving a letter from one field to the next
  // changes the bytes. They are appended as single chars because a NUL inside a plain string
  // literal would end the text at that point.
  const std::string want = std::string("size") + '\0' + "true" + '\0' + "false" + '\0' + "1" + '\0' + "size: int" +
                           '\0' + "the size of the file" + '\0' + "the size of the file in bytes" + '\0' +
                           "size > 1000000" + '\0' + '\0' + '\x02';
  // The temporary list lives until the end of the full expression, long enough for the reference
  // that Named returns into it.
  EXPECT_EQ(RevisionBytes(Named(GetBuiltinCatalog(), "size")), want);
}

// Returns what the script prints to standard output, without the trailing line ends that would
// spoil an exact comparison. If the pipe cannot be opened the result is empty, which the caller's
// length check turns into a failure.
std::string RunOracle() {
  const std::string command =
      std::string("python3 ") + QUORL_SOURCE_DIR + "/libs/core/kernel/domain/searchquery/catalog_revision_oracle.py";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Catalog, RevisionMatchesAnIndependentDigest) {
  const std::string oracle = RunOracle();
  // SHA-256 has 32 bytes, so 64 hex digits. Stopping here matters: with an empty oracle the two
  // EXPECT_NE checks below would pass without proving anything.
  ASSERT_EQ(oracle.size(), 64u) << oracle;
  const auto builtin = GetBuiltinCatalog();
  EXPECT_EQ(GetCatalogRevision(builtin), oracle);

  // Any change of text or order changes it.
  auto swapped = builtin;
  std::swap(swapped[0], swapped[1]);
  EXPECT_NE(GetCatalogRevision(swapped), oracle);
  auto edited = builtin;
  // One trailing space in the last entry is enough, which also shows that the digest reaches the
  // end of the list and does not trim the text.
  edited.back().Example += " ";
  EXPECT_NE(GetCatalogRevision(edited), oracle);
}

plugin::catalog::SearchFunctions Section(std::vector<plugin::catalog::SearchFunction> fs) {
  return plugin::catalog::SearchFunctions{1, std::move(fs)};
}

TEST(Catalog, ConvertManifestFunctions) {
  // Each entry reads name, argument name and type pairs, level, description, example. The second
  // one has no arguments, to cover the empty lists.
  const auto section = Section({
      {"inDeck", {{"deck", "string"}, {"due", "int"}, {"new", "bool"}, {"weight", "float"}}, "document",
       "cards of a deck", "inDeck(\"x\", 1, true, 0.5)"},
      {"starred", {}, "document", "starred notes", "starred()"},
  });
  const auto fs = ConvertManifestFunctions("cards", section);
  // An assertion rather than an expectation, because the lines below index both elements.
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].Name, "inDeck");
  EXPECT_EQ(fs[0].PluginID, "cards");
  // The manifest's one text lands in Description, and Summary stays empty.
  EXPECT_EQ(fs[0].Summary, "");
  EXPECT_EQ(fs[0].Description, "cards of a deck");
  EXPECT_EQ(fs[0].Example, "inDeck(\"x\", 1, true, 0.5)");
  EXPECT_EQ(fs[0].Result, ValueType::kBool);
  EXPECT_EQ(fs[0].Level, Level::kDocument);
  // A float argument (which validation refuses) types as string.
  EXPECT_THAT(fs[0].Args, ElementsAre(ValueType::kString, ValueType::kInt, ValueType::kBool, ValueType::kString));
  EXPECT_THAT(fs[0].ArgNames, ElementsAre("deck", "due", "new", "weight"));
  EXPECT_TRUE(fs[1].Args.empty());
  EXPECT_TRUE(fs[1].ArgNames.empty());
  EXPECT_THAT(FormatSignatures(fs[1]), ElementsAre("starred() -> bool"));
}

TEST(Catalog, MergeKeepsBuiltinAndFirstPlugin) {
  const auto builtin = GetBuiltinCatalog();
  // "words" collides with a built-in function, and "due" appears in both plugins. Of the four
  // plugin entries only the first "due" and "late" may survive.
  auto first = ConvertManifestFunctions("a", Section({{"words", {}, "document", "", ""}, {"due", {}, "document", "", ""}}));
  auto second = ConvertManifestFunctions("b", Section({{"due", {}, "document", "", ""}, {"late", {}, "document", "", ""}}));
  std::vector<Function> plugins = first;
  plugins.insert(plugins.end(), second.begin(), second.end());
  const auto builtin_before = builtin;
  const auto plugins_before = plugins;

  const auto merged = MergeCatalog(builtin, plugins);
  ASSERT_EQ(merged.size(), builtin.size() + 2);
  EXPECT_EQ(Named(merged, "words").PluginID, "");
  // The 27 built-in functions fill indexes 0 to 26, so the surviving plugin functions start at 27,
  // in their given order.
  EXPECT_EQ(merged[27].Name, "due");
  EXPECT_EQ(merged[27].PluginID, "a");
  EXPECT_EQ(merged[28].Name, "late");
  EXPECT_EQ(builtin, builtin_before);
  EXPECT_EQ(plugins, plugins_before);
}

TEST(Catalog, FindLinkFunctionAndFindFunction) {
  auto link = FindLinkFunction("isDescendantOf");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Direction, LinkDirection::kDown);
  EXPECT_TRUE(link->IsTransitive);
  EXPECT_EQ(link->Role.str(), "");
  EXPECT_EQ(FindLinkFunction("hasAttachment")->Role.str(), "attachment");
  // Names match by exact case. "words" below is in the catalog but is no link function, so it is
  // not found either.
  EXPECT_FALSE(FindLinkFunction("IsDescendantOf").has_value());
  EXPECT_FALSE(FindLinkFunction("words").has_value());

  Catalog catalog{GetBuiltinCatalog()};
  EXPECT_EQ(catalog.FindFunction("top")->Name, "top");
  EXPECT_FALSE(catalog.FindFunction("Top").has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
