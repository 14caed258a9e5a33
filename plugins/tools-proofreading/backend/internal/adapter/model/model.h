// The model behind the proofreading: one "llm.complete" call through the
// host's model connections at interactive priority, and the canned
// completion that stands in for a missing connection in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::model {

namespace llm = plugin::sdk::contracts::llm;

// "proofreading is off: add a connection on the Connections page, then
// choose it in the settings of LLM Proofreading"
const base::Error& ErrOff();

using Completer = std::function<base::Result<llm::pb::CompleteResult>(
    const base::Context&, const llm::pb::CompleteRequest&, plugin::sdk::connection::Priority)>;

// One Complete call through the caller, which it borrows.
Completer NewCompleter(const plugin::sdk::connection::Caller& caller);
// Where no connection serves the operation, the canned completion answers.
Completer WithMock(Completer real);
// Every marked line with text comes back as "n|text [proofread]".
base::Result<llm::pb::CompleteResult> CompleteMock(const base::Context& ctx, const llm::pb::CompleteRequest& request);

// The system and user prompts as two messages, no temperature, no limit.
usecase::proofread::AskModel NewAsk(Completer completer);

// The switch of the canned completion: exactly "true".
bool IsMockOn(std::string_view value);

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::model
