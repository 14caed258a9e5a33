/*
 * Writes JSON strings, arrays and numbers, and reads JSON in two ways. Reader is a recursive
 * parser that checks a text and reports what it meets to an optional JsonHandler; CompactJson
 * joins it to CompactWriter, which turns those events back into text. ParseJson and
 * ParseOrderedJson instead let nlohmann build the value through BoundedBuilder, which adds a depth
 * count. Both ways stop at kMaxJsonDepth, and ParseBounded runs Reader over the text again to find
 * the offset of the bracket that went too deep.
 */
#include "base/json.h"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::base {

// Adds to out without clearing it. The loop has no step of its own: i moves by the size DecodeRune
// reports, which therefore has to be at least 1 for an invalid byte too.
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
      // JSON allows U+2028 and U+2029 as they are, but older JavaScript takes them for line ends
      // inside a string literal.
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

// The one source of this wording: ParseBounded compares What with it to recognise a depth error,
// so the text must not be built anywhere else.
std::string TooDeepWhat() { return Sprintf("nests deeper than %d levels", kMaxJsonDepth); }

Error TooDeep(size_t offset) { return MakeError<JsonSyntaxError>(offset, TooDeepWhat()); }

}  // namespace

std::string JsonSyntaxError::Message() const {
  return Sprintf("invalid JSON at offset %d: %s", static_cast<int64_t>(Offset), What);
}

// Lays numbers out as JavaScript does: plain digits from 1e-6 up to but not including 1e21, an
// exponent outside that. Expects a finite value, as JSON has no text for NaN or infinity.
std::string FormatJsonNumber(double value) {
  // Negative zero compares equal to 0 as well, so it loses its sign here.
  if (value == 0) return "0";
  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  // The shortest digits that read back as the value, and where the point goes.
  char buffer[64];
  // Without a precision, to_chars gives the shortest form that reads back exactly: 1500 gives
  // "1.5e+03", hence digits "15", exponent 3, k = 2 and n = 4.
  const auto done = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<size_t>(done.ptr - buffer));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.digits times 10^n
  if (k <= n && n <= 21) {
    // With k = 2 and n = 4, "15" gets two zeros and becomes 1500.
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // 12.5 has the digits "125" and n = 2, so the point goes after "12".
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.00015 is 1.5e-04, so n is -3 and three zeros go between the point and "15".
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // 1e21 has n = 22 and comes out as "1e+21"; 1.5e-7 has n = -6 and comes out as "1.5e-7".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  }
  return out;
}

namespace {

// A strict JSON reader that tells a handler (when it has one) what it meets.
class Reader {
 public:
  // Neither the text nor the handler is owned, so both must outlive the reader. A null handler
  // means that the text is only checked.
  Reader(std::string_view text, JsonHandler* handler) : text_(text), handler_(handler) {}

  // Gives the offset just past the value. Whatever follows is left unread, so a caller that wants
  // a single value has to check the rest, as CompactJson does.
  Result<size_t> Value(size_t pos) {
    pos_ = pos;
    SkipSpace();
    QUORL_RETURN_IF_ERROR(ParseValue(0));
    return pos_;
  }

  // The members of the object at pos, each value scanned but not read.
  Result<size_t> Members(size_t pos, const std::function<Result<void>(std::string, std::string_view)>& member) {
    pos_ = pos;
    SkipSpace();
    if (!Take('{')) return Fail(Bad("expected '{'"));
    SkipSpace();
    if (Take('}')) return pos_;
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail(Bad("expected a key"));
      std::string key;
      QUORL_RETURN_IF_ERROR(ParseString(&key));
      SkipSpace();
      if (!Take(':')) return Fail(Bad("expected ':'"));
      SkipSpace();
      const size_t start = pos_;
      // Starts at depth 1 because the object itself is a level; a member then meets the same limit
      // as when the whole object is read.
      QUORL_RETURN_IF_ERROR(ParseValue(1));
      // The view points into the text and ends at the value's last byte, without the spaces after
      // it. Repeated keys are passed on one by one, and an error from the callback ends the walk.
      QUORL_RETURN_IF_ERROR(member(std::move(key), text_.substr(start, pos_ - start)));
      SkipSpace();
      if (Take(',')) continue;
      if (Take('}')) return pos_;
      return Fail(Bad("expected ',' or '}'"));
    }
  }

