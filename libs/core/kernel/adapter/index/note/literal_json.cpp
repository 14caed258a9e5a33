#include "core/kernel/adapter/index/note/literal_json.h"

#include <string>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using shared::note::yaml::Value;

// A JSON reader whose numbers keep their literal text; a number beyond the
// range of a double is no failure here.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : text_(text) {}

  base::Result<Value> ReadDocument() {
    QUORL_ASSIGN_OR_RETURN(Value v, ReadValue(0));
    SkipSpace();
    if (pos_ != text_.size()) return Fail("unexpected text after the value");
    return v;
  }

  base::Result<Value> ReadFirst() { return ReadValue(0); }

 private:
  static constexpr int kMaxDepth = 512;

  base::Error Error(std::string_view what) const {
    return base::Errorf("%s at offset %d", what, static_cast<int64_t>(pos_));
  }
  base::Result<Value> Fail(std::string_view what) const { return base::Fail(Error(what)); }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  base::Result<Value> ReadValue(int depth) {
    if (depth > kMaxDepth) return Fail("values nested too deep");
    SkipSpace();
    if (pos_ >= text_.size()) return Fail("unexpected end of the text");
    const char c = text_[pos_];
    if (c == '{') return ReadObject(depth);
    if (c == '[') return ReadArray(depth);
    if (c == '"') {
      QUORL_ASSIGN_OR_RETURN(std::string s, ReadString());
      return Value::String(std::move(s));
    }
    if (Consume("true")) return Value::Bool(true);
    if (Consume("false")) return Value::Bool(false);
    if (Consume("null")) return Value::Null();
    if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
    return Fail("unexpected character");
  }

  base::Result<Value> ReadObject(int depth) {
    ++pos_;  // {
    Value object = Value::Map();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
      QUORL_ASSIGN_OR_RETURN(std::string key, ReadString());
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      QUORL_ASSIGN_OR_RETURN(Value v, ReadValue(depth + 1));
      object.mutable_members().emplace_back(std::move(key), std::move(v));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return object;
      }
      return Fail("expected ',' or '}'");
    }
  }

  base::Result<Value> ReadArray(int depth) {
    ++pos_;  // [
    Value list = Value::List();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return list;
    }
    for (;;) {
      QUORL_ASSIGN_OR_RETURN(Value v, ReadValue(depth + 1));
      list.mutable_items().push_back(std::move(v));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return list;
      }
      return Fail("expected ',' or ']'");
    }
  }

  base::Result<Value> ReadNumber() {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return Fail("a number without digits");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("a number without digits after its point");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("a number without digits in its exponent");
    }
    const std::string literal(text_.substr(start, pos_ - start));
    auto number = Value::Number(literal);
    if (!number) return Fail("a number that cannot be read");
    return std::move(*number);
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  base::Result<char32_t> ReadHex4() {
    if (pos_ + 4 > text_.size()) return base::Fail(Error("a short \\u escape"));
    char32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(text_[pos_ + i]);
      if (d < 0) return base::Fail(Error("a bad \\u escape"));
      u = u * 16 + static_cast<char32_t>(d);
    }
    pos_ += 4;
    return u;
  }

  base::Result<std::string> ReadString() {
    ++pos_;  // "
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return base::Fail(Error("a control character in a string"));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          QUORL_ASSIGN_OR_RETURN(char32_t u, ReadHex4());
          if (u >= 0xD800 && u <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const size_t back = pos_;
            pos_ += 2;
            QUORL_ASSIGN_OR_RETURN(char32_t low, ReadHex4());
            if (low >= 0xDC00 && low <= 0xDFFF) {
              u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = back;
            }
          }
          // A lone surrogate reads as the replacement character.
          if (u >= 0xD800 && u <= 0xDFFF) u = base::kReplacementChar;
          base::AppendRune(out, u);
          break;
        }
        default:
          return base::Fail(Error("a bad escape"));
      }
    }
    return base::Fail(Error("a string without its end"));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<Value> ReadLiteralJson(std::string_view text) { return LiteralReader(text).ReadDocument(); }

base::Result<Value> ReadFirstLiteralJson(std::string_view text) { return LiteralReader(text).ReadFirst(); }

}  // namespace quorl::core::kernel::adapter::index::note
