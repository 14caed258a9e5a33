// The records of one model call as this plugin works with them: the
// connection's call (type, fields, secrets, row options) and the requests and
// answers of the model operations. The serving edge maps the wire messages
// onto these.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::plugins::connections_llm::backend::domain::messages {

struct Call {
  std::string ConnectionID;
  std::string Type;
  std::map<std::string, std::string> Fields;
  // Key to value; never printed or logged.
  std::map<std::string, std::string> Secrets;
  std::map<std::string, std::string> Options;

  // A missing key reads as "".
  std::string Field(const std::string& key) const { return Lookup(Fields, key); }
  std::string Secret(const std::string& key) const { return Lookup(Secrets, key); }
  std::string Option(const std::string& key) const { return Lookup(Options, key); }

 private:
  static std::string Lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  }
};

struct Message {
  std::string Role;
  std::string Text;
};

struct CompleteRequest {
  std::vector<Message> Messages;
  std::optional<double> Temperature;
  int32_t MaxTokens = 0;
};

struct CompleteResult {
  std::string Text;
};

struct ToolCall {
  std::string ID;
  std::string Name;
  std::string ArgumentsJSON;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolDefinition {
  std::string Name;
  std::string Description;
  std::string ParametersJSON;
};

struct ChatMessage {
  std::string Role;
  std::string Text;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;
};

struct ChatRequest {
  std::vector<ChatMessage> Messages;
  std::vector<ToolDefinition> Tools;
  std::optional<double> Temperature;
  int32_t MaxTokens = 0;
};

// Exactly one of the two is set.
struct ChatFrame {
  std::optional<std::string> TextDelta;
  std::optional<ToolCall> Call;
};

enum class FinishReason { kUnspecified = 0, kStop = 1, kToolCalls = 2, kLength = 3 };

struct ChatFinish {
  FinishReason Reason = FinishReason::kUnspecified;
};

struct Option {
  std::string Value;
  std::string Title;
  std::string Group;
  friend bool operator==(const Option&, const Option&) = default;
};

struct OptionsQuery {
  std::vector<std::string> Operations;
  bool IsFresh = false;
};

struct ListedOptions {
  std::vector<Option> Options;
  bool IsPartial = false;
};

struct Profile {
  std::string Model;
  std::string Source;
  std::string Pooling;
  std::string QueryPrefix;
  std::string DocumentPrefix;
  int32_t Width = 0;
  int32_t MaxTokens = 0;
};

}  // namespace quorl::plugins::connections_llm::backend::domain::messages
