/*
 * Translates between the JSON text of the connection list and connection records, and makes new
 * connection ids. ListElements cuts the list into element texts and decodes each with
 * DecodeConnection, keeping the text even when decoding fails. ReadConnections puts the decoded
 * ones into a File and turns the others into notices; DropInvalidConnections is a separate, later
 * step that judges the content of the whole list. Writing goes through WriteConnectionEntry, one
 * entry at a time.
 */
#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/file.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

namespace connection = domain::connection;

// A member of a connection object by its name in any letter case; an exact
// match wins over one that differs in case, a later member over an earlier.
const Value* FindMember(const Value& object, std::string_view name) {
  if (const auto exact = object.find(name); exact != object.end()) return &*exact;
  const Value* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    // Only the key is lowered, so name must be passed in lower case.
    if (base::ToLowerASCII(key) == name) found = &value;
  }
  return found;
}

// Gives false just for a member that is present and neither text nor null. A missing or null
// member leaves the target as it was, which for a new connection is empty.
bool ReadText(const Value& object, std::string_view name, std::string& to) {
  const Value* v = FindMember(object, name);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  to = v->get<std::string>();
  return true;
}

}  // namespace

std::optional<connection::Connection> DecodeConnection(std::string_view raw) {
  auto decoded = DecodeValue(raw);
  if (!decoded) return std::nullopt;
  connection::Connection c;
  // A null element has an acceptable shape and so causes no shape notice; its validity is left to
  // DropInvalidConnections.
  if (decoded->is_null()) return c;
  if (!decoded->is_object()) return std::nullopt;
  if (!ReadText(*decoded, "id", c.ID) || !ReadText(*decoded, "type", c.TypeID) || !ReadText(*decoded, "name", c.Name)) {
    return std::nullopt;
  }
  if (const Value* revision = FindMember(*decoded, "revision"); revision && !revision->is_null()) {
    // The literal must be a whole number: find its text again.
    std::optional<int64_t> whole;
    (void)base::ForEachJsonMember(raw, 0, [&](std::string key, std::string_view value) {
      if (base::ToLowerASCII(key) != "revision") return base::Ok();
      int64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The number must use up the whole literal: 1 is taken, 1.5 stops at the point, and "2" in
      // quotes fails at its first character. A number too large for int64_t fails as well.
      if (ec == std::errc() && end == value.data() + value.size()) whole = n;
      else if (value != "null") whole.reset();
      return base::Ok();
    });
    if (!whole) return std::nullopt;
    c.Revision = *whole;
  }
  // Missing or null fields leave the map empty; any other value that is no object rejects the
  // whole element.
  if (const Value* fields = FindMember(*decoded, "fields"); fields && !fields->is_null()) {
    if (!fields->is_object()) return std::nullopt;
    for (const auto& [key, value] : fields->items()) c.Fields[key] = value;
  }
  return c;
}

base::Result<std::vector<RawElement>> ListElements(std::string_view raw) {
  std::vector<RawElement> out;
  const size_t start = base::SkipJsonSpace(raw, 0);
  if (start >= raw.size() || raw[start] != '[') return base::Fail(base::NewError("not a list"));
  size_t pos = base::SkipJsonSpace(raw, start + 1);
  // The empty list is settled before the loop, because each round of the loop expects a value at
  // pos.
  if (pos < raw.size() && raw[pos] == ']') return out;
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(const size_t end, base::ScanJsonValue(raw, pos));
    const std::string_view text = raw.substr(pos, end - pos);
    // An unreadable element is added too, without a connection, so that an index in the result is
    // the element's place in the list.
    out.push_back({std::string(text), DecodeConnection(text)});
    pos = base::SkipJsonSpace(raw, end);
    if (pos < raw.size() && raw[pos] == ',') {
      // A value has to follow the comma: for "[1,]" the next scan meets the bracket and fails.
      pos = base::SkipJsonSpace(raw, pos + 1);
      continue;
    }
    if (pos < raw.size() && raw[pos] == ']') return out;
    return base::Fail(base::NewError("not a list"));
  }
}

void ReadConnections(File& file, std::string_view raw) {
  // Clearing first keeps connections already in the File from mixing with those read, also when
  // the text turns out to be no list.
  file.Connections.clear();
  // A null list means no connections and gives no notice, whereas ListElements would fail on it.
  if (base::TrimSpace(raw) == "null") return;
  auto elements = ListElements(raw);
  if (!elements) {
    file.AddNotice("quorl.json: connections is not a list; its connections are ignored");
    return;
  }
  for (size_t i = 0; i < elements->size(); ++i) {
    const auto& element = (*elements)[i];
    if (!element.connection) {
      // The index counts the elements as written, skipped ones included: if the first of three is
      // fine and the others are not, the notices name connections[1] and connections[2].
      file.AddNotice(base::Sprintf("quorl.json: %s[%d] has the wrong shape; the connection is ignored", "connections",
                                   static_cast<int64_t>(i)));
      continue;
    }
    file.Connections.push_back(*element.connection);
  }
}

// Needs the list that ReadConnections filled. Each connection that FilterValid rejects, such as
// one whose id is used twice, leaves the list with a notice giving its id and the reason.
void DropInvalidConnections(File& file) {
  auto filtered = connection::FilterValid(file.Connections);
  for (const auto& rejection : filtered.Rejections) {
    file.AddNotice(base::Sprintf("quorl.json: connection %q: %s; the connection is ignored", rejection.ID,
                                 rejection.Reason));
  }
  file.Connections = std::move(filtered.Valid);
}

base::Result<std::string> WriteConnectionEntry(const connection::Connection& c) {
  std::string out = "{\"id\":";
  base::AppendJsonString(out, c.ID);
  out += ",\"type\":";
  base::AppendJsonString(out, c.TypeID);
  out += ",\"name\":";
  base::AppendJsonString(out, c.Name);
  out += ",\"revision\":" + std::to_string(c.Revision) + ",\"fields\":";
  // Starting from an object rather than a default Value makes a connection without fields come out
  // as {} and not as null.
  Value fields = Value::object();
  for (const auto& [key, value] : c.Fields) fields[key] = value;
  QUORL_RETURN_IF_ERROR(AppendValue(out, fields));
  out += '}';
  return out;
}

base::Result<std::string> WriteConnectionsJSON(const std::vector<connection::Connection>& connections) {
  std::string out = "[";
  for (size_t i = 0; i < connections.size(); ++i) {
    if (i > 0) out += ',';
    QUORL_ASSIGN_OR_RETURN(const std::string entry, WriteConnectionEntry(connections[i]));
    out += entry;
  }
  out += ']';
  return out;
}

base::Result<std::string> CreateConnectionID() {
  uint8_t bytes[4];
  // A failing random source is passed on as an error; no substitute id is made.
  if (auto random = base::SecureRandom(bytes); !random) {
    return base::Fail(base::Errorf("read random bytes for the id of a connection: %w", random.error()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "c";
  for (uint8_t b : bytes) {
    // The high four bits come first, so the byte 0x3f becomes "3f" and four bytes give eight
    // digits.
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

}  // namespace quorl::core::kernel::adapter::settings
