// The proofreading plugin's mount: the host clients and the host's model
// connections, the settings, and the command "proofreading.create".
#pragma once

#include <string>

#include "base/result.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/server/server.h"
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

namespace quorl::plugins::tools_proofreading::backend::service {

inline constexpr std::string_view kCreateCommand = "proofreading.create";
inline constexpr std::string_view kVersionArgument = "version-id";
// The JSON API of the front-end: the corrections of a note's text, which
// the page shows and writes itself.
inline constexpr std::string_view kServiceName = "qx.quorl.tools.proofreading";
inline constexpr std::string_view kCorrectTextMethod = "CorrectText";

// "proofread %d lines of %s and corrected %d", and the unanswered batches
// when there were any.
std::string FormatMessage(std::string_view path, const usecase::proofread::ProofreadResult& result);

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::tools_proofreading::backend::service
