/*
 * Reads what a tool call is about in two ways: ReadSubject parses complete JSON arguments, while
 * ReadPartialText scans text that may still be arriving. The scan finds the key and the extent of
 * its string without parsing the rest, then DecodePartialText decodes that run up to the first
 * thing it cannot read. No state is kept between calls, so a caller with a growing text passes it
 * from the start each time.
 */
#include "plugin/agents/toolcall/toolcall.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/unicode.h"

namespace quorl::plugin::agents::toolcall {

namespace {

// A missing key and a value of another type both read as empty, so callers need one test to fall
// through to the next key.
std::string StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at run[at]; -1 when cut or not hexadecimal.
int32_t ReadHex4(std::string_view run, size_t at) {
  if (at + 4 > run.size()) return -1;
  int32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int h = Hex(run[at + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The range of the code point decides the number of bytes: 0xE9 lies below 0x800 and becomes C3
// A9.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The content of a JSON string that may be cut anywhere, decoded up to the
// longest prefix that reads: one pass, so a long value streamed piece by
// piece costs no more than its length each time. A lone surrogate escape
// reads as U+FFFD, as lenient JSON readers take it.
std::string DecodePartialText(std::string_view run) {
  std::string out;
  size_t i = 0;
  while (i < run.size()) {
    const unsigned char c = static_cast<unsigned char>(run[i]);
    if (c == '\\') {
      if (i + 1 >= run.size()) break;
      const char e = run[i + 1];
      const char* simple = nullptr;
      switch (e) {
        case '"': simple = "\""; break;
        case '\\': simple = "\\"; break;
        case '/': simple = "/"; break;
        case 'b': simple = "\b"; break;
        case 'f': simple = "\f"; break;
        case 'n': simple = "\n"; break;
        case 'r': simple = "\r"; break;
        case 't': simple = "\t"; break;
        default: break;
      }
      if (simple != nullptr) {
        out.append(simple);
        i += 2;
        continue;
      }
      if (e != 'u') return out;
      const int32_t first = ReadHex4(run, i + 2);
      if (first < 0) return out;
      if (first >= 0xD800 && first < 0xDC00) {
        // A pair is read whole; a high half cut before its low half ends here.
        if (i + 6 >= run.size()) return out;
        if (run.substr(i + 6, 2) == "\\u") {
          const int32_t second = ReadHex4(run, i + 8);
          if (second < 0 && i + 12 > run.size()) return out;
          if (second >= 0xDC00 && second < 0xE000) {
            AppendUTF8(out, 0x10000 + ((static_cast<uint32_t>(first) - 0xD800) << 10) +
                                (static_cast<uint32_t>(second) - 0xDC00));
            i += 12;
            continue;
          }
        } else if (i + 7 >= run.size() && run[i + 6] == '\\') {
          return out;
        }
        AppendUTF8(out, 0xFFFD);
        // Only the high half is consumed; what follows it is decoded on its own in the next round.
        i += 6;
        continue;
      }
      AppendUTF8(out, first >= 0xDC00 && first < 0xE000 ? 0xFFFD : static_cast<uint32_t>(first));
      i += 6;
      continue;
    }
    if (c < 0x20) return out;
    // The high bits of the lead byte give the length; 0 marks a byte that cannot start a
    // character, such as a stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > run.size()) return out;
    if (len > 1 && !base::IsValidUTF8(run.substr(i, len))) return out;
    out.append(run.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

Subject ReadSubject(std::string_view arguments) {
  // Arguments that are cut short do not parse, so they give an empty Subject and not a partial
  // one.
  auto parsed = base::ParseJson(arguments);
  if (!parsed || !parsed->is_object()) return {};
  const nlohmann::json& object = *parsed;
  Subject out;
  out.path = StringMember(object, "path");
  if (out.path.empty()) out.path = StringMember(object, "file");
  for (const char* key : {"query", "about", "title"}) {
    out.subject = StringMember(object, key);
    if (!out.subject.empty()) break;
  }
  if (out.subject.empty()) out.subject = out.path;
  return out;
}

std::string ReadPartialText(std::string_view text, std::string_view key) {
  // With its quotes the key does not match the tail of a longer key, nor an escaped \"path\"
  // inside a value, where a backslash stands before the closing quote.
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  at += quoted.size();
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != ':') return {};
  ++at;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != '"') return {};
  ++at;
  // A backslash skips the character after it too, so an escaped quote does not end the value. A
  // backslash at the end of the text takes end one past it, hence the clamp below.
  size_t end = at;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  return DecodePartialText(text.substr(at, std::min(end, text.size()) - at));
}

}  // namespace quorl::plugin::agents::toolcall
