/*
 * Turns CEL source text into a syntax tree by recursive descent over a token list, expanding
 * macros such as has, all and map on the way. Parse checks the size limit, decodes, lexes, runs
 * the parser and sorts the issues. Each precedence level is a method that calls the next tighter
 * one, from ParseExpr down to ParsePrimary, and they share one token cursor. Errors are collected,
 * not thrown: a failed piece becomes an unspecified node and parsing goes on, so Run still returns
 * a tree beside the issues. Reaching a limit sets a flag that makes further tokens read as the
 * end.
 */
#include "shared/cel/parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/unicode.h"
#include "shared/cel/lexer.h"
#include "shared/cel/operators.h"

namespace quorl::shared::cel {
namespace {

// Quoted in messages where an expression has to start. It lists the same kinds that StartsExpr
// accepts, so the two change together.
constexpr std::string_view kExpectingExpr =
    "{'[', '{', '(', '.', '-', '!', 'true', 'false', 'null', NUM_FLOAT, NUM_INT, NUM_UINT, STRING, BYTES, "
    "IDENTIFIER}";
// CEL identifiers cannot contain '@', so the variable that macros add cannot clash with a name
// written in the source.
constexpr std::string_view kAccumulator = "@result";
// More than this many syntax issues and the parser stops looking.
constexpr size_t kMaxParserIssues = 100;

// Used for recovery only: Close and ParsePrimary ask it whether the token at hand, or the one
// after it, could begin an expression.
bool StartsExpr(TokenKind k) {
  switch (k) {
    case TokenKind::kLBracket:
    case TokenKind::kLBrace:
    case TokenKind::kLParen:
    case TokenKind::kDot:
    case TokenKind::kMinus:
    case TokenKind::kNot:
    case TokenKind::kTrue:
    case TokenKind::kFalse:
    case TokenKind::kNull:
    case TokenKind::kDouble:
    case TokenKind::kInt:
    case TokenKind::kUint:
    case TokenKind::kString:
    case TokenKind::kBytes:
    case TokenKind::kIdent: return true;
    default: return false;
  }
}

// An empty result means the token is no relation, which is how ParseRelation knows that its chain
// has ended.
std::string_view RelationOp(TokenKind k) {
  switch (k) {
    case TokenKind::kLt: return op::kLess;
    case TokenKind::kLe: return op::kLessEquals;
    case TokenKind::kGt: return op::kGreater;
    case TokenKind::kGe: return op::kGreaterEquals;
    case TokenKind::kEq: return op::kEquals;
    case TokenKind::kNe: return op::kNotEquals;
    case TokenKind::kIn: return op::kIn;
    default: return {};
  }
}

// Does no checking: whatever is neither a decimal digit nor a to f is taken as A to F, so callers
// pass hex digits only.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// Turns a lexed string or bytes literal into its value; false with message set
// when an escape names no valid character.
bool Unquote(std::u32string_view tok, bool bytes, std::string& out, std::string& message) {
  // Indexes without bounds checks, so the literal must be complete: prefix, matching quotes and
  // whole escapes. A b prefix is read before an r prefix.
  size_t i = 0;
  if (bytes) ++i;  // b or B
  bool raw = false;
  if (tok[i] == 'r' || tok[i] == 'R') {
    raw = true;
    ++i;
  }
  const char32_t quote = tok[i];
  // The size test keeps the empty literal "" from passing for a triple quote. For r"""a""" i is 1
  // and the size 8, at least 7, so three quotes come off each end and the body is one character
  // long.
  const bool triple = tok.size() >= i + 6 && tok[i + 1] == quote && tok[i + 2] == quote;
  const size_t open = triple ? 3 : 1;
  const std::u32string_view body = tok.substr(i + open, tok.size() - i - 2 * open);
  // A character goes out as UTF-8, a byte as it is. So '\xff' gives the two bytes of U+00FF in a
  // string but the single byte 255 in a bytes literal, while unescaped text is UTF-8 in both.
  auto put = [&](char32_t c, bool as_byte) {
    if (as_byte) {
      out.push_back(static_cast<char>(c));
    } else {
      base::AppendRune(out, c);
    }
  };
  for (size_t j = 0; j < body.size(); ++j) {
    const char32_t c = body[j];
    // In a raw literal the backslash is an ordinary character, so no escape is ever looked at.
    if (raw || c != '\\') {
      put(c, false);
      continue;
    }
    const char32_t e = body[++j];
    switch (e) {
      case 'a': put(7, false); continue;
      case 'b': put(8, false); continue;
      case 'f': put(12, false); continue;
      case 'n': put(10, false); continue;
      case 'r': put(13, false); continue;
      case 't': put(9, false); continue;
      case 'v': put(11, false); continue;
      case '"': case '\'': case '\\': case '?': case '`': put(e, false); continue;
      default: break;
    }
    uint32_t value = 0;
    if (e == 'x' || e == 'X' || e == 'u' || e == 'U') {
      // Two, four or eight digits. Eight hex digits just fill the 32 bits of value, so the sum
      // cannot wrap before the range check.
      const int n = (e == 'x' || e == 'X') ? 2 : (e == 'u' ? 4 : 8);
      for (int k = 0; k < n; ++k) value = value * 16 + static_cast<uint32_t>(HexValue(body[j + 1 + k]));
      // Leaves j on the last digit, as the loop's own increment then steps past it.
      j += n;
      if (e == 'u' || e == 'U') {
        if (bytes) {
          message = "invalid bytes literal";
          return false;
        }
        // Surrogates and values above U+10FFFF are no characters and have no valid UTF-8 form.
        if ((value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) {
          message = "invalid unicode code point";
          return false;
        }
        put(value, false);
        continue;
      }
      put(value, bytes);
      continue;
    }
    // Octal: three digits, the first 0 to 3.
    value = static_cast<uint32_t>((e - '0') * 64 + (body[j + 1] - '0') * 8 + (body[j + 2] - '0'));
    // \101 gives 1*64 + 0*8 + 1 = 65, the letter A. With a first digit of at most 3 the largest
    // value is 255, which fits one byte.
    j += 2;
    put(value, bytes);
  }
  return true;
}

// One instance parses one token list once: the cursor, the ids and the abort flag are never reset.
// The text view, lines, options and issue list are borrowed and must outlive it.
class Parser {
 public:
  Parser(std::u32string_view runes, const SourceLines& lines, std::vector<Token> tokens, const ParseOptions& options,
         std::vector<Issue>& issues)
      : s_(runes), lines_(lines), toks_(std::move(tokens)), options_(options), issues_(issues) {
    // A negative option means no limit of the caller's own, and a larger one is cut to
    // kRecursionCeiling, so the ceiling holds whatever is asked for.
    limit_ = options.max_recursion_depth < 0 ? kRecursionCeiling
                                               : std::min(options.max_recursion_depth, kRecursionCeiling);
  }

  ExprPtr Run() {
    ExprPtr e = ParseExpr();
    if (!aborted_ && Peek().kind != TokenKind::kEof) {
      // A single leftover token is called extraneous, more than one mismatched: "a b" gives the
      // first wording, "a b c" the second.
      const std::string kind = PeekAt(1).kind == TokenKind::kEof ? "extraneous" : "mismatched";
      SyntaxError(p_, kind + " input '" + TokenText(s_, Peek()) + "' expecting <EOF>");
    }
    return e;
  }

  // Ids of map and struct entries and of dropped nodes count too, so this may be higher than any
  // id left in the tree. It is final only after Run.
  int64_t max_id() const { return next_id_ - 1; }

 private:
  // --- tokens ---
  const Token& Peek() const { return aborted_ ? toks_.back() : toks_[p_]; }
  // Looking past the end gives the last token, which is kEof, so lookahead needs no bounds checks.
  // After an abort it gives that token at once, and loops waiting for some other kind come to an
  // end.
  const Token& PeekAt(size_t ahead) const {
    if (aborted_) return toks_.back();
    return toks_[std::min(p_ + ahead, toks_.size() - 1)];
  }
  bool At(TokenKind k) const { return Peek().kind == k; }
  // Returns a copy and stays put on the last token, so calling it at the end of input does no
  // harm.
  Token Next() {
    Token t = Peek();
    if (!aborted_ && p_ + 1 < toks_.size()) ++p_;
    return t;
  }

  // --- issues ---
  void Report(int32_t offset, std::string message) {
    // Used directly for well-formed text that is refused for another reason, such as a reserved
    // name. Such issues are neither limited to one per token nor counted towards the cap.
    Issue issue;
    issue.message = std::move(message);
    issue.offset = offset;
    issue.location = lines_.LocationOf(offset);
    issues_.push_back(std::move(issue));
  }
  // A syntax error at a token; at most one per token, as later ones only echo it.
  void SyntaxError(size_t token_index, std::string message) {
    if (aborted_) return;
    // Only the latest token is remembered. That is enough, because the cursor never moves back and
    // repeats come from outer rules stopping at the same token.
    if (last_error_token_ == static_cast<int64_t>(token_index)) return;
    last_error_token_ = static_cast<int64_t>(token_index);
    Report(toks_[token_index].start, "Syntax error: " + message);
    // The hundredth syntax error is still recorded, and then the parse ends.
    if (++parser_issues_ >= kMaxParserIssues) Abort();
  }
  // Nothing is unwound here. The methods return in the normal way, as each now sees the end of
  // input.
  void Abort() { aborted_ = true; }
  // For limits that end the parse. The issue carries no location, and because the flag is set
  // after the first one, the calls still returning cannot add a second.
  void Internal(std::string message) {
    if (aborted_) return;
    Issue issue;
    issue.message = std::move(message);
    issues_.push_back(std::move(issue));
    Abort();
  }

  // --- nodes ---
  ExprPtr New(ExprKind kind, int32_t offset) {
    auto e = std::make_unique<Expr>();
    // Each id taken needs one push onto depth_, since that vector is indexed by id. It starts with
    // an unused slot for id 0, matching the first id of 1.
    e->id = next_id_++;
    e->offset = offset;
    e->kind = kind;
    depth_.push_back(0);
    return e;
  }
  // Stands in for a piece that could not be parsed, so callers receive a node rather than null and
  // can keep building.
  ExprPtr Error(int32_t offset) { return New(ExprKind::kUnspecified, offset); }
  int32_t DepthOf(const ExprPtr& e) const { return e ? depth_[e->id] : 0; }
  // Records the chain depth of a finished node; too deep ends the parse.
  void Finish(const ExprPtr& e, bool counted) {
    // Must run after the children are attached. It takes their stored depths instead of walking
    // the tree, so the cost is one look at each direct child. In a.b.c the name has depth 0, the
    // first select 1 and the second 2.
    int32_t d = std::max(DepthOf(e->target), 0);
    for (const ExprPtr& a : e->args) d = std::max(d, DepthOf(a));
    for (const Entry& en : e->entries) d = std::max({d, DepthOf(en.key), DepthOf(en.value)});
    if (e->comprehension) {
      const Comprehension& c = *e->comprehension;
      d = std::max({d, DepthOf(c.iter_range), DepthOf(c.accu_init), DepthOf(c.loop_condition),
                    DepthOf(c.loop_step), DepthOf(c.result)});
    }
    // Uncounted nodes pass on the depth of their deepest child. That keeps long && and || chains
    // and the helper nodes of macros from using up the limit.
    depth_[e->id] = d + (counted ? 1 : 0);
    if (depth_[e->id] > limit_) Internal("max recursion depth exceeded");
  }
  // The offset is that of the operator or the opening parenthesis, not of the first operand, so
  // issues about the call point there.
  ExprPtr Call(int32_t offset, std::string_view function, ExprPtr target, std::vector<ExprPtr> args, bool counted) {
    ExprPtr e = New(ExprKind::kCall, offset);
    e->name = std::string(function);
    e->target = std::move(target);
    e->args = std::move(args);
    Finish(e, counted);
    return e;
  }
  ExprPtr Binary(int32_t offset, std::string_view function, ExprPtr a, ExprPtr b, bool counted) {
    std::vector<ExprPtr> args;
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return Call(offset, function, nullptr, std::move(args), counted);
  }
  ExprPtr Ident(int32_t offset, std::string name) {
    ExprPtr e = New(ExprKind::kIdent, offset);
    e->name = std::move(name);
    return e;
  }

  // Expects a closing token; reports it missing or one stray token before it.
  void Close(TokenKind kind, std::string_view text, std::string_view expecting) {
    if (At(kind)) {
      Next();
      return;
    }
    if (aborted_) return;
    // Exactly one token too many before the closer: in "(a b)" the b is reported and both b and
    // ")" are consumed.
    if (Peek().kind != TokenKind::kEof && PeekAt(1).kind == kind) {
      SyntaxError(p_, "extraneous input '" + TokenText(s_, Peek()) + "' expecting " + std::string(expecting));
      Next();
      Next();
      return;
    }
    // Reported as missing only when what stands here could follow it.
    const TokenKind here = Peek().kind;
    // After a colon an expression must follow, so "a ? b c" reports a missing ':' at c. After a
    // bracket an operator or the end is expected. '-', '.' and '[' can start an expression but
    // also continue one, so they count as following too.
    const bool could_follow = kind == TokenKind::kColon
                                  ? StartsExpr(here)
                                  : (!StartsExpr(here) || here == TokenKind::kMinus || here == TokenKind::kDot ||
                                     here == TokenKind::kLBracket);
    if (could_follow) {
      SyntaxError(p_, "missing '" + std::string(text) + "' at '" + TokenText(s_, Peek()) + "'");
    } else {
      // Neither of these two reports consumes a token, so the caller carries on from the same
      // place.
      SyntaxError(p_, "mismatched input '" + TokenText(s_, Peek()) + "' expecting " + std::string(expecting));
    }
  }

  // --- grammar ---
  ExprPtr ParseExpr() {
    if (aborted_) return Error(Peek().start);
    // Counts the ParseExpr calls on the stack, which grow with parentheses, arguments, indexes,
    // elements and chained conditionals. The scope guard lowers it on every return path.
    ++nesting_;
    base::ScopeExit unnest([this] { --nesting_; });
    // This bounds the parser's own stack, while Finish bounds chains such as a.b.c that are built
    // in a loop. With a limit of 1, "(a)" already fails here, on the second entry.
    if (nesting_ > limit_) {
      Internal(base::Sprintf("expression recursion limit exceeded: %d", limit_));
      return Error(Peek().start);
    }
    ExprPtr cond = ParseOr();
    if (!At(TokenKind::kQuestion)) return cond;
    const Token q = Next();
    // The middle part is read with ParseOr, so a conditional there needs parentheses. The last
    // part recurses into ParseExpr, which groups a ? b : c ? d : e as a ? b : (c ? d : e).
    ExprPtr a = ParseOr();
    Close(TokenKind::kColon, ":", "':'");
    ExprPtr b = ParseExpr();
    std::vector<ExprPtr> args;
    args.push_back(std::move(cond));
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return Call(q.start, op::kConditional, nullptr, std::move(args), true);
  }

  // a || b || c and a && b && c: a balanced tree, each call at its operator.
  ExprPtr ParseLogic(TokenKind tok, std::string_view function, bool is_or) {
    // The operands of || are whole && chains and those of && are relations, so a || b && c becomes
    // a || (b && c).
    ExprPtr first = is_or ? ParseLogic(TokenKind::kAnd, op::kLogicalAnd, false) : ParseRelation();
    if (!At(tok)) return first;
    std::vector<ExprPtr> terms;
    std::vector<int32_t> ops;
    terms.push_back(std::move(first));
    // The operands and operator offsets are gathered first, as the shape of the tree depends on
    // how many there are. There is always one more operand than operators.
    while (At(tok)) {
      ops.push_back(Next().start);
      terms.push_back(is_or ? ParseLogic(TokenKind::kAnd, op::kLogicalAnd, false) : ParseRelation());
    }
    return Balanced(terms, ops, function, 0, static_cast<int>(ops.size()) - 1);
  }
  ExprPtr Balanced(std::vector<ExprPtr>& terms, const std::vector<int32_t>& ops, std::string_view function, int lo,
                   int hi) {
    // Picks the middle operator as root and splits the rest around it, moving each operand out
    // once. For a || b || c || d the operators are 0 to 2 and mid is 1, giving (a || b) || (c ||
    // d). The depth of tree and recursion grows with the logarithm of the chain length.
    const int mid = (lo + hi + 1) / 2;
    ExprPtr left = mid == lo ? std::move(terms[mid]) : Balanced(terms, ops, function, lo, mid - 1);
    ExprPtr right = mid == hi ? std::move(terms[mid + 1]) : Balanced(terms, ops, function, mid + 1, hi);
    return Binary(ops[mid], function, std::move(left), std::move(right), false);
  }
  ExprPtr ParseOr() { return ParseLogic(TokenKind::kOr, op::kLogicalOr, true); }

  // All relations, "in" included, share one level and group to the left: a < b == c is (a < b) ==
  // c.
  ExprPtr ParseRelation() {
    ExprPtr left = ParseAdditive();
    while (!aborted_) {
      const std::string_view function = RelationOp(Peek().kind);
      if (function.empty()) break;
      const Token t = Next();
      ExprPtr right = ParseAdditive();
      left = Binary(t.start, function, std::move(left), std::move(right), true);
    }
    return left;
  }

  ExprPtr ParseAdditive() {
    ExprPtr left = ParseMultiplicative();
    // A minus after an operand is taken here before the unary code can see it as a sign, so a -1
    // is a subtraction. Each round wraps the tree once more and counts towards the depth limit.
    while (At(TokenKind::kPlus) || At(TokenKind::kMinus)) {
      const Token t = Next();
      ExprPtr right = ParseMultiplicative();
      left = Binary(t.start, t.kind == TokenKind::kPlus ? op::kAdd : op::kSubtract, std::move(left), std::move(right),
                    true);
    }
    return left;
  }

  // Works as ParseAdditive does, one level tighter, so a + b * c multiplies first and a / b * c is
  // (a / b) * c.
  ExprPtr ParseMultiplicative() {
    ExprPtr left = ParseUnary();
    while (At(TokenKind::kStar) || At(TokenKind::kSlash) || At(TokenKind::kPercent)) {
      const Token t = Next();
      ExprPtr right = ParseUnary();
      const std::string_view f =
          t.kind == TokenKind::kStar ? op::kMultiply : (t.kind == TokenKind::kSlash ? op::kDivide : op::kModulo);
      left = Binary(t.start, f, std::move(left), std::move(right), true);
    }
    return left;
  }

  ExprPtr ParseUnary() {
    // Only a run of one and the same operator is taken. A lone minus before an int or double is
    // left for ParseNumber, which makes it part of the constant.
    if (At(TokenKind::kNot) || (At(TokenKind::kMinus) && !IsSignedNumber())) {
      const TokenKind kind = Peek().kind;
      const int32_t first = Peek().start;
      size_t count = 0;
      // A minus right before a number belongs to the literal, so the run stops there.
      while (At(kind) && !(kind == TokenKind::kMinus && count > 0 && IsSignedNumber())) {
        Next();
        ++count;
      }
      if (kind == TokenKind::kMinus && IsSignedNumber()) {
        // Greedy like the reference grammar: the run takes this minus too.
        Next();
        ++count;
      }
      // The operand includes its selectors, calls and indexes, so -a.b negates a.b.
      ExprPtr member = ParseMember();
      // Pairs cancel without leaving a node: !!a is just a, and --1 becomes the constant 1. An odd
      // run such as ---a gives a single call at the first operator.
      if (count % 2 == 0) return member;
      std::vector<ExprPtr> args;
      args.push_back(std::move(member));
      return Call(first, kind == TokenKind::kNot ? op::kLogicalNot : op::kNegate, nullptr, std::move(args), false);
    }
    return ParseMember();
  }
  bool IsSignedNumber() const {
    // Uint literals are left out, so -5u becomes a negation call on 5u and not a signed constant.
    return At(TokenKind::kMinus) && (PeekAt(1).kind == TokenKind::kInt || PeekAt(1).kind == TokenKind::kDouble);
  }

  ExprPtr ParseMember() {
    // Each suffix wraps what has been read so far: a[0].b is a select of b whose target is the
    // index call on a.
    ExprPtr e = ParsePrimary();
    while (!aborted_) {
      if (At(TokenKind::kDot)) {
        const Token dot = Next();
        if (!At(TokenKind::kIdent)) {
          if (At(TokenKind::kQuestion)) {
            // The question mark is passed over after the report, so a.?b still parses as a.b and
            // later errors are found as well.
            Report(dot.start, "unsupported syntax '.?'");
            Next();
            if (!At(TokenKind::kIdent)) return e;
          } else {
            SyntaxError(p_, "mismatched input '" + TokenText(s_, Peek()) + "' expecting IDENTIFIER");
            return e;
          }
        }
        // Reserved words are not checked here, so they remain usable as field and method names
        // after a dot.
        const Token id = Next();
        std::string name = TokenText(s_, id);
        if (At(TokenKind::kLParen)) {
          const Token open = Next();
          std::vector<ExprPtr> args = ParseArgs();
          e = MemberCall(open.start, std::move(name), std::move(e), std::move(args));
          continue;
        }
        ExprPtr sel = New(ExprKind::kSelect, dot.start);
        sel->name = std::move(name);
        sel->target = std::move(e);
        // Selects, member calls and indexes are built in this loop without nesting any ParseExpr
        // for the chain itself, so the counted depth is what limits a long chain.
        Finish(sel, true);
        e = std::move(sel);
        continue;
      }
      if (At(TokenKind::kLBracket)) {
        const Token open = Next();
        if (At(TokenKind::kQuestion)) {
          Report(open.start, "unsupported syntax '[?'");
          Next();
        }
        ExprPtr index = ParseExpr();
        Close(TokenKind::kRBracket, "]", "']'");
        e = Binary(open.start, op::kIndex, std::move(e), std::move(index), true);
        continue;
      }
      break;
    }
    return e;
  }

  // Arguments after "(", through ")".
  std::vector<ExprPtr> ParseArgs() {
    std::vector<ExprPtr> args;
    // An empty list is accepted, but a trailing comma is not: after a comma ParseExpr has to find
    // another argument, unlike in lists and maps.
    if (!At(TokenKind::kRParen)) {
      args.push_back(ParseExpr());
      while (At(TokenKind::kComma)) {
        Next();
        args.push_back(ParseExpr());
      }
    }
    Close(TokenKind::kRParen, ")", "{')', ','}");
    return args;
  }

  ExprPtr ParsePrimary() {
    if (aborted_) return Error(Peek().start);
    const Token t = Peek();
    switch (t.kind) {
      case TokenKind::kDot:
        // A leading dot is valid only before a name, and it is handed on as part of that name.
        if (PeekAt(1).kind == TokenKind::kIdent) {
          Next();
          return ParseName(t.start, true);
        }
        break;
      case TokenKind::kIdent: return ParseName(t.start, false);
      case TokenKind::kLParen: {
        Next();
        // Parentheses add no node of their own. They only shape the tree and raise the nesting
        // count.
        ExprPtr e = ParseExpr();
        Close(TokenKind::kRParen, ")", "')'");
        return e;
      }
      case TokenKind::kLBracket: return ParseList();
      case TokenKind::kLBrace: return ParseMap();
      case TokenKind::kMinus:
        if (!IsSignedNumber()) break;
        return ParseNumber();
      case TokenKind::kInt:
      case TokenKind::kUint:
      case TokenKind::kDouble: return ParseNumber();
      case TokenKind::kString:
      case TokenKind::kBytes: return ParseString();
      case TokenKind::kTrue:
      case TokenKind::kFalse: {
        Next();
        ExprPtr e = New(ExprKind::kConst, t.start);
        e->constant.kind = ConstKind::kBool;
        e->constant.bool_value = t.kind == TokenKind::kTrue;
        return e;
      }
      case TokenKind::kNull: {
        Next();
        ExprPtr e = New(ExprKind::kConst, t.start);
        e->constant.kind = ConstKind::kNull;
        return e;
      }
      default: break;
    }
    if (t.kind == TokenKind::kBackquoted) {
      Report(t.start, "unsupported syntax: '`'");
      // The token is consumed here, so the surrounding rule goes on behind it.
      Next();
      return Error(t.start);
    }
    // One stray token before an expression is passed over; anything else is left
    // for the caller, which may know what to do with it.
    if (t.kind != TokenKind::kEof && StartsExpr(PeekAt(1).kind) && !IsCloser(t.kind)) {
      SyntaxError(p_, "extraneous input '" + TokenText(s_, t) + "' expecting " + std::string(kExpectingExpr));
      // In "* a" the star is reported and skipped, and the result is plain a.
      Next();
      // Each pass reports an error, so the error cap bounds this recursion;
      // once it is reached the parse has ended.
      if (aborted_) return Error(t.start);
      return ParseUnary();
    }
    SyntaxError(p_, "mismatched input '" + TokenText(s_, Peek()) + "' expecting " + std::string(kExpectingExpr));
    return Error(Peek().start);
  }
  // Tokens that an enclosing rule waits for. Skipping them as strays would hide them from it: in
  // [1, , 2] the second comma has to stay, so that ParseList can step over it and read the 2.
  static bool IsCloser(TokenKind k) {
    return k == TokenKind::kRParen || k == TokenKind::kRBracket || k == TokenKind::kRBrace || k == TokenKind::kComma ||
           k == TokenKind::kColon;
  }

  // A name, a global call, or a message construction (a.b.C{...}).
  ExprPtr ParseName(int32_t start, bool leading_dot) {
    const Token id = Next();
    // The dot stays in the name, so ".a" and "a" differ in the tree, and ".has" does not match the
    // has macro.
    std::string name = (leading_dot ? "." : "") + TokenText(s_, id);
    if (At(TokenKind::kLParen)) {
      const Token open = Next();
      std::vector<ExprPtr> args = ParseArgs();
      // Checked only after the arguments have been read, so that the cursor is past the call and
      // errors inside it are reported too.
      if (IsReservedWord(TokenText(s_, id))) {
        Report(id.start, "reserved identifier: " + TokenText(s_, id));
        return Error(id.start);
      }
      return GlobalCall(open.start, std::move(name), std::move(args));
    }
    // Look ahead for a qualified message name followed by "{".
    size_t k = 0;
    while (PeekAt(k).kind == TokenKind::kDot && PeekAt(k + 1).kind == TokenKind::kIdent) k += 2;
    // Nothing has been consumed yet. In a.b.C{ the lookahead runs over two dot and name pairs to k
    // = 4 and finds the brace. Without a brace the dots are left to ParseMember, which turns them
    // into selects.
    if (PeekAt(k).kind == TokenKind::kLBrace) {
      for (size_t j = 0; j < k; j += 2) {
        Next();
        name += "." + TokenText(s_, Next());
      }
      return ParseStruct(std::move(name));
    }
    if (IsReservedWord(TokenText(s_, id))) {
      Report(id.start, "reserved identifier: " + TokenText(s_, id));
      return Error(id.start);
    }
    (void)start;
    return Ident(id.start, std::move(name));
  }

  ExprPtr ParseList() {
    const Token open = Next();
    // The node is made before its elements and so has a lower id than they do, while calls take
    // their id after their arguments.
    ExprPtr e = New(ExprKind::kList, open.start);
    while (!aborted_ && !At(TokenKind::kRBracket)) {
      SkipOptionalMark();
      e->args.push_back(ParseExpr());
      if (!At(TokenKind::kComma)) break;
      // The loop tests for the bracket again after a comma, which is why [1, 2,] is accepted.
      Next();
    }
    Close(TokenKind::kRBracket, "]", "{']', ','}");
    Finish(e, false);
    return e;
  }

  ExprPtr ParseMap() {
    const Token open = Next();
    ExprPtr e = New(ExprKind::kMap, open.start);
    while (!aborted_ && !At(TokenKind::kRBrace)) {
      SkipOptionalMark();
      Entry entry;
      entry.key = ParseExpr();
      // Taken before Close consumes the token, so the entry is placed at its colon and not at its
      // key.
      entry.offset = Peek().start;
      Close(TokenKind::kColon, ":", "':'");
      entry.value = ParseExpr();
      AddEntry(*e, std::move(entry));
      if (!At(TokenKind::kComma)) break;
      Next();
    }
    Close(TokenKind::kRBrace, "}", "{'}', ','}");
    Finish(e, false);
    return e;
  }

  // Optional entries ("?key: value") are not supported; the mark is reported
  // and passed over so the entry still parses.
  void SkipOptionalMark() {
    if (At(TokenKind::kQuestion)) {
      // Goes through Report, so a question mark never uses up the one syntax error allowed for its
      // token.
      Report(Peek().start, "unsupported syntax '?'");
      Next();
    }
  }
  void AddEntry(Expr& e, Entry entry) {
    // Entries draw from the same id sequence as nodes. Without the push below, depth_ would fall
    // out of step and later nodes would use the wrong slot.
    entry.id = next_id_++;
    depth_.push_back(0);
    e.entries.push_back(std::move(entry));
  }

  // Called with the cursor on the opening brace and the whole qualified name already read.
  ExprPtr ParseStruct(std::string name) {
    const Token open = Next();
    ExprPtr e = New(ExprKind::kStruct, open.start);
    e->name = std::move(name);
    while (!aborted_ && !At(TokenKind::kRBrace)) {
      SkipOptionalMark();
      if (!At(TokenKind::kIdent)) {
        SyntaxError(p_, "mismatched input '" + TokenText(s_, Peek()) + "' expecting {'}', ',', IDENTIFIER}");
        // Close below may want to report this same token again, but SyntaxError drops the repeat.
        break;
      }
      Entry entry;
      entry.field = TokenText(s_, Next());
      entry.offset = Peek().start;
      Close(TokenKind::kColon, ":", "':'");
      entry.value = ParseExpr();
      AddEntry(*e, std::move(entry));
      if (!At(TokenKind::kComma)) break;
      Next();
    }
    Close(TokenKind::kRBrace, "}", "{'}', ','}");
    Finish(e, false);
    return e;
  }

  ExprPtr ParseNumber() {
    const int32_t start = Peek().start;
    bool negative = false;
    if (At(TokenKind::kMinus)) {
      Next();
      negative = true;
    }
    const Token t = Next();
    std::string text = TokenText(s_, t);
    ExprPtr e = New(ExprKind::kConst, start);
    if (t.kind == TokenKind::kDouble) {
      const std::string full = (negative ? "-" : "") + text;
      errno = 0;
      const double v = std::strtod(full.c_str(), nullptr);
      // Too large a number, such as 1e999, comes back as infinity and is refused. One that is too
      // small is not reported and keeps the value strtod gives, close to or equal to zero.
      if (std::isinf(v)) {
        Report(start, "invalid double literal");
        return Error(start);
      }
      e->constant.kind = ConstKind::kDouble;
      e->constant.double_value = v;
      return e;
    }
    const bool is_uint = t.kind == TokenKind::kUint;
    // The u suffix has to go before the digits are read: 0x1Fu becomes 0x1F, then 1F in base 16,
    // which is 31.
    if (is_uint) text.pop_back();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text = text.substr(2);
    }
    unsigned __int128 value = 0;
    bool overflow = false;
    for (char c : text) {
      value = value * base + static_cast<unsigned>(HexValue(static_cast<char32_t>(c)));
      // The flag stays set once raised, so a very long literal is refused even if the 128-bit
      // value later wraps. Until then the value is at most 2^64, and one more digit cannot
      // overflow it.
      if (value > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    }
    if (is_uint) {
      if (overflow || value > UINT64_MAX) {
        Report(start, "invalid uint literal");
        return Error(start);
      }
      e->constant.kind = ConstKind::kUint;
      e->constant.uint_value = static_cast<uint64_t>(value);
      return e;
    }
    // The negative range reaches one further: -9223372036854775808 is accepted, while the same
    // digits without the minus are refused.
    const unsigned __int128 max = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
    if (overflow || value > max) {
      Report(start, "invalid int literal");
      return Error(start);
    }
    e->constant.kind = ConstKind::kInt;
    e->constant.int_value =
        negative ? static_cast<int64_t>(-static_cast<__int128>(value)) : static_cast<int64_t>(value);
    return e;
  }

  ExprPtr ParseString() {
    const Token t = Next();
    ExprPtr e = New(ExprKind::kConst, t.start);
    const bool bytes = t.kind == TokenKind::kBytes;
    std::string value;
    std::string message;
    // The slice runs from token start to token end, prefix and quotes included, as Unquote strips
    // them itself.
    if (!Unquote(s_.substr(t.start, t.end - t.start), bytes, value, message)) {
      Report(t.start, message);
      // The node already made is turned into an error node, keeping its id and place.
      e->kind = ExprKind::kUnspecified;
      return e;
    }
    e->constant.kind = bytes ? ConstKind::kBytes : ConstKind::kString;
    e->constant.text = std::move(value);
    return e;
  }

  // --- calls and macros ---
  ExprPtr GlobalCall(int32_t offset, std::string name, std::vector<ExprPtr> args) {
    // With macros off or another number of arguments, has is an ordinary function call.
    if (options_.macros && name == "has" && args.size() == 1) {
      ExprPtr& arg = args[0];
      if (arg->kind != ExprKind::kSelect) {
        Report(arg->offset, "invalid argument to has() macro");
        return Error(offset);
      }
      // No call node is made. The select itself is marked as a presence test and returned, so in
      // has(a.b.c) only the outermost select, c, is marked.
      arg->test_only = true;
      return std::move(arg);
    }
    // Not counted as chain depth, since nested global calls are already limited by ParseExpr
    // through their arguments.
    return Call(offset, name, nullptr, std::move(args), false);
  }

  ExprPtr MemberCall(int32_t offset, std::string name, ExprPtr target, std::vector<ExprPtr> args) {
    if (options_.macros) {
      const bool two = args.size() == 2;
      // A macro is recognised by name and argument count alone, whatever the target is. A call
      // like a.map(x) with one argument stays a plain member call.
      if ((two && (name == "all" || name == "exists" || name == "exists_one" || name == "existsOne" ||
                   name == "filter" || name == "map")) ||
          (args.size() == 3 && name == "map")) {
        return Expand(offset, name, std::move(target), std::move(args));
      }
    }
    return Call(offset, name, std::move(target), std::move(args), true);
  }

  ExprPtr Acc(int32_t offset) { return Ident(offset, std::string(kAccumulator)); }
  ExprPtr Bool(int32_t offset, bool v) {
    ExprPtr e = New(ExprKind::kConst, offset);
    e->constant.kind = ConstKind::kBool;
    e->constant.bool_value = v;
    return e;
  }
  ExprPtr Int(int32_t offset, int64_t v) {
    ExprPtr e = New(ExprKind::kConst, offset);
    e->constant.kind = ConstKind::kInt;
    e->constant.int_value = v;
    return e;
  }
  ExprPtr Unary(int32_t offset, std::string_view f, ExprPtr a) {
    std::vector<ExprPtr> args;
    args.push_back(std::move(a));
    return Call(offset, f, nullptr, std::move(args), false);
  }
  ExprPtr Ternary(int32_t offset, ExprPtr c, ExprPtr a, ExprPtr b) {
    std::vector<ExprPtr> args;
    args.push_back(std::move(c));
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return Call(offset, op::kConditional, nullptr, std::move(args), false);
  }
  ExprPtr ListOf(int32_t offset, ExprPtr a) {
    ExprPtr e = New(ExprKind::kList, offset);
    e->args.push_back(std::move(a));
    Finish(e, false);
    return e;
  }

  ExprPtr Expand(int32_t offset, const std::string& name, ExprPtr target, std::vector<ExprPtr> args) {
    // The first argument was parsed as an ordinary expression and is only used for its name.
    // Anything else, an error node included, is refused here.
    if (args[0]->kind != ExprKind::kIdent) {
      const bool quantifier = name != "map" && name != "filter";
      Report(args[0]->offset, quantifier ? "argument must be a simple name" : "argument is not an identifier");
      return Error(offset);
    }
    std::string var = args[0]->name;
    // Such a variable would hide the running result from the loop step.
    if (var == kAccumulator || var == "__result__") {
      Report(args[0]->offset, "iteration variable overwrites accumulator variable");
      return Error(offset);
    }
    auto c = std::make_unique<Comprehension>();
    c->iter_var = var;
    c->accu_var = std::string(kAccumulator);
    // The target becomes the range to loop over. The accumulator starts at accu_init, loop_step
    // replaces it for each element while loop_condition holds, and result gives the final value.
    c->iter_range = std::move(target);
    const int32_t o = offset;
    if (name == "all") {
      // The accumulator starts true and is and-ed with each test. The condition ends the loop once
      // it is strictly false, as no later element can change the answer.
      c->accu_init = Bool(o, true);
      c->loop_condition = Unary(o, op::kNotStrictlyFalse, Acc(o));
      c->loop_step = Binary(o, op::kLogicalAnd, Acc(o), std::move(args[1]), false);
      c->result = Acc(o);
    } else if (name == "exists") {
      // The mirror image of all: starts false, or-s each test in, and stops once the accumulator
      // is true, which is why the condition negates it.
      c->accu_init = Bool(o, false);
      c->loop_condition = Unary(o, op::kNotStrictlyFalse, Unary(o, op::kLogicalNot, Acc(o)));
      c->loop_step = Binary(o, op::kLogicalOr, Acc(o), std::move(args[1]), false);
      c->result = Acc(o);
    } else if (name == "exists_one" || name == "existsOne") {
      // Counts the matches and compares with 1 at the end, with no early stop. [1, 2,
      // 3].exists_one(x, x > 2) counts 1 and is true.
      c->accu_init = Int(o, 0);
      c->loop_condition = Bool(o, true);
      c->loop_step = Ternary(o, std::move(args[1]), Binary(o, op::kAdd, Acc(o), Int(o, 1), false), Acc(o));
      c->result = Binary(o, op::kEquals, Acc(o), Int(o, 1), false);
    } else if (name == "map") {
      // Starts from an empty list, whose depth of 0 from New is already right, and appends
      // one-element lists with _+_.
      c->accu_init = New(ExprKind::kList, o);
      c->loop_condition = Bool(o, true);
      if (args.size() == 3) {
        // With three arguments the second is a filter and the third the transform: [1, 2,
        // 3].map(x, x > 1, x * 2) gives [4, 6]. An element that fails the test leaves the
        // accumulator as it was.
        c->loop_step = Ternary(o, std::move(args[1]), Binary(o, op::kAdd, Acc(o), ListOf(o, std::move(args[2])), false),
                               Acc(o));
      } else {
        c->loop_step = Binary(o, op::kAdd, Acc(o), ListOf(o, std::move(args[1])), false);
      }
      c->result = Acc(o);
    } else {  // filter
      c->accu_init = New(ExprKind::kList, o);
      c->loop_condition = Bool(o, true);
      // Like the three-argument map, but the element itself is appended: [1, 2, 3].filter(x, x >
      // 1) gives [2, 3].
      c->loop_step = Ternary(o, std::move(args[1]), Binary(o, op::kAdd, Acc(o), ListOf(o, Ident(o, var)), false),
                             Acc(o));
      c->result = Acc(o);
    }
    ExprPtr e = New(ExprKind::kComprehension, offset);
    e->comprehension = std::move(c);
    // The helper nodes above are uncounted, so a whole macro adds one level to the deepest of its
    // parts.
    Finish(e, true);
    return e;
  }

  std::u32string_view s_;
  const SourceLines& lines_;
  // Never empty, as the lexer ends the list with kEof; Peek and PeekAt rely on that last element.
  std::vector<Token> toks_;
  const ParseOptions& options_;
  std::vector<Issue>& issues_;
  size_t p_ = 0;
  int64_t next_id_ = 1;
  std::vector<int32_t> depth_{0};  // chain depth by node id
  int nesting_ = 0;
  int limit_ = kRecursionCeiling;
  // Once set it stays set, and it is what ends the loops and silences further syntax errors.
  bool aborted_ = false;
  int64_t last_error_token_ = -1;
  size_t parser_issues_ = 0;
};

}  // namespace

SourceLines LinesOf(std::u32string_view runes) {
  // Start offsets in code points, the first always 0. "a\nb" gives 0 and 2, and a final newline
  // adds an empty last line that starts at the end of the text.
  std::vector<int32_t> starts{0};
  for (size_t i = 0; i < runes.size(); ++i) {
    if (runes[i] == '\n') starts.push_back(static_cast<int32_t>(i + 1));
  }
  return SourceLines(std::move(starts), static_cast<int32_t>(runes.size()));
}

ParseResult Parse(std::string_view text, const ParseOptions& options) {
  ParseResult out;
  // The size limit is checked before anything is decoded beyond counting.
  if (options.max_code_points >= 0) {
    const size_t count = base::RuneCount(text);
    if (count > static_cast<size_t>(options.max_code_points)) {
      Issue issue;
      issue.message = base::Sprintf("expression code point size exceeds limit: size: %d, limit %d", count,
                                    options.max_code_points);
      out.issues.push_back(std::move(issue));
      return out;
    }
  }
  const std::u32string runes = DecodeText(text);
  // Stored in the result before lexing because the lexer and the parser both take a reference to
  // it, which needs out to stay in place until the parser is done.
  out.ast.lines = LinesOf(runes);
  std::vector<Token> tokens = Lex(runes, out.ast.lines, out.issues);
  Parser parser(runes, out.ast.lines, std::move(tokens), options, out.issues);
  out.ast.root = parser.Run();
  // Read after Run, since ids are handed out while parsing.
  out.ast.max_id = parser.max_id();
  // Lexer issues come first; order all by place as the reference does, keeping
  // issues without a place first.
  std::stable_sort(out.issues.begin(), out.issues.end(), [](const Issue& a, const Issue& b) {
    // Ties keep their order under the stable sort, so at the same offset a lexer issue stays ahead
    // of a parser issue.
    return a.offset < b.offset;
  });
  return out;
}

}  // namespace quorl::shared::cel
