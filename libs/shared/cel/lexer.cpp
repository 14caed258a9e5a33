/*
 * Splits an expression, decoded into code points, into tokens that hold positions instead of text.
 * Run skips white space and comments and hands each other position to LexOne, which goes by the
 * first character and passes numbers, strings and backquoted names to their own methods. A stretch
 * that fits no token becomes an issue and scanning resumes behind it, so one pass can report
 * several errors. TokenText needs the same code points that were lexed, as the positions index
 * into them.
 */
#include "shared/cel/lexer.h"

#include <array>

#include "base/unicode.h"

namespace quorl::shared::cel {
namespace {

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsHex(char32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The ranges are ASCII and independent of locale, so a letter such as 'é' cannot be part of an
// identifier.
bool IsIdentStart(char32_t c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentPart(char32_t c) { return IsIdentStart(c) || IsDigit(c); }
bool IsWhite(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Holds a view and two references and owns none of them, so the code points, lines and issue list
// must outlive it.
class Lexer {
 public:
  Lexer(std::u32string_view runes, const SourceLines& lines, std::vector<Issue>& issues)
      : s_(runes), lines_(lines), issues_(issues) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    const int32_t n = static_cast<int32_t>(s_.size());
    int32_t i = 0;
    while (i < n) {
      const char32_t c = s_[i];
      if (IsWhite(c)) {
        ++i;
        continue;
      }
      // Must come before LexOne, which would read "//" as two division signs. The newline that
      // ends the comment is left for the white space test.
      if (c == '/' && At(i + 1) == '/') {
        while (i < n && s_[i] != '\n') ++i;
        continue;
      }
      const int32_t start = i;
      TokenKind kind;
      int32_t end = 0;
      // The loop ends because LexOne moves end past i on success and failure alike.
      if (LexOne(i, kind, end)) {
        out.push_back(Token{kind, start, end});
        i = end;
        continue;
      }
      // end is where the failed attempt stopped: at least one character.
      Refuse(start, end);
      i = end;
    }
    // The list is closed by an empty kEof token at the end of the text, even when there is nothing
    // else in it.
    out.push_back(Token{TokenKind::kEof, n, n});
    return out;
  }

 private:
  // Yields 0 outside the text, so lookahead needs no bounds checks. 0 belongs to none of the
  // character classes above, which is what stops the scanning loops at the end.
  char32_t At(int32_t i) const { return i >= 0 && i < static_cast<int32_t>(s_.size()) ? s_[i] : 0; }

  void Refuse(int32_t start, int32_t end) {
    Issue issue;
    issue.message = "Syntax error: token recognition error at: '" + EncodeText(s_.substr(start, end - start)) + "'";
    issue.offset = start;
    issue.location = lines_.LocationOf(start);
    issues_.push_back(std::move(issue));
  }

  // Lexes one token at i; on failure sets end past the refused stretch.
  bool LexOne(int32_t i, TokenKind& kind, int32_t& end) {
    const char32_t c = s_[i];
    // Set before anything else, so one-character tokens need not touch it and a plain failure
    // still refuses one character.
    end = i + 1;
    // Prefers the longer operator: "<=" is a single kLe, while "< =" gives kLt and then a refused
    // '='.
    auto two = [&](char32_t next, TokenKind pair, TokenKind single) {
      if (At(i + 1) == next) {
        end = i + 2;
        kind = pair;
      } else {
        kind = single;
      }
      return true;
    };
    switch (c) {
      case '(': kind = TokenKind::kLParen; return true;
      case ')': kind = TokenKind::kRParen; return true;
      case '[': kind = TokenKind::kLBracket; return true;
      case ']': kind = TokenKind::kRBracket; return true;
      case '{': kind = TokenKind::kLBrace; return true;
      case '}': kind = TokenKind::kRBrace; return true;
      case ',': kind = TokenKind::kComma; return true;
      case ':': kind = TokenKind::kColon; return true;
      case '?': kind = TokenKind::kQuestion; return true;
      case '+': kind = TokenKind::kPlus; return true;
      case '-': kind = TokenKind::kMinus; return true;
      case '*': kind = TokenKind::kStar; return true;
      case '/': kind = TokenKind::kSlash; return true;
      case '%': kind = TokenKind::kPercent; return true;
      case '!': return two('=', TokenKind::kNe, TokenKind::kNot);
      case '<': return two('=', TokenKind::kLe, TokenKind::kLt);
      case '>': return two('=', TokenKind::kGe, TokenKind::kGt);
      case '=':
        if (At(i + 1) == '=') {
          end = i + 2;
          kind = TokenKind::kEq;
          return true;
        }
        // A single '=' is no operator here, and end still covers just that character. Single '&'
        // and '|' are refused the same way.
        return false;
      case '&':
        if (At(i + 1) == '&') {
          end = i + 2;
          kind = TokenKind::kAnd;
          return true;
        }
        return false;
      case '|':
        if (At(i + 1) == '|') {
          end = i + 2;
          kind = TokenKind::kOr;
          return true;
        }
        return false;
      case '`': return LexBackquoted(i, kind, end);
      case '.':
        // ".5" is a number, but a dot before anything other than a digit is the selector.
        if (IsDigit(At(i + 1))) return LexNumber(i, kind, end);
        kind = TokenKind::kDot;
        return true;
      case '"':
      case '\'':
        kind = TokenKind::kString;
        return LexString(i, false, end);
      default: break;
    }
    if (IsDigit(c)) return LexNumber(i, kind, end);
    if (IsIdentStart(c)) {
      // String prefixes: r, b, and b followed by r, in either case.
      int32_t j = i;
      bool bytes = false;
      bool raw = false;
      // The prefix is tentative until a quote follows, and otherwise j goes back to i and the word
      // is read as an identifier. So br"x" is one bytes literal, while rb"x" is the identifier rb
      // followed by a string.
      if (s_[j] == 'b' || s_[j] == 'B') {
        bytes = true;
        ++j;
      }
      if (At(j) == 'r' || At(j) == 'R') {
        raw = true;
        ++j;
      }
      if ((bytes || raw) && (At(j) == '"' || At(j) == '\'')) {
        kind = bytes ? TokenKind::kBytes : TokenKind::kString;
        return LexString(j, raw, end);
      }
      j = i;
      while (IsIdentPart(At(j))) ++j;
      end = j;
      const std::u32string_view word = s_.substr(i, j - i);
      kind = TokenKind::kIdent;
      // The whole word is compared, so "index" stays an identifier and does not start with the
      // operator "in". Reserved words also come out as kIdent, and IsReservedWord tells them
      // apart.
      if (word == U"true") kind = TokenKind::kTrue;
      else if (word == U"false") kind = TokenKind::kFalse;
      else if (word == U"null") kind = TokenKind::kNull;
      else if (word == U"in") kind = TokenKind::kIn;
      return true;
    }
    return false;
  }

  bool LexBackquoted(int32_t i, TokenKind& kind, int32_t& end) {
    int32_t j = i + 1;
    auto ok = [](char32_t c) { return IsIdentPart(c) || c == '.' || c == '-' || c == '/' || c == ' '; };
    while (ok(At(j))) ++j;
    // At least one character is needed between the backquotes, so an empty pair is refused.
    if (At(j) == '`' && j > i + 1) {
      end = j + 1;
      kind = TokenKind::kBackquoted;
      return true;
    }
    end = (j < static_cast<int32_t>(s_.size())) ? j + 1 : j;
    return false;
  }

  // Reads a number without a sign, as '-' is a token of its own. The caller has made sure of a
  // digit, or of a dot with a digit after it.
  bool LexNumber(int32_t i, TokenKind& kind, int32_t& end) {
    int32_t j = i;
    // The grammar's hexadecimal prefix is a lowercase "0x" only.
    if (s_[j] == '0' && At(j + 1) == 'x' && IsHex(At(j + 2))) {
      j += 2;
      while (IsHex(At(j))) ++j;
      if (At(j) == 'u' || At(j) == 'U') {
        end = j + 1;
        kind = TokenKind::kUint;
      } else {
        end = j;
        kind = TokenKind::kInt;
      }
      return true;
    }
    while (IsDigit(At(j))) ++j;
    bool is_float = false;
    // The digit after the dot is required, so "1.size" gives an int, a dot and an identifier.
    if (At(j) == '.' && IsDigit(At(j + 1))) {
      is_float = true;
      j += 1;
      while (IsDigit(At(j))) ++j;
    }
    if (At(j) == 'e' || At(j) == 'E') {
      // k looks ahead and j moves only once a digit is found. "2e5" is a double even without a
      // dot, while "1e+" falls back to the int 1, the identifier e and a plus.
      int32_t k = j + 1;
      if (At(k) == '+' || At(k) == '-') ++k;
      if (IsDigit(At(k))) {
        while (IsDigit(At(k))) ++k;
        j = k;
        is_float = true;
      }
    }
    // Decided before the unsigned suffix, so "1.5u" is the double 1.5 followed by the identifier
    // u.
    if (is_float) {
      end = j;
      kind = TokenKind::kDouble;
      return true;
    }
    if (At(j) == 'u' || At(j) == 'U') {
      end = j + 1;
      kind = TokenKind::kUint;
      return true;
    }
    end = j;
    kind = TokenKind::kInt;
    return true;
  }

  // Checks an escape at s_[j] == '\\'; returns its length or 0 when invalid
  // (with bad set to where the check stopped).
  int32_t EscapeLength(int32_t j, int32_t& bad) const {
    const char32_t c = At(j + 1);
    switch (c) {
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v':
      case '"': case '\'': case '\\': case '?': case '`':
        return 2;
      case 'x': case 'X': return HexRun(j, 2, 2, bad);
      case 'u': return HexRun(j, 2, 4, bad);
      case 'U': return HexRun(j, 2, 8, bad);
      default: break;
    }
    // Octal escapes have exactly three digits, the first at most 3, so the largest is \377, or
    // 255.
    if (c >= '0' && c <= '3') {
      for (int32_t k = 2; k <= 3; ++k) {
        const char32_t d = At(j + k);
        if (!(d >= '0' && d <= '7')) {
          bad = j + k;
          return 0;
        }
      }
      return 4;
    }
    bad = j + 1;
    return 0;
  }
  int32_t HexRun(int32_t j, int32_t skip, int32_t count, int32_t& bad) const {
    for (int32_t k = 0; k < count; ++k) {
      if (!IsHex(At(j + skip + k))) {
        bad = j + skip + k;
        return 0;
      }
    }
    return skip + count;
  }

  // A string body from the quote at q; the literal's end, or the refused stretch.
  bool LexString(int32_t q, bool raw, int32_t& end) {
    const int32_t n = static_cast<int32_t>(s_.size());
    const char32_t quote = s_[q];
    // Two quotes with no third are an empty string, not the start of a triple-quoted one.
    const bool triple = At(q + 1) == quote && At(q + 2) == quote;
    int32_t j = q + (triple ? 3 : 1);
    // A failed attempt is refused up to and including the character it stopped at.
    auto fail = [&](int32_t at) {
      end = at < n ? at + 1 : n;
      return false;
    };
    while (true) {
      if (j >= n) return fail(n);
      const char32_t c = s_[j];
      if (triple) {
        // Within triple quotes, one or two quotes in a row and line breaks are ordinary content.
        // Just three together end the literal.
        if (c == quote && At(j + 1) == quote && At(j + 2) == quote) {
          end = j + 3;
          return true;
        }
      } else {
        if (c == quote) {
          end = j + 1;
          return true;
        }
        // An ordinary string may not run over a line end, raw or not.
        if (c == '\n' || c == '\r') return fail(j);
      }
      // Stepping over the whole escape keeps \" from closing the string. In a raw string the
      // backslash is plain, so r"\" ends at its second quote.
      if (c == '\\' && !raw) {
        int32_t bad = j;
        const int32_t len = EscapeLength(j, bad);
        if (len == 0) return fail(bad);
        j += len;
        continue;
      }
      ++j;
    }
  }

  std::u32string_view s_;
  const SourceLines& lines_;
  std::vector<Issue>& issues_;
};

}  // namespace

// Positions after this step count code points, not bytes: in "é+1" the plus is at 1, although it
// is the third byte of the UTF-8 text.
std::u32string DecodeText(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    out.push_back(r.rune);
    i += r.size;
  }
  return out;
}

std::string EncodeText(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t c : runes) base::AppendRune(out, c);
  return out;
}

// Issues are appended to the caller's list and tokens are returned even when there are some, so
// the result alone does not show whether lexing succeeded.
std::vector<Token> Lex(std::u32string_view runes, const SourceLines& lines, std::vector<Issue>& issues) {
  return Lexer(runes, lines, issues).Run();
}

std::string TokenText(std::u32string_view runes, const Token& token) {
  // The end token covers no text, so it gets a visible name in place of an empty string.
  if (token.kind == TokenKind::kEof) return "<EOF>";
  return EncodeText(runes.substr(token.start, token.end - token.start));
}

// true, false, null and in are not listed because the lexer already gives them kinds of their own.
bool IsReservedWord(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kReserved = {
      "as", "break", "const", "continue", "else", "for", "function", "if",
      "import", "let", "loop", "package", "namespace", "return", "var", "void"};
  if (name == "while") return true;
  for (std::string_view r : kReserved) {
    if (r == name) return true;
  }
  return false;
}

}  // namespace quorl::shared::cel
