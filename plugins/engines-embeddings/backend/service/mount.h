// The engine as the plugin's mount step builds it: every piece made and
// wired, given the host's services as ports. The program's entry binds the
// SDK's host clients to these ports and serves the handler as the plugin's
// search source.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/threads.h"
#include "engines-embeddings/backend/domain/querycache/querycache.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "engines-embeddings/backend/service/handler.h"
#include "engines-embeddings/backend/usecase/serving/server.h"
#include "shared/onnx/prepare.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_embeddings::backend::service {

// The file in the plugin's cache folder that remembers the runtime library
// last checked whole (shared::onnx::CheckOptions::record).
inline constexpr const char* kRuntimeRecord = "onnx-runtime-checked";
std::string RuntimeRecord();

// What the engine needs of the host.
struct Host {
  std::unique_ptr<ports::InferenceQueue> queue;
  ports::OpenPlace places;
  ports::OpenHealth health;
  ports::OpenModels models;
  std::unique_ptr<const shared::onnx::ModelFiles> fetch;
};

// Sets the processor limit of the process's own work (tokenizing and the
// runtime's threads).
class Process final : public ports::Machine {
 public:
  void SetMaxProcs(int threads) override;
};

class Engine {
 public:
  explicit Engine(Host host);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Handler& handler() { return *handler_; }
  // The configuration hook: every push reaches the model server.
  void Configure(const usecase::serving::ConfigValues& values) { server_->Update(values); }
  // At shutdown: closes the open model.
  base::Result<void> Close() { return server_->Close(); }

 private:
  Host host_;
  Process process_;
  std::unique_ptr<ports::ProfileSource> profiles_;
  std::unique_ptr<ports::Environment> env_;
  shared::onnx::Library library_;
  std::unique_ptr<usecase::serving::Server> server_;
  std::unique_ptr<Reporter> reporter_;
  domain::querycache::Cache queries_;
  std::unique_ptr<Handler> handler_;
  // Last: the runtime's load begun at the start, joined before the library
  // it fills goes.
  base::Threads warm_;
};

}  // namespace quorl::plugins::engines_embeddings::backend::service
