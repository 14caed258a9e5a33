/*
 * Turns a request's messages into a system text and a prompt, or into one text for both.
 * SplitMessages sorts the messages by role and hands the conversation to WritePrompt; WriteRequest
 * runs the split and joins its halves with WriteText.
 */
#include "plugin/agents/completion/completion.h"

#include <cctype>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugin::agents::completion {

namespace {
// An empty text is blank too. The bytes are read as unsigned char because std::isspace is
// undefined for negative values.
bool IsBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (!std::isspace(c)) return false;
  }
  return true;
}
}  // namespace

std::string WritePrompt(const std::vector<const ::quorl::llm::Message*>& conversation) {
  if (conversation.size() == 1) return conversation.front()->text();
  std::string out;
  for (size_t i = 0; i < conversation.size(); ++i) {
    if (i > 0) out += "\n\n";
    // An empty role also gets the label User, as SplitMessages lets it into the conversation.
    out += conversation[i]->role() == "assistant" ? "Assistant" : "User";
    out += ":\n";
    out += conversation[i]->text();
  }
  return out;
}

base::Result<Split> SplitMessages(const google::protobuf::RepeatedPtrField<::quorl::llm::Message>& messages) {
  std::vector<std::string> system;
  // Pointers into messages, which are used only during this call.
  std::vector<const ::quorl::llm::Message*> conversation;
  for (const auto& message : messages) {
    const std::string& role = message.role();
    if (role == "system") {
      system.push_back(message.text());
    } else if (role == "user" || role == "assistant" || role.empty()) {
      conversation.push_back(&message);
    } else {
      return base::Fail(base::NewError("unknown role " + base::JsonString(role)));
    }
  }
  if (conversation.empty()) return base::Fail(base::NewError("the request holds no message to answer"));
  Split split;
  for (size_t i = 0; i < system.size(); ++i) {
    if (i > 0) split.System += "\n\n";
    split.System += system[i];
  }
  split.Prompt = WritePrompt(conversation);
  return split;
}

std::string WriteText(const Split& split) {
  // The blank text is dropped only here; Split still holds it as written.
  if (IsBlank(split.System)) return split.Prompt;
  return split.System + "\n\n" + split.Prompt;
}

base::Result<std::string> WriteRequest(const google::protobuf::RepeatedPtrField<::quorl::llm::Message>& messages) {
  QUORL_ASSIGN_OR_RETURN(Split split, SplitMessages(messages));
  return WriteText(split);
}

}  // namespace quorl::plugin::agents::completion
