// The parser against an independent one, @bufbuild/cel's parse, over generated
// texts: grammatical expressions, and the same with random tokens changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shared/cel/parser.h"

namespace quorl::shared::cel {
namespace {

// Numbers as JavaScript writes them, for the small values generated here.
std::string JsNumber(double v) {
  // Gives the shortest digits that read back to the same double, with no exponent below 1e21, so
  // the literal 1e3 comes out as 1000, 2.0 as 2 and 0.25 as 0.25.
  char buf[64];
  auto res = std::abs(v) < 1e21 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                                : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Where the two parsers are known to differ, and the reference implementation's
// tests side with this one; empty for a real disagreement.
std::string KnownDifference(const std::string& text, const std::string& theirs, const std::string& ours,
                            const std::string& our_message) {
  // A dot that no operand precedes (after "(", "[", "{", ",", ":", "?", an operator or the start).
  static const std::regex kLeadingDot(R"((^|[([{,:?&|!=<>+\-*/%])\s*\.\s*[A-Za-z_])");
  // Both sides accept the text but build different trees. The pattern wants a letter or underscore
  // after the dot, so [.a] matches while the number .5 and the plain selection a.b do not.
  if (theirs.starts_with("ok") && ours.starts_with("ok") && std::regex_search(text, kLeadingDot))
    return "a leading dot: the reference keeps it in the name, @bufbuild/cel drops it";
  // The messages are compared whole, so rewording one of them in the parser turns these texts into
  // real disagreements here.
  if (theirs.starts_with("ok") && ours == "error" &&
      (our_message == "invalid argument to has() macro" || our_message == "argument must be a simple name" ||
       our_message == "argument is not an identifier"))
    return "a macro with a wrong argument: the reference refuses it, @bufbuild/cel leaves a plain call";
  // Matches -5u and - 5u, which the generator makes when a minus lands before an unsigned leaf.
  static const std::regex kNegUint(R"(-\s*[0-9]+[uU])");
  if (theirs == "error" && ours.starts_with("ok") && std::regex_search(text, kNegUint))
    return "a minus before an unsigned literal: the reference negates it, @bufbuild/cel refuses it";
  // Needs at least one blank between the parentheses: f( ) matches and f() does not. Noise makes
  // such texts by inserting its blank piece.
  static const std::regex kBlankArgs(R"(\(\s+\))");
  if (theirs == "error" && ours.starts_with("ok") && std::regex_search(text, kBlankArgs))
    return "blanks in an empty argument list: the reference allows them, @bufbuild/cel refuses them";
  return "";
}

// Writes a tree as one line by recursion. The test compares this with the peer's line as plain
// strings, so each separator, prefix and placeholder here is part of a format shared with the peer
// script and has to change on both sides together.
std::string Canon(const Expr* e) {
  // An absent child still takes up its place in the text, so the parts after it don't shift.
  if (e == nullptr) return "_";
  switch (e->kind) {
    case ExprKind::kConst: {
      const Constant& c = e->constant;
      switch (c.kind) {
        case ConstKind::kBool: return std::string("bool:") + (c.bool_value ? "true" : "false");
        case ConstKind::kInt: return "int:" + std::to_string(c.int_value);
        case ConstKind::kUint: return "uint:" + std::to_string(c.uint_value);
        // The kind prefix is what keeps 1, 1u and 1.0 apart, as int:1, uint:1 and double:1; the
        // digits are the same for all three.
        case ConstKind::kDouble: return "double:" + JsNumber(c.double_value);
        // JSON escaping turns a line break inside a string into \n, which keeps the tree on a
        // single line for the line-by-line comparison.
        case ConstKind::kString: return "string:" + nlohmann::json(c.text).dump();
        case ConstKind::kBytes: {
          std::string hex;
          // The bytes are read as unsigned because a negative char would give a negative index
          // into the digit table. b'xy' becomes bytes:7879.
          for (unsigned char ch : c.text) {
            static const char* d = "0123456789abcdef";
            hex += d[ch >> 4];
            hex += d[ch & 15];
          }
          return "bytes:" + hex;
        }
        case ConstKind::kNull: return "null";
      }
      // Stops a constant of some other kind from falling through into the identifier case below.
      return "?";
    }
    case ExprKind::kIdent: return "id:" + e->name;
    case ExprKind::kSelect:
      // A presence test and a plain selection differ by the flag alone: has(a.b) gives has(id:a,b)
      // and a.b gives sel(id:a,b).
      return std::string(e->test_only ? "has(" : "sel(") + Canon(e->target.get()) + "," + e->name + ")";
    case ExprKind::kCall: {
      // The dash marks a call without a receiver, so size(x) gives call(size,-,id:x) and x.size()
      // gives call(size,id:x).
      std::string out = "call(" + e->name + "," + (e->target ? Canon(e->target.get()) : "-");
      for (const auto& a : e->args) out += "," + Canon(a.get());
      return out + ")";
    }
    case ExprKind::kList: {
      std::string out = "list(";
      for (size_t i = 0; i < e->args.size(); ++i) out += (i ? "," : "") + Canon(e->args[i].get());
      return out + ")";
    }
    case ExprKind::kMap:
    case ExprKind::kStruct: {
      // Maps and messages share one form. A message entry starts with its bare field name, a map
      // entry with the canonical text of its key, and entries keep their order in the tree.
      std::string out = "struct(" + e->name;
      for (const Entry& en : e->entries) {
        out += "," + (e->kind == ExprKind::kStruct ? en.field : Canon(en.key.get())) + ":" + Canon(en.value.get());
      }
      return out + ")";
    }
    case ExprKind::kComprehension: {
      const Comprehension& c = *e->comprehension;
      // Both variable names go into the text, so a macro expanded with a differently named
      // accumulator counts as a difference.
      return "comp(" + c.iter_var + "," + Canon(c.iter_range.get()) + "," + c.accu_var + "," +
             Canon(c.accu_init.get()) + "," + Canon(c.loop_condition.get()) + "," + Canon(c.loop_step.get()) + "," +
             Canon(c.result.get()) + ")";
    }
    case ExprKind::kUnspecified: return "?";
  }
  return "?";
}

// Makes expression texts from one seeded random stream. Every draw moves that stream on, so adding
// or reordering a draw changes all the texts after it. The order in which the operands of + are
// evaluated is also left to the compiler, so the same seed can give other texts on another
// toolchain.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Expr(int depth) {
    // Each nested call passes a smaller depth, so recursion ends here in a leaf. Operands are
    // joined without parentheses, which leaves the grouping to each parser's precedence rules.
    if (depth <= 0) return Leaf();
    switch (Pick(12)) {
      case 0: return Expr(depth - 1) + " " + Pick({"&&", "||"}) + " " + Expr(depth - 1);
      case 1: return Expr(depth - 1) + " " + Pick({"==", "!=", "<", "<=", ">", ">=", "in"}) + " " + Expr(depth - 1);
      case 2: return Expr(depth - 1) + " " + Pick({"+", "-", "*", "/", "%"}) + " " + Expr(depth - 1);
      case 3: return Pick({"!", "-", "!!", "--"}) + Expr(depth - 1);
      case 4: return "(" + Expr(depth - 1) + ")";
      case 5: return Expr(depth - 1) + "." + Name();
      case 6: return Name() + "(" + Args(depth - 1) + ")";
      // The name f is no macro, so the same shape is also tried as an ordinary member call with
      // two arguments.
      case 7: return Expr(depth - 1) + "." + Pick({"all", "exists", "exists_one", "map", "filter", "f"}) + "(" +
                     Name() + ", " + Expr(depth - 1) + ")";
      case 8: return "[" + Args(depth - 1) + "]";
      case 9: return "{" + Expr(depth - 1) + ": " + Expr(depth - 1) + "}";
      case 10: return Expr(depth - 1) + "[" + Expr(depth - 1) + "]";
      default: return Expr(depth - 1) + " ? " + Expr(depth - 1) + " : " + Expr(depth - 1);
    }
  }

