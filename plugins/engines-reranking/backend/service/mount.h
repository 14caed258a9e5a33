// The reranking engine's composition: the host's inference queue and model
// files, the profile folder, the ONNX Runtime holder and the cross-encoder
// behind the reranking use case, served as a connection provider.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "engines-reranking/backend/usecase/reranking/reranking.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/server/server.h"
#include "shared/onnx/prepare.h"

namespace quorl::plugins::engines_reranking::backend::service {

// One line per problem on standard error: the subject, ": " and the error.
void ReportToConsole(const std::string& subject, const base::Error& err);

// The use case over the host's queue and model-file fetch, the profile
// folder of the plugin's data folder and the cross-encoder.
base::Result<std::unique_ptr<usecase::reranking::Reranking>> OpenRerankingUseCase(
    plugin::sdk::host::InferenceQueue queue, std::shared_ptr<const shared::onnx::ModelFiles> fetch);

// "llm.rerank", "llm.models" and "connections.detected" over the use case,
// which the table's operations share.
plugin::sdk::connection::Provider NewProvider(std::shared_ptr<usecase::reranking::Reranking> reranking);

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::engines_reranking::backend::service
