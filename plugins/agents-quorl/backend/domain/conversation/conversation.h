// The records every part of the assistant passes around, and the text form
// of a model choice: the escaped connection id, "|", the model id. The
// escaping keeps "|" out of the connection id, so the first "|" splits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::agents_quorl::backend::domain::conversation {

struct ToolCall {
  std::string ID;         // the model's id for the call
  std::string Name;       // the tool's name
  std::string Arguments;  // JSON text
  std::string About;      // a short subject, for display
  std::string Path;       // a file the call concerns, for display
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct Message {
  std::string Role;  // "system", "user", "assistant" or "tool"
  std::string Text;
  std::vector<ToolCall> ToolCalls;  // assistant messages only
  std::string ToolCallID;           // a "tool" message: the call it answers
  friend bool operator==(const Message&, const Message&) = default;
};

struct Tool {
  std::string Name;
  std::string Title;
  std::string Description;
  std::string Parameters;  // raw JSON schema
  bool IsReadOnly = false;
  std::vector<std::string> Instructions;
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct Model {
  std::string ConnectionID;
  std::string Field;  // the row field that holds the model
  std::string ID;
  friend bool operator==(const Model&, const Model&) = default;
};

struct Turn {
  std::vector<Message> Messages;
  std::vector<Tool> Tools;
  std::optional<double> Temperature;
  int64_t MaxTokens = 0;  // 0 when unset
  conversation::Model Model;
};

struct Reply {
  conversation::Message Message;
  bool IsCut = false;  // the model stopped at its length limit
};

struct ChatConnection {
  std::string ID;
  std::string Name;
  std::string ModelField;  // empty when the row has no model list
  friend bool operator==(const ChatConnection&, const ChatConnection&) = default;
};

struct ModelOption {
  std::string ID;
  std::string Title;
  friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

struct Scope {
  std::map<std::string, std::string> Context;
  std::string VaultID;
  std::string ConnectionID;
};

struct ToolResult {
  std::string Text;
  bool IsError = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// "%" -> "%25", "|" -> "%7C", one pass.
std::string EscapeConnectionID(std::string_view id);
// "%7C" -> "|", "%25" -> "%", one pass; any other "%" sequence stays.
std::string UnescapeConnectionID(std::string_view escaped);
// The choice text of a connection's model.
std::string FormatChoice(std::string_view connection_id, std::string_view model_id);

struct Choice {
  std::string ConnectionID;
  std::string ModelID;
  friend bool operator==(const Choice&, const Choice&) = default;
};
// None when there is no "|" or either side of the first one is empty.
std::optional<Choice> ParseChoice(std::string_view text);

}  // namespace quorl::plugins::agents_quorl::backend::domain::conversation
