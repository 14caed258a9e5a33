#include "engines-embeddings/backend/service/mount.h"

#include <filesystem>

#include "engines-embeddings/backend/internal/adapter/engine/engine.h"
#include "engines-embeddings/backend/internal/adapter/environment/environment.h"
#include "engines-embeddings/backend/internal/adapter/mockembedder/mockembedder.h"
#include "engines-embeddings/backend/internal/adapter/profilefiles/profilefiles.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugins::engines_embeddings::backend::service {

namespace {

// Stands in for a host that lends no queue: every turn is refused.
class NoQueue final : public ports::InferenceQueue {
 public:
  base::Result<std::unique_ptr<ports::Turn>> Acquire(const base::Context&, bool) override {
    return base::Fail(base::NewError("the inference queue of the host is not available"));
  }
};

// Stands in for a host that lends no model files: every fetch is refused.
class NoModelFiles final : public shared::onnx::ModelFiles {
 public:
  base::Result<std::string> Fetch(const base::Context&, const std::string&, const std::string&) const override {
    return base::Fail(base::NewError("the model files of the host are not available"));
  }
};

// What the host left out, refused rather than missing.
Host WithQueue(Host host) {
  if (!host.queue) host.queue = std::make_unique<NoQueue>();
  if (!host.fetch) host.fetch = std::make_unique<NoModelFiles>();
  return host;
}

}  // namespace

// Where the runtime's check is remembered: the plugin's own cache folder,
// else nowhere (every start reads the whole library).
std::string RuntimeRecord() {
  auto dir = plugin::sdk::cache::GetPluginDir();
  return dir ? (std::filesystem::path(*dir) / kRuntimeRecord).string() : "";
}

void Process::SetMaxProcs(int threads) { shared::onnx::SetProcessorLimit(threads); }

Engine::Engine(Host host)
    : host_(WithQueue(std::move(host))),
      profiles_(std::make_unique<internal::adapter::profilefiles::Directory>(
          internal::adapter::profilefiles::GetDefaultDirectory())),
      env_(std::make_unique<internal::adapter::environment::Variables>()),
      library_({}, RuntimeRecord()) {
  auto open_local = [this](const base::Context& ctx, const domain::model::ModelInfo& info,
                           const domain::model::LocalModel& local) -> base::Result<std::unique_ptr<ports::Embedder>> {
    auto opened = internal::adapter::engine::Open(ctx, library_, *host_.fetch, *host_.queue, info, local);
    if (!opened) return base::Fail(opened.error());
    return std::unique_ptr<ports::Embedder>(std::move(*opened));
  };
  server_ = std::make_unique<usecase::serving::Server>(usecase::serving::Server::Deps{
      .queue = *host_.queue,
      .machine = process_,
      .profiles = *profiles_,
      .env = *env_,
      .open_local = open_local,
      .new_mock =
          [](const std::string& log) {
            return std::unique_ptr<ports::Embedder>(std::make_unique<internal::adapter::mockembedder::Embedder>(log));
          },
      .mock_info = internal::adapter::mockembedder::GetMockModel(),
      .open_models = host_.models,
      .report = ReportToConsole});
  reporter_ = std::make_unique<Reporter>(host_.health, ReportToConsole);
  handler_ = std::make_unique<Handler>(*server_, host_.places, *reporter_, queries_);
  // The runtime's check and load take tens of milliseconds (the library's
  // digest, then its environment); begun here, before the ready line, they
  // overlap the handshake and the first request's own steps instead of
  // following them. Only once the record shows that an earlier start loaded
  // the runtime, which a model opens only after its files were found: a
  // machine whose model never came keeps the runtime out of memory. A
  // failure is left to the first request to meet and report.
  const std::string record = RuntimeRecord();
  std::error_code ec;
  if (auto local = server_->GetLocalModel(); local && !record.empty() && std::filesystem::exists(record, ec)) {
    warm_.Go([this, local = *local](const base::Context& ctx) {
      (void)internal::adapter::engine::LoadRuntime(ctx, library_, local);
    });
  }
}

Engine::~Engine() = default;

}  // namespace quorl::plugins::engines_embeddings::backend::service
