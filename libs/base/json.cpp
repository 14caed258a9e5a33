#include "base/json.h"

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::base {

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto d = DecodeRune(s, i);
    const char32_t r = d.rune;
    if (!d.valid) {
      out += "\\ufffd";
    } else if (r == '"') {
      out += "\\\"";
    } else if (r == '\\') {
      out += "\\\\";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&') {
      out += "\\u00";
      out += kHex[r >> 4];
      out += kHex[r & 0xF];
    } else if (r == 0x2028) {
      out += "\\u2028";
    } else if (r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

std::string JsonArray(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, items[i]);
  }
  out += ']';
  return out;
}

std::string JsonArray(std::span<const int64_t> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(items[i]);
  }
  out += ']';
  return out;
}

namespace {

constexpr int kMaxDepth = 1000;

// A strict JSON scanner that can also write the compact form.
class Scanner {
 public:
  Scanner(std::string_view text, std::string* out) : text_(text), out_(out) {}

  Result<size_t> Value(size_t pos) {
    pos_ = pos;
    SkipSpace();
    QUORL_RETURN_IF_ERROR(ParseValue(0));
    return pos_;
  }

  size_t pos() const { return pos_; }
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

 private:
  Error Bad(std::string_view what) {
    return Errorf("invalid JSON at offset %d: %s", static_cast<int64_t>(pos_), what);
  }

  Result<void> ParseValue(int depth) {
    if (depth > kMaxDepth) return Fail(Bad("nested too deeply"));
    if (pos_ >= text_.size()) return Fail(Bad("unexpected end"));
    const char c = text_[pos_];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') return ParseString();
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        Emit(word);
        pos_ += word.size();
        return Ok();
      }
    }
    return Fail(Bad("unexpected character"));
  }

  // Objects and arrays: an opening bracket, members separated by commas, the
  // closing bracket. An object's member is a key, a colon and a value.
  Result<void> ParseObject(int depth) { return ParseContainer(depth, '{', '}', true); }
  Result<void> ParseArray(int depth) { return ParseContainer(depth, '[', ']', false); }

  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    Emit(std::string_view(&c, 1));
    ++pos_;
    return true;
  }

  Result<void> ParseContainer(int depth, char open, char close, bool keyed) {
    Take(open);
    SkipSpace();
    if (Take(close)) return Ok();
    for (;;) {
      SkipSpace();
      if (keyed) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return Fail(Bad("expected a key"));
        QUORL_RETURN_IF_ERROR(ParseString());
        SkipSpace();
        if (!Take(':')) return Fail(Bad("expected ':'"));
        SkipSpace();
      }
      QUORL_RETURN_IF_ERROR(ParseValue(depth + 1));
      SkipSpace();
      if (Take(',')) continue;
      if (Take(close)) return Ok();
      return Fail(Bad(keyed ? "expected ',' or '}'" : "expected ',' or ']'"));
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<uint32_t> Hex4() {
    if (pos_ + 4 > text_.size()) return Fail(Bad("short \\u escape"));
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = HexValue(text_[pos_ + k]);
      if (h < 0) return Fail(Bad("bad \\u escape"));
      v = v * 16 + static_cast<uint32_t>(h);
    }
    pos_ += 4;
    return v;
  }

  Result<void> ParseString() {
    ++pos_;  // opening quote
    std::string decoded;
    for (;;) {
      if (pos_ >= text_.size()) return Fail(Bad("unterminated string"));
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail(Bad("control character in string"));
      if (c != '\\') {
        decoded += c;
        ++pos_;
        continue;
      }
      if (++pos_ >= text_.size()) return Fail(Bad("unterminated escape"));
      const char e = text_[pos_++];
      switch (e) {
        case '"': decoded += '"'; break;
        case '\\': decoded += '\\'; break;
        case '/': decoded += '/'; break;
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        case 'u': {
          QUORL_ASSIGN_OR_RETURN(uint32_t unit, Hex4());
          char32_t rune = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            const size_t save = pos_;
            pos_ += 2;
            QUORL_ASSIGN_OR_RETURN(uint32_t low, Hex4());
            if (low >= 0xDC00 && low <= 0xDFFF) {
              rune = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
              rune = kReplacementChar;
            }
          } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            rune = kReplacementChar;
          }
          AppendRune(decoded, rune);
          break;
        }
        default:
          return Fail(Bad("unknown escape"));
      }
    }
    if (out_) AppendJsonString(*out_, decoded);
    return Ok();
  }

  Result<void> ParseNumber() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!digit()) return Fail(Bad("bad number"));
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digit()) return Fail(Bad("bad number"));
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) return Fail(Bad("bad number"));
      while (digit()) ++pos_;
    }
    Emit(text_.substr(start, pos_ - start));
    return Ok();
  }

  void Emit(std::string_view s) {
    if (out_) out_->append(s);
  }

  std::string_view text_;
  std::string* out_;
  size_t pos_ = 0;
};

}  // namespace

Result<size_t> ScanJsonValue(std::string_view text, size_t pos) {
  Scanner scanner(text, nullptr);
  return scanner.Value(pos);
}

Result<std::string> CompactJson(std::string_view text) {
  std::string out;
  Scanner scanner(text, &out);
  QUORL_RETURN_IF_ERROR(scanner.Value(0));
  scanner.SkipSpace();
  if (scanner.pos() != text.size()) {
    return Fail(Errorf("invalid JSON at offset %d: text after the value", static_cast<int64_t>(scanner.pos())));
  }
  return out;
}

}  // namespace quorl::base
