#include "engines-reranking/backend/service/mount.h"

#include <cstdio>

#include "engines-reranking/backend/internal/adapter/engine/engine.h"
#include "engines-reranking/backend/internal/adapter/profilefiles/profilefiles.h"
#include "plugin/engines/modelfiles/modelfiles.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/host/dependency.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_reranking::backend::service {

namespace connection = plugin::sdk::connection;
namespace llm = plugin::sdk::contracts::llm;
namespace host = plugin::sdk::host;
namespace reranking = usecase::reranking;

void ReportToConsole(const std::string& subject, const base::Error& err) {
  std::fprintf(stderr, "%s: %s\n", subject.c_str(), err.Message().c_str());
}

namespace {

// The SDK's reranking role over the use case: the request's query and
// documents in, the scores out; the instruction is not used.
class Reranker final : public llm::Reranker {
 public:
  explicit Reranker(std::shared_ptr<reranking::Reranking> use) : use_(std::move(use)) {}
  base::Result<::quorl::rerank::RerankResult> Rerank(const base::Context& ctx, const connection::Call& call,
                                                     const ::quorl::rerank::RerankRequest& request) override {
    const std::vector<std::string> documents(request.documents().begin(), request.documents().end());
    QUORL_ASSIGN_OR_RETURN(auto scores, use_->Rerank(ctx, request.query(), documents, call));
    ::quorl::rerank::RerankResult out;
    out.mutable_scores()->Add(scores.begin(), scores.end());
    return out;
  }

 private:
  std::shared_ptr<reranking::Reranking> use_;
};

class Models final : public llm::ModelLister {
 public:
  explicit Models(std::shared_ptr<reranking::Reranking> use) : use_(std::move(use)) {}
  base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const connection::Call& call,
                                                     const connection::OptionsQuery& query) override {
    return use_->ListModels(ctx, call, query);
  }

 private:
  std::shared_ptr<reranking::Reranking> use_;
};

// The process's one runtime holder: the library loads once per process.
shared::onnx::Library& TheLibrary() {
  static shared::onnx::Library library;
  return library;
}

}  // namespace

base::Result<std::unique_ptr<reranking::Reranking>> OpenRerankingUseCase(
    host::InferenceQueue queue, std::shared_ptr<const shared::onnx::ModelFiles> fetch) {
  auto source = std::make_unique<internal::adapter::profilefiles::Directory>(
      internal::adapter::profilefiles::GetDefaultDirectory());
  // The opener runs on the loader's task; the queue is copied into it and
  // the fetch shared with it, so both live as long as the opener does.
  ports::OpenScorer open = [queue, fetch](const base::Context& ctx, const domain::profile::Profile& profile)
      -> base::Result<std::unique_ptr<ports::Scorer>> {
    QUORL_ASSIGN_OR_RETURN(auto scorer, internal::adapter::engine::Open(ctx, TheLibrary(), *fetch, queue, profile));
    return std::unique_ptr<ports::Scorer>(std::move(scorer));
  };
  return reranking::Reranking::New(std::move(source), std::move(open), std::move(queue), ReportToConsole);
}

connection::Provider NewProvider(std::shared_ptr<reranking::Reranking> use) {
  connection::Provider table = llm::Provide({}, {.Reranker = std::make_shared<Reranker>(use),
                                                 .Models = std::make_shared<Models>(use)});
  table["connections.detected"] = connection::ServeDetected(
      [use](const base::Context& ctx, const connection::Call& call) { return use->DetectConnections(ctx, call); });
  return table;
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const host::Hosts& hosts) {
  // Both read the endpoint at each use: the engine starts without a host.
  host::InferenceQueue queue = hosts.Inference();
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<reranking::Reranking> built,
                         OpenRerankingUseCase(std::move(queue), plugin::engines::modelfiles::NewHostModelFiles(hosts)));
  // Shared by the closer, which the server keeps until it closes, and the
  // provider's operations.
  std::shared_ptr<reranking::Reranking> use = std::move(built);
  server.OnClose([use] { return use->Close(); });
  connection::Mount(server, NewProvider(use));
  return base::Ok();
}

}  // namespace quorl::plugins::engines_reranking::backend::service
