// JSON-RPC 2.0 over lines: the messages a client writes and the parts of a
// line it reads. Ids and payloads stay raw JSON text, so an answer is matched
// on the exact text of its id (1 and "1" are different ids).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugin::agents::jsonrpc {

// The most bytes one message line may take with its "\n".
inline constexpr size_t kLineLimit = 4 * 1024 * 1024;

// Error codes of the protocol.
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kServerError = -32000;

struct RpcError {
  int64_t code = 0;
  std::string message;
};

// One line as read. Raw members hold the JSON text exactly as written and are
// empty when the key is missing.
struct Message {
  std::string id;      // raw; "null" when the line says null
  std::string method;  // empty when missing or not a text
  std::string params;  // raw
  std::string result;  // raw
  std::optional<RpcError> error;

  bool HasId() const { return !id.empty() && id != "null"; }
  bool IsRequest() const { return !method.empty() && HasId(); }
  bool IsNotification() const { return !method.empty() && !HasId(); }
  bool IsResponse() const { return method.empty(); }
};

// The message of a line, or none when the line is no JSON object (or its
// "method" or "error" are of the wrong shape).
std::optional<Message> Parse(std::string_view line);

// {"jsonrpc":"2.0","id":<id>,"method":...,"params":...}; params is raw JSON.
std::string WriteCall(int64_t id, std::string_view method, std::string_view params);
// {"jsonrpc":"2.0","method":...,"params":...}
std::string WriteNotification(std::string_view method, std::string_view params);
// {"jsonrpc":"2.0","id":<raw id>,"result":<raw result>}
std::string WriteResult(std::string_view raw_id, std::string_view result);
// {"jsonrpc":"2.0","id":<raw id>,"error":{"code":...,"message":...}}
std::string WriteError(std::string_view raw_id, int64_t code, std::string_view message);

// Request ids of one peer: 1, 2, 3, ... Not safe for concurrent use.
class Ids {
 public:
  int64_t Next() { return ++last_; }
  int64_t Last() const { return last_; }

 private:
  int64_t last_ = 0;
};

}  // namespace quorl::plugin::agents::jsonrpc
