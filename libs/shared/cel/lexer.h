// The CEL lexer: code points in, tokens out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/cel/ast.h"

namespace quorl::shared::cel {

enum class TokenKind {
  kEof,
  kIdent,
  kInt,
  kUint,
  kDouble,
  kString,
  kBytes,
  kTrue,
  kFalse,
  kNull,
  kIn,
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kDot,
  kComma,
  kColon,
  kQuestion,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kPercent,
  kNot,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAnd,
  kOr,
  kBackquoted,  // `name`: recognised so that it can be refused plainly
};

struct Token {
  TokenKind kind = TokenKind::kEof;
  int32_t start = 0;  // code point offsets, end excluded
  int32_t end = 0;
};

// The text as code points; an invalid UTF-8 byte is one U+FFFD.
std::u32string DecodeText(std::string_view text);
std::string EncodeText(std::u32string_view runes);

// Splits the text into tokens, the last one kEof. Each refused character gives
// one "token recognition error at: '<c>'" issue and lexing goes on after it; a
// malformed string literal is refused as one stretch.
std::vector<Token> Lex(std::u32string_view runes, const SourceLines& lines, std::vector<Issue>& issues);

// The source text of a token, as the parser's messages quote it.
std::string TokenText(std::u32string_view runes, const Token& token);

// True for the names CEL reserves for later use (not true, false, null, in).
bool IsReservedWord(std::string_view name);

}  // namespace quorl::shared::cel