  size_t pos() const { return pos_; }
  void SkipSpace() { pos_ = SkipJsonSpace(text_, pos_); }

 private:
  Error Bad(std::string_view what) { return MakeError<JsonSyntaxError>(pos_, std::string(what)); }

  // depth: how many arrays and objects hold the value.
  Result<void> ParseValue(int depth) {
    // Spaces are not skipped here; callers do that first.
    if (pos_ >= text_.size()) return Fail(Bad("unexpected end"));
    const char c = text_[pos_];
    if (c == '{') return ParseContainer(depth, true);
    if (c == '[') return ParseContainer(depth, false);
    if (c == '"') {
      // Without a handler a string is only checked: scans of large values
      // (a tokenizer's vocabulary) then build no text.
      if (!handler_) return ParseString(nullptr);
      std::string s;
      QUORL_RETURN_IF_ERROR(ParseString(&s));
      return handler_->String(std::move(s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    if (Word("true")) return handler_ ? handler_->Bool(true) : Ok();
    if (Word("false")) return handler_ ? handler_->Bool(false) : Ok();
    if (Word("null")) return handler_ ? handler_->Null() : Ok();
    return Fail(Bad("unexpected character"));
  }

  // Compares only the word's own length: "truex" is taken as true, and the 'x' is left for
  // whatever reads next to refuse. On a mismatch pos_ stays where it was.
  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Objects and arrays: an opening bracket, members separated by commas, the
  // closing bracket. An object's member is a key, a colon and a value.
  Result<void> ParseContainer(int depth, bool keyed) {
    // Tested before the bracket is consumed and before the handler hears of it, so the error's
    // offset is the bracket's own. The limit also bounds the recursion, and with it the stack that
    // a hostile nesting could use.
    if (depth >= kMaxJsonDepth) return Fail(TooDeep(pos_));
    const char close = keyed ? '}' : ']';
    ++pos_;  // the opening bracket
    if (handler_) QUORL_RETURN_IF_ERROR(keyed ? handler_->BeginObject() : handler_->BeginArray());
    SkipSpace();
    // The empty container is settled here, so the loop can insist on a member after every comma:
    // in "[1,]" the ']' is refused as a value.
    if (!Take(close)) {
      for (;;) {
        SkipSpace();
        if (keyed) {
          if (pos_ >= text_.size() || text_[pos_] != '"') return Fail(Bad("expected a key"));
          std::string key;
          QUORL_RETURN_IF_ERROR(ParseString(handler_ ? &key : nullptr));
          if (handler_) QUORL_RETURN_IF_ERROR(handler_->Key(std::move(key)));
          SkipSpace();
          if (!Take(':')) return Fail(Bad("expected ':'"));
          SkipSpace();
        }
        QUORL_RETURN_IF_ERROR(ParseValue(depth + 1));
        SkipSpace();
        if (Take(',')) continue;
        if (Take(close)) break;
        return Fail(Bad(keyed ? "expected ',' or '}'" : "expected ',' or ']'"));
      }
    }
    // An error returns before this point, so after a failure a handler may have seen a Begin
    // without its End.
    if (!handler_) return Ok();
    return keyed ? handler_->EndObject() : handler_->EndArray();
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Expects pos_ just after the 'u' and moves it only when all four digits are good, so an error
  // points at the first digit's place.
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

  static void Put(std::string* decoded, char c) {
    if (decoded) *decoded += c;
  }

  // Reads the string at pos_ into *decoded, or only checks it when decoded is null.
  Result<void> ParseString(std::string* decoded) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return Fail(Bad("unterminated string"));
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return Ok();
      }
      // The cast matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would
      // pass for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail(Bad("control character in string"));
      if (c != '\\') {
        // The run of plain bytes up to the next quote, escape or control
        // character at once: large files (a tokenizer's vocabulary) are
        // mostly such runs.
        size_t end = pos_ + 1;
        while (end < text_.size()) {
          const auto b = static_cast<unsigned char>(text_[end]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          ++end;
        }
        if (decoded) decoded->append(text_, pos_, end - pos_);
        pos_ = end;
        continue;
      }
      if (++pos_ >= text_.size()) return Fail(Bad("unterminated escape"));
      // Leaves pos_ past the escape letter, where Hex4 expects the digits to start.
      const char e = text_[pos_++];
      switch (e) {
        case '"': Put(decoded, '"'); break;
        case '\\': Put(decoded, '\\'); break;
        case '/': Put(decoded, '/'); break;
        case 'b': Put(decoded, '\b'); break;
        case 'f': Put(decoded, '\f'); break;
        case 'n': Put(decoded, '\n'); break;
        case 'r': Put(decoded, '\r'); break;
        case 't': Put(decoded, '\t'); break;
        case 'u': {
          QUORL_ASSIGN_OR_RETURN(uint32_t unit, Hex4());
          char32_t rune = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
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
            // An unpaired half has no UTF-8 form, so it is replaced; the string as a whole is
            // still accepted.
            rune = kReplacementChar;
          }
          if (decoded) AppendRune(*decoded, rune);
          break;
        }
        default:
          return Fail(Bad("unknown escape"));
      }
    }
  }

  Result<void> ParseNumber() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!digit()) return Fail(Bad("bad number"));
    // A leading zero stands alone. "01" is read as 0 with the '1' left over, which inside an array
    // fails as a missing comma.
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
    // The literal is passed on as written, without a conversion, so long numbers lose no digits
    // here.
    return handler_ ? handler_->Number(text_.substr(start, pos_ - start)) : Ok();
  }

  std::string_view text_;
  JsonHandler* handler_;
  size_t pos_ = 0;
};

