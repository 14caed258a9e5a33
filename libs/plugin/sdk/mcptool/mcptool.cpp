/*
 * Translates in both directions between the host's tools and MCP. NewTool takes a declaration and
 * passes its schemas through ReadObject, which splits an object into raw members so that "type"
 * can be judged without disturbing the rest; NewResult takes the answer of a call. The functions
 * keep no state between calls, and input they can't read leads to a default instead of an error.
 */
#include "plugin/sdk/mcptool/mcptool.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quorl::plugin::sdk::mcptool {
namespace {

constexpr std::string_view kObjectSchema = R"({"type":"object"})";

// Whether a member's raw JSON decodes to the string "object".
bool IsObjectType(const std::map<std::string, std::string>& members) {
  auto it = members.find("type");
  if (it == members.end()) return false;
  auto value = base::ParseJson(it->second);
  return value && value->is_string() && value->get_ref<const std::string&>() == "object";
}

}  // namespace

std::optional<std::map<std::string, std::string>> ReadObject(std::string_view bytes) {
  const size_t start = base::SkipJsonSpace(bytes, 0);
  if (start >= bytes.size() || bytes[start] != '{') return std::nullopt;
  std::map<std::string, std::string> members;
  auto end = base::ForEachJsonMember(bytes, start, [&](std::string key, std::string_view value) -> base::Result<void> {
    members[std::move(key)] = std::string(value);  // a repeated name: the last one stands
    return base::Ok();
  });
  // Only space may follow the closing brace: {"type":"object"} x is refused as a whole.
  if (!end || base::SkipJsonSpace(bytes, *end) != bytes.size()) return std::nullopt;
  return members;
}

std::string ReadInputSchema(std::string_view bytes) {
  auto members = ReadObject(bytes);
  if (!members) return std::string(kObjectSchema);
  if (IsObjectType(*members)) return std::string(bytes);
  (*members)["type"] = "\"object\"";
  std::string out = "{";
  for (const auto& [key, raw] : *members) {  // std::map: ordered by name
    auto compact = base::CompactJson(raw);
    // One member that can't be compacted gives up the whole schema, not just that member.
    if (!compact) return std::string(kObjectSchema);
    // A length of 1 means only the brace is written, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    base::AppendJsonString(out, key);
    out += ':';
    out += *compact;
  }
  out += '}';
  return out;
}

shared::mcp::Tool NewTool(const tools::ToolInfo& info) {
  shared::mcp::Tool tool;
  tool.name = info.Name;
  tool.title = info.Title;
  tool.description = info.Description;
  tool.input_schema = ReadInputSchema(info.InputSchema);
  const bool read_only = info.Effect == tools::Effect::kReadOnly;
  tool.annotations.read_only = read_only;
  tool.annotations.idempotent = read_only;
  // Not the opposite of read_only: an unspecified effect sets neither.
  tool.annotations.destructive = info.Effect == tools::Effect::kReadWrite;
  tool.annotations.open_world =
      std::find(info.Requires.begin(), info.Requires.end(), "link:open") != info.Requires.end();
  // An output schema is kept as written or left out, without the repair that input schemas get.
  if (auto output = ReadObject(info.OutputSchema); output && IsObjectType(*output)) {
    tool.output_schema = info.OutputSchema;
  }
  return tool;
}

shared::mcp::ToolResult NewResult(std::string_view name, const tools::CallResponse* response,
                                  const ErrorTexts& texts) {
  shared::mcp::ToolResult result;
  // A null response reads as no error and ends at the empty result below.
  const tools::ErrorCode code = response ? response->Error : tools::ErrorCode::kNone;
  // The codes come before the result, so a result sent along with one is ignored.
  if (code == tools::ErrorCode::kUnknownTool) {
    result.is_error = true;
    result.texts.push_back(texts.unknown_tool + std::string(name));
    return result;
  }
  if (code == tools::ErrorCode::kBadArguments) {
    result.is_error = true;
    result.texts.push_back(texts.bad_arguments);
    return result;
  }
  if (!response || !response->Result) return result;
  const tools::CallResult& answer = *response->Result;
  result.is_error = answer.IsError;
  result.structured = answer.Structured;
  // Structured content doubles as the text when there is none; with both empty no text is added,
  // even for an error.
  const std::string& text = answer.Text.empty() ? answer.Structured : answer.Text;
  if (!text.empty()) result.texts.push_back(text);
  return result;
}

}  // namespace quorl::plugin::sdk::mcptool