  // Replaces, inserts or deletes one token-sized piece.
  std::string Noise(std::string text) {
    static const std::vector<std::string> kPieces = {"(", ")", "[", "]", "{", "}", ".", ",", ":", "?", "&&", "||",
                                                     "!", "-", "1", "a", "'x'", "#", "&", "in", " ", "has("};
    // The position is that of an existing character, so an insertion goes before it and not after
    // the last one. It can fall inside a name or literal, and the result may still be grammatical.
    const size_t at = text.empty() ? 0 : Pick(static_cast<int>(text.size()));
    switch (Pick(3)) {
      case 0: return text.insert(at, kPieces[Pick(static_cast<int>(kPieces.size()))]);
      case 1: return text.erase(at, 1);
      default:
        // One character replaces one character, so longer pieces give just their first: has( puts
        // in an h and && a single ampersand.
        if (!text.empty()) text[at] = kPieces[Pick(static_cast<int>(kPieces.size()))][0];
        return text;
    }
  }

 private:
  // The distribution includes both ends, hence n - 1. n has to be at least 1.
  size_t Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string Pick(std::initializer_list<const char*> items) { return *(items.begin() + Pick(int(items.size()))); }
  std::string Name() { return Pick({"a", "b", "x", "size", "title", "words", "m"}); }
  std::string Leaf() {
    switch (Pick(9)) {
      case 0: return std::to_string(Pick(100));
      case 1: return std::to_string(Pick(100)) + "u";
      case 2: return Pick({"1.5", "0.25", "2.0", "1e3", ".5"});
      case 3: return Pick({"'a'", "\"bc\"", "r'x\\n'", "b'xy'", "'''t'''"});
      case 4: return Pick({"true", "false", "null"});
      case 5: return "has(" + Name() + "." + Name() + ")";
      case 6: return "-" + std::to_string(Pick(10));
      // Takes the draws 7 and 8, so names come up twice as often as any other single leaf form.
      default: return Name();
    }
  }
  std::string Args(int depth) {
    std::string out;
    // Draws 0, 1 or 2 items, so empty calls and empty lists occur too.
    const size_t n = Pick(3);
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + Expr(depth);
    return out;
  }
  std::mt19937 rng_;
};

TEST(DifferentialTest, SameAcceptanceAndTreesAsAnIndependentParser) {
  Generator gen(20261217);
  std::vector<std::string> texts;
  // Depths run from 1 to 4 in turn. Each round adds the grammatical text and then its altered
  // copy, 3000 texts in all.
  for (int i = 0; i < 1500; ++i) {
    std::string t = gen.Expr(1 + i % 4);
    texts.push_back(t);
    texts.push_back(gen.Noise(t));
  }
  // The process id keeps test runs going on at the same time from writing to each other's input.
  const std::string in_path =
      std::string(QUORL_BINARY_DIR) + "/cel_differential_in." + std::to_string(::getpid()) + ".json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // peer starts.
  std::ofstream(in_path) << nlohmann::json(texts).dump();
  const std::string command = "node '" + std::string(QUORL_SOURCE_DIR) +
                              "/libs/shared/cel/testdata/differential_peer.cjs' '" + QUORL_SOURCE_DIR +
                              "/third_party/cel-node/node_modules' '" + in_path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Closing comes after reading to the end, so the peer can't stall on a full pipe. A failed exit
  // status ends the test with the start of its output.
  ASSERT_EQ(pclose(pipe), 0) << out.substr(0, 500);
  std::remove(in_path.c_str());
  std::istringstream lines(out);
  std::string line;
  size_t i = 0;
  size_t differ = 0;
  std::map<std::string, size_t> known_differences;
  // The peer's lines are matched to the texts by position. The bound on i keeps surplus output
  // from indexing past the last text.
  while (std::getline(lines, line) && i < texts.size()) {
    const ParseResult r = Parse(texts[i]);
    // Any reported issue counts as a refusal, whatever tree came with it.
    const std::string ours = r.issues.empty() ? "ok " + Canon(r.ast.root.get()) : "error";
    if (ours != line) {
      const std::string known = KnownDifference(texts[i], line, ours, r.issues.empty() ? "" : r.issues[0].message);
      if (!known.empty()) {
        ++known_differences[known];
        // The continue skips the increment at the end of the loop, so the index moves on here.
        ++i;
        continue;
      }
    }
    // The counter goes up for each unexplained difference, while details are printed for the first
    // 20.
    if (ours != line && ++differ <= 20) {
      ADD_FAILURE() << "text: " << texts[i] << "\n theirs: " << line << "\n ours:   " << ours
                    << (r.issues.empty() ? "" : " (" + r.issues[0].message + ")");
    }
    ++i;
  }
  // Catches a peer that printed fewer lines than it was given texts.
  EXPECT_EQ(i, texts.size());
  EXPECT_EQ(differ, 0u) << "of " << texts.size();
  for (const auto& [why, count] : known_differences) std::cout << "known difference, " << count << " texts: " << why << "\n";
}

}  // namespace
}  // namespace quorl::shared::cel