// Writes what it is told as compact JSON, strings escaped as AppendJsonString
// escapes them.
class CompactWriter final : public JsonHandler {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  Result<void> Null() override { return Put("null"); }
  Result<void> Bool(bool value) override { return Put(value ? "true" : "false"); }
  Result<void> Number(std::string_view literal) override { return Put(literal); }
  Result<void> String(std::string value) override {
    // Must come before the text, since it may write the comma that belongs in front.
    Separate();
    AppendJsonString(out_, value);
    return Ok();
  }
  Result<void> BeginObject() override { return Open('{'); }
  Result<void> Key(std::string key) override {
    Separate();
    AppendJsonString(out_, key);
    out_ += ':';
    after_key_ = true;
    return Ok();
  }
  Result<void> EndObject() override { return Close('}'); }
  Result<void> BeginArray() override { return Open('['); }
  Result<void> EndArray() override { return Close(']'); }

 private:
  // A comma before every value of a container but its first; none between
  // a key and its value.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_.empty()) {
      // For [1,2] the flag is true at the 1, which clears it, so the 2 gets a comma. At the top
      // level first_ is empty and nothing is written.
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }
  Result<void> Put(std::string_view text) {
    Separate();
    out_ += text;
    return Ok();
  }
  Result<void> Open(char c) {
    // Runs while the parent is still on top of first_. After the push it would clear the new
    // container's flag instead, and the first member would get a stray comma.
    Separate();
    out_ += c;
    first_.push_back(true);
    return Ok();
  }
  Result<void> Close(char c) {
    out_ += c;
    first_.pop_back();
    return Ok();
  }

  std::string& out_;
  // One entry for each open container, true until its first member is written. It relies on Begin
  // and End calls that balance, as Reader makes them.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace

// Takes just the four space characters that JSON names. A pos at or past the end comes back
// unchanged.
size_t SkipJsonSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

Result<size_t> ScanJsonValue(std::string_view text, size_t pos) { return Reader(text, nullptr).Value(pos); }

