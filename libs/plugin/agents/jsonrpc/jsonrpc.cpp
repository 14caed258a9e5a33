/*
 * Reads one line into the raw parts of a JSON-RPC message and writes calls, notifications, results
 * and errors as single objects. Parse walks the top-level members and copies ids and payloads as
 * text, decoding only the method and the error. The writers insert raw ids, params and results
 * unchecked, so these must already be valid JSON, and they add no line end.
 */
#include "plugin/agents/jsonrpc/jsonrpc.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quorl::plugin::agents::jsonrpc {

namespace {

using nlohmann::json;

// Null means no error and leaves ok alone; a value such as "error":5 clears ok, which makes Parse
// reject the line. A missing code or one that is no integer stays 0, and a message that is no
// string stays empty.
std::optional<RpcError> ReadRpcError(std::string_view raw, bool& ok) {
  auto parsed = base::ParseJson(raw);
  if (!parsed || parsed->is_null()) return std::nullopt;
  const json& value = *parsed;
  if (!value.is_object()) {
    ok = false;
    return std::nullopt;
  }
  RpcError err;
  if (auto code = value.find("code"); code != value.end() && code->is_number_integer()) err.code = code->get<int64_t>();
  if (auto message = value.find("message"); message != value.end() && message->is_string()) {
    err.message = message->get<std::string>();
  }
  return err;
}

// Leaves the object open: each writer has to add the closing brace.
std::string Head() { return R"({"jsonrpc":"2.0")"; }

}  // namespace

std::optional<Message> Parse(std::string_view line) {
  size_t start = base::SkipJsonSpace(line, 0);
  // A batch, which starts with '[', is turned away here as well.
  if (start >= line.size() || line[start] != '{') return std::nullopt;
  Message msg;
  bool ok = true;
  auto end = base::ForEachJsonMember(line, start, [&](std::string key, std::string_view value) -> base::Result<void> {
    if (key == "id") {
      msg.id = std::string(value);
    } else if (key == "method") {
      auto method = base::ParseJson(value);
      if (method && method->is_string()) {
        msg.method = method->get<std::string>();
      } else if (!method || !method->is_null()) {
        // A null method counts as missing, while one such as 5 rejects the whole line.
        ok = false;
      }
    } else if (key == "params") {
      msg.params = std::string(value);
    } else if (key == "result") {
      msg.result = std::string(value);
    } else if (key == "error") {
      msg.error = ReadRpcError(value, ok);
    }
    return base::Ok();
  });
  if (!end || !ok) return std::nullopt;
  // Only white space may follow the object, so a line like {} {} gives no message.
  if (base::SkipJsonSpace(line, *end) != line.size()) return std::nullopt;
  return msg;
}

std::string WriteCall(int64_t id, std::string_view method, std::string_view params) {
  std::string out = Head();
  out += R"(,"id":)" + std::to_string(id) + R"(,"method":)";
  base::AppendJsonString(out, method);
  if (!params.empty()) out += R"(,"params":)" + std::string(params);
  out += '}';
  return out;
}

std::string WriteNotification(std::string_view method, std::string_view params) {
  std::string out = Head() + R"(,"method":)";
  base::AppendJsonString(out, method);
  if (!params.empty()) out += R"(,"params":)" + std::string(params);
  out += '}';
  return out;
}

std::string WriteResult(std::string_view raw_id, std::string_view result) {
  // An empty result is written as null, since the key needs a value for the line to stay valid
  // JSON.
  return Head() + R"(,"id":)" + std::string(raw_id) + R"(,"result":)" + std::string(result.empty() ? "null" : result) +
         "}";
}

std::string WriteError(std::string_view raw_id, int64_t code, std::string_view message) {
  std::string out = Head() + R"(,"id":)" + std::string(raw_id) + R"(,"error":{"code":)" + std::to_string(code) +
                    R"(,"message":)";
  base::AppendJsonString(out, message);
  out += "}}";
  return out;
}

}  // namespace quorl::plugin::agents::jsonrpc
