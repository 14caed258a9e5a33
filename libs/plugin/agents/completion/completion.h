// A completion request's messages as the texts one agent turn is given:
// the system texts apart, the conversation as one prompt.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "llm/llm.pb.h"

namespace quorl::plugin::agents::completion {

struct Split {
  std::string System;  // the system messages' texts joined by an empty line
  std::string Prompt;
  friend bool operator==(const Split&, const Split&) = default;
};

// Fails with "unknown role %q" at the first message of a role other than
// system, user, assistant or none, and with "the request holds no message
// to answer" when only system messages remain.
base::Result<Split> SplitMessages(const google::protobuf::RepeatedPtrField<::quorl::llm::Message>& messages);
// One message: its text alone. Several: "User:\n…" and "Assistant:\n…"
// blocks joined by an empty line.
std::string WritePrompt(const std::vector<const ::quorl::llm::Message*>& conversation);
// For programs that take one text: the prompt alone when the system text
// is blank, else the system text, an empty line and the prompt.
std::string WriteText(const Split& split);
base::Result<std::string> WriteRequest(const google::protobuf::RepeatedPtrField<::quorl::llm::Message>& messages);

}  // namespace quorl::plugin::agents::completion