Result<size_t> ReadJson(std::string_view text, JsonHandler& handler, size_t pos) {
  return Reader(text, &handler).Value(pos);
}

Result<size_t> ForEachJsonMember(std::string_view text, size_t pos,
                                 const std::function<Result<void>(std::string, std::string_view)>& member) {
  return Reader(text, nullptr).Members(pos, member);
}

// Key order, repeated keys and number literals stay as they were, but strings are decoded and
// escaped anew, so "\/" comes out as "/".
Result<std::string> CompactJson(std::string_view text) {
  std::string out;
  CompactWriter writer(out);
  Reader reader(text, &writer);
  QUORL_RETURN_IF_ERROR(reader.Value(0));
  reader.SkipSpace();
  // For "1 2" the value ends at 1 and the space is skipped, so the error is at offset 2.
  if (reader.pos() != text.size()) {
    return Fail(MakeError<JsonSyntaxError>(reader.pos(), "text after the value"));
  }
  return out;
}

namespace {

// nlohmann's own value builder, with every array and object counted: the
// reading stops at the first one that opens a level too many.
template <class Json>
class BoundedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // With exceptions off, dom_ reports failure by returning false. It fills root in place, so root
  // must outlive the builder.
  explicit BoundedBuilder(Json& root) : dom_(root, /*allow_exceptions_=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& literal) { return dom_.number_float(value, literal); }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  // Open comes first, so a container that is too deep never reaches dom_; the false result makes
  // nlohmann stop reading.
  bool start_object(std::size_t size) { return Open() && dom_.start_object(size); }
  bool key(string_t& key) { return dom_.key(key); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return Open() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& ex) {
    position_ = position;
    what_ = ex.what();
    return false;
  }

  // Tells the two kinds of stop apart, since sax_parse returns false for a syntax error as well.
  bool too_deep() const { return too_deep_; }
  // The offset of the character the error was found at: nlohmann counts
  // the characters read, that one included.
  size_t offset() const { return position_ > 0 ? position_ - 1 : 0; }
  // "syntax error while parsing value - invalid literal; last read: 'tru'",
  // without the exception's name and the line and column before it.
  std::string what() const {
    std::string_view what = what_;
    if (what.starts_with("[json.exception.")) {
      if (const size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // A separate step, because some messages have the bracketed name but not this prefix, such as
    // the one for a number too large for a double.
    if (what.starts_with("parse error")) {
      if (const size_t colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return std::string(what);
  }

 private:
  bool Open() {
    // Has to stay the same test as in Reader's ParseContainer, or the second scan in ParseBounded
    // would not stop at the same bracket.
    if (depth_ >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
  size_t position_ = 0;
  std::string what_;
};

template <class Json>
Result<Json> ParseBounded(std::string_view text) {
  Json root;
  BoundedBuilder<Json> builder(root);
  // sax_parse is strict by default, so text after the value is an error here too.
  if (Json::sax_parse(text, &builder)) return root;
  if (!builder.too_deep()) return Fail(MakeError<JsonSyntaxError>(builder.offset(), builder.what()));
  // The builder is not told where it stopped. Our reader refuses the same
  // bracket, since nlohmann took every byte before it (after a byte order
  // mark, which only nlohmann skips).
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // The scan starts after the mark, but offsets still count from the beginning of the text.
  auto scanned = ScanJsonValue(text, start);
  if (!scanned) {
    if (const auto* syntax = As<JsonSyntaxError>(scanned.error()); syntax && syntax->What == TooDeepWhat()) {
      return Fail(scanned.error());
    }
  }
  // Reached when the scan did not end in a depth error; the error then names the start of the
  // text, as no better offset is known.
  return Fail(TooDeep(start));
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) { return ParseBounded<nlohmann::json>(text); }

// ordered_json keeps the keys in the order of the text, where nlohmann::json sorts them.
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text) {
  return ParseBounded<nlohmann::ordered_json>(text);
}

}  // namespace quorl::base
