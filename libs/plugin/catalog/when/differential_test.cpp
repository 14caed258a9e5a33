// Evaluate against an independent evaluator, @bufbuild/cel run through node:
// for fully known values both give the same outcome (true is 1; false, a value
// that is no bool, or an error is 0). The cases are the conditions written out
// below and a generated corpus over the 18 variables, each with generated
// values bound as nested maps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "plugin/catalog/when/when.h"

namespace quorl::plugin::catalog::when {
namespace {

using json = nlohmann::json;

// Draws conditions and values from one seeded generator. Each draw advances rng_, so adding,
// removing or reordering a draw changes the cases after it. Where several draws stand in one +
// expression, their order is left to the compiler, so the corpus may differ between compilers.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  // From 0 to n - 1; n must be above zero, since a remainder by zero is undefined.
  int Int(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Coin() { return Int(2) == 0; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    // The reference points into the caller's list, often a temporary, so callers copy the element
    // before their full expression ends.
    return v[static_cast<size_t>(Int(static_cast<int>(v.size())))];
  }

  // The empty text and one with more bytes than code points are in the list because size() and the
  // text functions can differ on them.
  std::string Text() { return Pick<std::string>({"", "pdf", "ocr", "done", "draft", "image/png", "text/markdown",
                                                 "linux", "windows", "dark", "Dé", "a.b"}); }
  std::string Quoted() { return json(Text()).dump(); }

  // A leaf value inside a map: text, number, bool, or a list of texts.
  json Leaf() {
    switch (Int(5)) {
      case 0: return Text();
      case 1: return Int(5) - 1;
      // Gives 0.0 to 3.0 in halves. A draw of 4 is 2.0, which stays a floating number and dumps as
      // "2.0", unlike the whole numbers of the case above.
      case 2: return Int(7) / 2.0;
      case 3: return Coin();
      default: {
        json list = json::array();
        for (int i = Int(3); i > 0; --i) list.push_back(Text());
        return list;
      }
    }
  }

  json Properties() {
    json m = json::object();
    // A key may be missing or hold a leaf of any type, so has() sees both outcomes, and a
    // comparison such as count > 1.0 may meet a text or a list and end in an error.
    for (const char* key : {"status", "count", "tags", "done", "title"}) {
      if (Coin()) m[key] = Leaf();
    }
    return m;
  }

  json Versions() {
    json list = json::array();
    for (int i = Int(4); i > 0; --i) {
      list.push_back({{"kind", Pick<std::string>({"pdf", "ocr", "transcript"})},
                      {"pluginId", "org.example"},
                      {"isLive", Coin()},
                      {"isValid", Coin()}});
    }
    return list;
  }

  json Config() {
    json c = json::object();
    // "app" can be absent, empty or filled, which separates has(config.app) from
    // has(config.app.theme).
    if (Coin()) {
      c["app"] = json::object();
      if (Coin()) c["app"]["theme"] = Pick<std::string>({"dark", "light"});
      if (Coin()) c["app"]["scale"] = Leaf();
    }
    if (Coin()) c["org"]["example"]["enabled"] = Coin();
    return c;
  }

  // Values of all 18 variables, by name.
  json Values() {
    json v = json::object();
    // Every listed variable gets a value; the test counts on this when it treats an unknown
    // outcome as a failure.
    for (const Variable& var : ListVariables()) {
      const std::string name(var.name);
      switch (var.kind) {
        case Kind::kBool: v[name] = Coin(); break;
        case Kind::kString: v[name] = Text(); break;
        // Two variables are maps, and only the name tells them apart: config is nested,
        // target.properties is flat.
        case Kind::kMap: v[name] = name == "config" ? Config() : Properties(); break;
        case Kind::kList: v[name] = Versions(); break;
      }
    }
    return v;
  }

  std::string BoolVar() {
    // Repeats the bool names of the variable table by hand. A variable added there receives values
    // at once, but no generated condition reads it until it is named here or in TextVar or Atom.
    return Pick<std::string>({"target.isRoot", "target.isFolder", "target.isMultiple", "target.isNote",
                              "target.isFile", "version.isLive", "window.isVaultOpen", "window.isVaultReady",
                              "window.isTabOpen", "window.isFieldFocused", "window.isPaletteOpen"});
  }
  std::string TextVar() {
    return Pick<std::string>({"target.contentType", "target.noteType", "version.kind", "app.platform"});
  }
  std::string Prop() { return Pick<std::string>({"status", "count", "tags", "done", "title"}); }
  // Builds the body of a macro such as exists, where v is the name the macro binds to one version.
  // The generated versions carry all the fields read here.
  std::string Pred(const std::string& v) {
    switch (Int(5)) {
      case 0: return v + ".isLive";
      case 1: return v + ".kind == " + json(Pick<std::string>({"pdf", "ocr"})).dump();
      case 2: return v + ".isValid && !" + v + ".isLive";
      case 3: return v + ".kind.startsWith('o')";
      default: return "has(" + v + ".kind)";
    }
  }

  std::string Atom() {
    // 0 and 1 share a branch, so a plain bool variable comes up twice in twenty draws; the default
    // takes only 19.
    switch (Int(20)) {
      case 0:
      case 1: return BoolVar();
      case 2: return TextVar() + (Coin() ? " == " : " != ") + Quoted();
      case 3: return TextVar() + "." + Pick<std::string>({"startsWith", "endsWith", "contains"}) + "(" + Quoted() + ")";
      case 4: return TextVar() + " in [" + Quoted() + ", " + Quoted() + "]";
      case 5: return "size(" + TextVar() + ") " + Pick<std::string>({">", "<=", "=="}) + " " + std::to_string(Int(4));
      case 6: return "has(target.properties." + Prop() + ")";
      // The literal is the leaf's JSON text: 3 is written as an integer and 1.0 as a double, while
      // our side binds both kinds of number as doubles. Equality across number types is therefore
      // covered, as are lists such as ["pdf","ocr"].
      case 7: return "target.properties." + Prop() + " == " + Leaf().dump();
      case 8: return json(Prop()).dump() + " in target.properties";
      // The appended ".0" makes the literal a double, so 2 becomes 2.0.
      case 9: return "target.properties." + Prop() + " " + Pick<std::string>({">", "<", ">="}) + " " +
                     std::to_string(Int(3)) + ".0";
      case 10: return "target.versions." + Pick<std::string>({"exists", "all", "exists_one"}) + "(v, " + Pred("v") + ")";
      case 11: return "size(target.versions.filter(v, " + Pred("v") + ")) " + Pick<std::string>({">", "=="}) + " 1";
      case 12: return "target.versions.map(v, v.kind).exists(k, k == " + json(Pick<std::string>({"pdf", "ocr"})).dump() + ")";
      case 13: return "config.app.theme == " + json(Pick<std::string>({"dark", "light"})).dump();
      case 14: return "has(config.app) && has(config.app.theme)";
      case 15: return "config.org.example.enabled == true";
      case 16: return "config.app.scale " + Pick<std::string>({"==", "!=", ">"}) + " " + Leaf().dump();
      case 17: return "target.properties.tags.exists(t, t == " + Quoted() + ")";
      case 18: return "size(target.versions) " + Pick<std::string>({"<", ">=", "=="}) + " " + std::to_string(Int(3));
      // A pattern may match anywhere in the text unless anchored: "a|o" matches "done" by its o,
      // "^d" matches "draft" but not "Dé", and "^$" matches only the empty text.
      default: return "target.noteType.matches(" + json(Pick<std::string>({"^d", "a|o", "^$", "[a-z]+"})).dump() + ")";
    }
  }

  // Depth falls by one at each level and 0 gives an atom, so the recursion ends. The && and ||
  // cases add no parentheses: joining "a" with "b || c" by && gives "a && b || c", which groups as
  // (a && b) || c. Both evaluators must therefore agree on precedence too.
  std::string Expr(int depth) {
    if (depth == 0) return Atom();
    switch (Int(6)) {
      case 0: return Expr(depth - 1) + " && " + Expr(depth - 1);
      case 1: return Expr(depth - 1) + " || " + Expr(depth - 1);
      case 2: return "!(" + Expr(depth - 1) + ")";
      case 3: return "(" + Expr(depth - 1) + " ? " + Expr(depth - 1) + " : " + Expr(depth - 1) + ")";
      case 4: return "(" + Expr(depth - 1) + ")";
      default: return Atom();
    }
  }

 private:
  std::mt19937 rng_;
};

// Nested maps: "target.isNote" becomes {"target": {"isNote": ...}}.
json Bindings(const json& values) {
  json out = json::object();
  for (const auto& [name, v] : values.items()) {
    // Splits at the first dot. "config" has none and is bound whole, its value being a nested map
    // already.
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
      out[name] = v;
    } else {
      out[name.substr(0, dot)][name.substr(dot + 1)] = v;
    }
  }
  return out;
}

TEST(WhenDifferentialTest, AgreesWithAnIndependentEvaluator) {
  const std::vector<std::string> written = {
      "target.isNote",
      "target.isNote && window.isTabOpen",
      "target.isFolder || target.isRoot",
      "!window.isFieldFocused && window.isVaultOpen",
      "window.isVaultReady && (target.isNote || target.isFile)",
      "target.contentType == 'application/pdf'",
      "target.contentType.startsWith('image/')",
      "target.noteType == 'flashcards.deck'",
      "target.properties.status == 'done'",
      "'tags' in target.properties && target.properties.tags.exists(t, t == 'pdf')",
      "target.versions.exists(v, v.isLive)",
      "target.versions.exists(v, v.kind == 'ocr' && v.isValid)",
      "version.kind == 'ocr' && version.isLive",
      "app.platform == 'windows' || app.platform == 'linux'",
      "config.app.theme == 'dark'",
      "has(config.app) && config.app.theme != 'light'",
      "config.org.example.enabled",
  };
  Gen gen(20241218);
  std::vector<std::string> exprs;
  std::vector<json> values;
  // 17 conditions with 20 sets of values each make 340 cases; the loop below adds 3000, for 3340
  // in all.
  for (const std::string& w : written) {
    for (int i = 0; i < 20; ++i) {
      exprs.push_back(w);
      values.push_back(gen.Values());
    }
  }
  for (int i = 0; i < 3000; ++i) {
    exprs.push_back(gen.Expr(gen.Int(4)));
    values.push_back(gen.Values());
  }

  json cases = json::array();
  // Holds an entry for every expression, refused ones included, while cases holds only those that
  // compiled. The comparison loop skips the negative entries to keep the peer's lines in step.
  std::vector<int> ours;
  int compiled = 0;
  Conditions cache;
  for (size_t i = 0; i < exprs.size(); ++i) {
    auto c = cache.Parse(exprs[i]);
    if (!c) {
      // Conditions our checker refuses are left out; few may be.
      ours.push_back(-1);
      continue;
    }
    ++compiled;
    // Both sides get the same JSON values: ours under the dotted names, the peer's as nested maps.
    Values vals;
    for (const auto& [name, v] : values[i].items()) vals[name] = ValueFromJson(v);
    ours.push_back(static_cast<int>(c->Evaluate(vals)));
    cases.push_back({{"expr", exprs[i]}, {"bindings", Bindings(values[i])}});
  }
  // With 3340 expressions the bound is 3006, so at most 333 may be refused before the test fails.
  ASSERT_GT(compiled, static_cast<int>(exprs.size() * 9 / 10));

  // The process id keeps test runs going on at the same time from overwriting each other's input.
  const std::string input = std::string(QUORL_BINARY_DIR) + "/when_diff." + std::to_string(::getpid()) + ".json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // node opens the file.
  std::ofstream(input) << cases.dump();
  const std::string command = "node '" + std::string(QUORL_SOURCE_DIR) +
                              "/libs/plugin/catalog/when/testdata/when_peer.cjs' '" + QUORL_SOURCE_DIR +
                              "/third_party/cel-node/node_modules' '" + input + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // The output has been read to its end by now, so the peer cannot be left blocked on a full pipe.
  // Zero means the command exited normally with status 0.
  ASSERT_EQ(::pclose(pipe), 0) << "node could not run the peer";
  std::remove(input.c_str());

  std::istringstream lines(output);
  size_t k = 0;
  int disagreements = 0;
  int trues = 0;
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (ours[i] < 0) continue;
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "the peer answered fewer cases";
    // Any line but "1" counts as 0, just as Evaluate folds errors and values that are no bool into
    // false.
    const int theirs = line == "1" ? 1 : 0;
    ++k;
    trues += theirs;
    ASSERT_NE(ours[i], 2) << exprs[i] << ": unknown with every value supplied";
    // The counter moves only when the outcomes differ, so every disagreement is counted but only
    // the first ten are printed.
    if (ours[i] != theirs && disagreements++ < 10) {
      ADD_FAILURE() << exprs[i] << "\nours " << ours[i] << ", theirs " << theirs << "\nvalues " << values[i].dump();
    }
  }
  EXPECT_EQ(k, cases.size());
  EXPECT_EQ(disagreements, 0);
  // Both outcomes are well represented, so agreement means something.
  EXPECT_GT(trues, static_cast<int>(k / 5));
  // If all 3340 cases compile, the two bounds are 668 and 2672, so the peer must find from 669 to
  // 2671 of them true.
  EXPECT_LT(trues, static_cast<int>(k * 4 / 5));
  std::cout << k << " cases, " << trues << " true\n";
}

}  // namespace
}  // namespace quorl::plugin::catalog::when
