// The published schemas judged by two outside validators, and the checker's
// accept/reject compared with python3-jsonschema on a generated corpus.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::sdk::tools {
namespace {

// The same full path that HavePythonJsonschema probes, so that the probe and the later runs use
// one interpreter whatever PATH says.
constexpr char kPython[] = "/usr/bin/python3";

// Single quotes make the shell take the string literally, spaces and dollar signs included. The
// string itself must hold no single quote, as nothing here escapes one.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The result is already quoted for the shell, so callers append it to a command as it is.
std::string Oracle() { return Quoted(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/jsonschema_oracle.py"); }

// The import runs in a separate interpreter, whose exit status is 0 only when the module and this
// validator class load. A missing interpreter gives a non-zero status too, so both cases lead to a
// skip.
bool HavePythonJsonschema() {
  return std::system("/usr/bin/python3 -c 'from jsonschema import Draft202012Validator' 2>/dev/null") == 0;
}

// A file that cannot be opened reads as an empty string; the failure message that quotes it is
// then just shorter.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every schema every sample tool publishes, one file each.
std::vector<std::string> WriteSchemas(base::testing::TempTree& tree) {
  auto listing = testing::SampleRegistry()->ListTools(base::Context::Background());
  std::vector<std::string> files;
  for (const auto& tool : listing->Tools) {
    for (const auto& [kind, schema] : {std::pair{"input", tool.InputSchema}, std::pair{"output", tool.OutputSchema}}) {
      // A tool may leave a schema empty; no file is written for it, since an empty file is not
      // JSON and would fail the validators.
      if (schema.empty()) continue;
      // The kind is part of the name, so a tool's input and output schemas do not overwrite each
      // other.
      auto path = tree.Path(base::Sprintf("%s.%s.json", tool.Name, kind));
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before a validator opens it.
      std::ofstream(path) << schema;
      files.push_back(path.string());
    }
  }
  return files;
}

TEST(ValidatorsTest, PythonJsonschemaAcceptsEveryPublishedSchema) {
  if (!HavePythonJsonschema()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/setup installs it)";
  base::testing::TempTree tree;
  std::string command = std::string(kPython) + " " + Oracle() + " schemas";
  for (const auto& file : WriteSchemas(tree)) command += " " + Quoted(file);
  // Both output streams go to a file because std::system returns only a status; the file's text
  // becomes the failure message.
  command += " > " + Quoted(tree.Path("out.txt").string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(tree.Path("out.txt"));
}

TEST(ValidatorsTest, AjvStrictAcceptsEveryPublishedSchema) {
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/ajv-node/node_modules";
  // Node is started only when the ajv folder exists; either one missing skips the test rather than
  // failing it.
  if (!std::filesystem::exists(modules + "/ajv") || std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ajv or node is missing (scripts/setup fetches ajv)";
  }
  base::testing::TempTree tree;
  std::string command = "node " + Quoted(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/ajv_check.cjs") +
                        " " + Quoted(modules);
  for (const auto& file : WriteSchemas(tree)) command += " " + Quoted(file);
  command += " > " + Quoted(tree.Path("out.txt").string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(tree.Path("out.txt"));
}

// Argument sets: a valid base with one property replaced by each of many
// values, unknown and missing names, nested elements. Each set is named
// "field=value" for the table of known disagreements.
struct Sample {
  // Also the key into KnownDisagreements, so it must be spelled the same in both places, as in
  // "wait=1e400".
  std::string name;
  // Must hold no line feed, because the corpus file carries one sample per line.
  std::string json;
};

std::vector<Sample> Corpus() {
  // Only the members, without the outer braces, so that another property can be joined on with a
  // comma.
  const std::string base = R"("links":[{"from":"a","fingerprint":"f","address":"b","role":"r"}])";
  const std::vector<std::string> fields = {"range", "labels", "i8", "i16", "i32", "u8", "u16",
                                           "u32",   "u64",    "wait", "dry_run", "extra", "links"};
  // Many values sit on either side of a width's limit, such as 127 and 128 or 65535 and 65536.
  // Others spell a whole number unusually: 30e-1 is 3, and 1e1 is 10.
  const std::vector<std::string> values = {
      "null", "0", "-0", "1", "1e1", "3.0", "30e-1", "2.5", "-1", "127", "128", "-129", "255", "256",
      "65535", "65536", "4294967295", "4294967296", "4294967295.0000000001", "9223372036854775808",
      std::string(40, '9'), "1e999", "1e1000", "1e400", "-1e400", R"("s")", "true", "[]", "[1,2]", "[1,2,3]",
      "[1,2.5]", R"(["a",1])", "{}", R"({"a":"b"})", R"({"a":1})",
      R"([{"from":"a"}])", R"([{"from":"a","fingerprint":"f","address":"b","role":"r","x":1}])",
      R"([{"from":"a","fingerprint":"f","address":"b","role":null}])", "[null]"};
  std::vector<Sample> corpus = {{"empty", "{}"},
                                {"base", "{" + base + "}"},
                                {"unknown", R"({"unknown":1,)" + base + "}"},
                                {"case", R"({"Links":[],)" + base + "}"}};
  for (const auto& field : fields) {
    for (const auto& value : values) {
      // The base already holds links, so a value for links replaces the base; joined on, it would
      // make a duplicate name. For u8 and 256 the result is the base followed by "u8":256 within
      // one pair of braces.
      std::string json = field == "links" ? R"({"links":)" + value + "}"
                                          : "{" + base + R"(,")" + field + R"(":)" + value + "}";
      corpus.push_back({field + "=" + value, std::move(json)});
    }
  }
  return corpus;
}

// Where the checker's own rules differ from plain JSON Schema, by design.
std::map<std::string, std::string> KnownDisagreements() {
  std::map<std::string, std::string> known;
  // A null sent for an optional property counts as not sent, whatever its type.
  for (const char* field : {"range", "labels", "i8", "i16", "i32", "u8", "u16", "u32", "u64"}) {
    // Fields left out of this list, such as wait and dry_run, must get the same verdict on null
    // from both checkers.
    known[std::string(field) + "=null"] = "a null optional is removed before checking";
  }
  // Whether a number is an integer is decided on its exact literal, not on
  // the double it rounds to.
  known["u32=4294967295.0000000001"] = "the literal is not a whole number";
  // Doubles just below 2^32 lie about 0.0000005 apart, so the fraction 0.0000000001 is lost and
  // the double reads exactly 4294967295.
  known["u64=4294967295.0000000001"] = "the literal is not a whole number";
  // Decoding into the record refuses numbers its field cannot hold.
  known["u64=" + std::string(40, '9')] = "beyond 64 bits when decoded into the record";
  // The largest double is about 1.8e308, so each of these exponents is past it.
  for (const char* value : {"1e999", "1e1000", "1e400", "-1e400"}) {
    known[std::string("wait=") + value] = "beyond a double's range when decoded into the record";
  }
  return known;
}

TEST(ValidatorsTest, CheckerAgreesWithPythonJsonschemaWhereTheRulesDoNotDiffer) {
  if (!HavePythonJsonschema()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/setup installs it)";
  auto schema = CreateSchema<testing::LinkArgs>();
  ASSERT_TRUE(schema);
  base::testing::TempTree tree;
  // Both sides judge by this one schema: the oracle reads it as written here, ReadArguments uses
  // the object it came from.
  std::ofstream(tree.Path("schema.json")) << WriteSchema(*schema);
  const std::vector<Sample> corpus = Corpus();
  {
    // The inner block closes the stream, and so flushes it, before the oracle reads the file.
    std::ofstream out(tree.Path("corpus.txt"));
    for (const auto& sample : corpus) out << sample.json << '\n';
  }
  // Only standard output is redirected, so that want.txt holds verdicts and no error text.
  std::string command = std::string(kPython) + " " + Oracle() + " instances " + Quoted(tree.Path("schema.json").string()) +
                        " " + Quoted(tree.Path("corpus.txt").string()) + " > " + Quoted(tree.Path("want.txt").string());
  // Without a successful run there are no verdicts to compare, so the test stops here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream want(tree.Path("want.txt"));
  std::map<std::string, std::string> seen;
  for (const auto& sample : corpus) {
    std::string theirs;
    // Verdicts are paired with samples by position alone, so a missing line ends the test instead
    // of passing as a refusal.
    ASSERT_TRUE(std::getline(want, theirs)) << sample.json;
    auto ours = ReadArguments<testing::LinkArgs>(*schema, sample.json);
    // The line "1" means accepted, and other text counts as refused. Samples on which both sides
    // agree are dropped, leaving only the differences in seen.
    if (static_cast<bool>(ours) == (theirs == "1")) continue;
    seen[sample.name] = ours ? "ours accepts" : "ours refuses: " + ours.error().Message();
  }
  const auto known = KnownDisagreements();
  // The comparison runs both ways: a new difference must be explained in the table, and an entry
  // whose difference has gone must be removed from it.
  for (const auto& [name, what] : seen) EXPECT_TRUE(known.contains(name)) << "unexplained: " << name << ": " << what;
  for (const auto& [name, why] : known) EXPECT_TRUE(seen.contains(name)) << "no longer differs: " << name << " (" << why << ")";
}

}  // namespace
}  // namespace quorl::plugin::sdk::tools
