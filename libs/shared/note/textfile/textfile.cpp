#include "shared/note/textfile/textfile.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::shared::note::textfile {

QUORL_DEFINE_ERROR(ErrSelectorNotJSON, kInvalidArgument, "textfile: the selector is not JSON")

namespace {

// The selector with its insignificant white space removed and, inside its
// strings, the raw characters that texts have escaped escaped the same way;
// every escape already written stays as it is (a plugin's "\u00e9" is kept).
base::Result<std::string> CompactSelector(std::string_view json) {
  QUORL_ASSIGN_OR_RETURN(const size_t end, base::ScanJsonValue(json));
  if (base::SkipJsonSpace(json, end) != json.size()) return base::Fail(base::NewError("text after the value"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!in_string) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
      in_string = c == '"';
      ++i;
    } else if (c == '\\') {
      out.append(json.substr(i, 2));  // a valid value: an escape always has its second character
      i += 2;
    } else if (c == '"') {
      out += c;
      in_string = false;
      ++i;
    } else {
      const auto d = base::DecodeRune(json, i);
      if (!d.valid) {
        out += "\\ufffd";
      } else if (d.rune == '<' || d.rune == '>' || d.rune == '&') {
        out += "\\u00";
        out += kHex[d.rune >> 4];
        out += kHex[d.rune & 0xF];
      } else if (d.rune == 0x2028) {
        out += "\\u2028";
      } else if (d.rune == 0x2029) {
        out += "\\u2029";
      } else {
        out.append(json.substr(i, d.size));
      }
      i += d.size;
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> Encode(const std::vector<domain::TextSegment>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    const domain::TextSegment& s = segments[i];
    out += "{\"text\":";
    base::AppendJsonString(out, s.Text);
    if (!s.Heading.empty()) {
      out += ",\"heading\":";
      base::AppendJsonString(out, s.Heading);
    }
    if (!s.Selector.empty()) {
      auto compact = CompactSelector(s.Selector.view());
      if (!compact) return base::Fail(base::Errorf("segment %d: %w", i, ErrSelectorNotJSON()));
      out += ",\"selector\":";
      out += *compact;
    }
    out += "}\n";
  }
  return out;
}

namespace {

bool KeyIs(std::string_view key, std::string_view want) { return base::ToLowerASCII(key) == want; }

// The text of a JSON string literal. Invalid UTF-8 and lone surrogates in it
// read as U+FFFD: the compact form has them so, and is what gets decoded.
base::Result<std::string> DecodeString(std::string_view literal) {
  QUORL_ASSIGN_OR_RETURN(const std::string compact, base::CompactJson(literal));
  QUORL_ASSIGN_OR_RETURN(const nlohmann::json value, base::ParseJson(compact));
  if (!value.is_string()) return base::Fail(base::NewError("the value is not a JSON string"));
  return value.get<std::string>();
}

// A text field: a string, or null for none.
base::Result<void> ReadText(std::string_view key, std::string_view literal, std::string& field) {
  if (literal == "null") return base::Ok();
  if (literal.empty() || literal[0] != '"') {
    return base::Fail(base::Errorf("the value of %q is not a text", key));
  }
  QUORL_ASSIGN_OR_RETURN(field, DecodeString(literal));
  return base::Ok();
}

base::Result<domain::TextSegment> DecodeLine(std::string_view line) {
  domain::TextSegment segment;
  if (line.empty() || line[0] != '{') return base::Fail(base::NewError("the line is not a JSON object"));
  QUORL_ASSIGN_OR_RETURN(
      const size_t end,
      base::ForEachJsonMember(line, 0, [&](std::string raw_key, std::string_view value) -> base::Result<void> {
        // Keys compare as the compact form writes them: invalid UTF-8 as U+FFFD.
        const std::string key = base::ToValidUTF8(raw_key);
        if (KeyIs(key, "text")) {
          QUORL_RETURN_IF_ERROR(ReadText(key, value, segment.Text));
        } else if (KeyIs(key, "heading")) {
          QUORL_RETURN_IF_ERROR(ReadText(key, value, segment.Heading));
        } else if (KeyIs(key, "selector")) {
          segment.Selector = value == "null" ? domain::Selector() : domain::Selector(value);
        }
        return base::Ok();
      }));
  if (base::SkipJsonSpace(line, end) != line.size()) {
    return base::Fail(base::Errorf("invalid JSON at offset %d: text after the object", end));
  }
  return segment;
}

}  // namespace

base::Result<std::vector<domain::TextSegment>> Decode(std::string_view bytes) {
  std::vector<domain::TextSegment> segments;
  int64_t number = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    auto segment = DecodeLine(line);
    if (!segment) return base::Fail(base::Errorf("textfile: line %d: %w", number, segment.error()));
    segments.push_back(std::move(*segment));
  }
  return segments;
}

}  // namespace quorl::shared::note::textfile
