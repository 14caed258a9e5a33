// The model contract over connection calls. A provider implements the roles
// it has (Roles) and Provide puts one operation per role into its provider
// table; a caller runs them over any connection Caller with Complete, Chat,
// Embed and GetProfile. Payloads are quorl.llm messages in the binary
// encoding ("llm.rerank" carries quorl.rerank, the option lists quorl.v1).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "llm/llm.pb.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/connection/provider.h"
#include "shared/rerank/rerank.pb.h"

namespace quorl::plugin::sdk::contracts::llm {

namespace pb = ::quorl::llm;
using connection::Call;

inline constexpr char kComplete[] = "llm.complete";
inline constexpr char kChat[] = "llm.chat";
inline constexpr char kEmbed[] = "llm.embed";
inline constexpr char kRerank[] = "llm.rerank";
inline constexpr char kProfile[] = "llm.profile";
inline constexpr char kModels[] = "llm.models";
inline constexpr char kReasoning[] = "llm.reasoning";

// Sends one chat event as a data frame; a provider stops when it fails.
using EmitChat = std::function<base::Result<void>(const pb::ChatFrame&)>;

// The roles. Each may be called from several tasks at once.
class Completer {
 public:
  virtual ~Completer() = default;
  virtual base::Result<pb::CompleteResult> Complete(const base::Context& ctx, const Call& call,
                                                    const pb::CompleteRequest& request) = 0;
};
class Chatter {
 public:
  virtual ~Chatter() = default;
  virtual base::Result<pb::ChatFinish> Chat(const base::Context& ctx, const Call& call, const pb::ChatRequest& request,
                                            const EmitChat& emit) = 0;
};
class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual base::Result<pb::EmbedResult> Embed(const base::Context& ctx, const Call& call,
                                              const pb::EmbedRequest& request) = 0;
};
class Reranker {
 public:
  virtual ~Reranker() = default;
  virtual base::Result<::quorl::rerank::RerankResult> Rerank(const base::Context& ctx, const Call& call,
                                                             const ::quorl::rerank::RerankRequest& request) = 0;
};
class Profiler {
 public:
  virtual ~Profiler() = default;
  virtual base::Result<pb::Profile> GetProfile(const base::Context& ctx, const Call& call) = 0;
};
class ModelLister {
 public:
  virtual ~ModelLister() = default;
  virtual base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const Call& call,
                                                             const connection::OptionsQuery& query) = 0;
};
class ReasoningLister {
 public:
  virtual ~ReasoningLister() = default;
  virtual base::Result<std::vector<connection::Option>> ListReasoningLevels(const base::Context& ctx,
                                                                            const Call& call) = 0;
};

// The roles a provider serves; each may be absent. Shared: every copy of an
// operation in the table (the server copies them per call) uses the role.
struct Roles {
  std::shared_ptr<llm::Completer> Completer;
  std::shared_ptr<llm::Chatter> Chatter;
  std::shared_ptr<llm::Embedder> Embedder;
  std::shared_ptr<llm::Reranker> Reranker;
  std::shared_ptr<llm::Profiler> Profiler;
  std::shared_ptr<ModelLister> Models;
  std::shared_ptr<ReasoningLister> Reasoning;
};

// The table with one operation per present role added, an entry of the
// same name replaced.
connection::Provider Provide(connection::Provider table, const Roles& roles);

base::Result<pb::CompleteResult> Complete(const base::Context& ctx, const connection::Caller& caller,
                                          const pb::CompleteRequest& request, connection::Priority priority);
// No texts: an empty result at once, without a call. Fails unless there is
// one vector per text.
base::Result<pb::EmbedResult> Embed(const base::Context& ctx, const connection::Caller& caller,
                                    const pb::EmbedRequest& request, connection::Priority priority);
// At background priority.
base::Result<pb::Profile> GetProfile(const base::Context& ctx, const connection::Caller& caller);

// A chat as it streams:
//
//   while (stream.Next()) { act on stream.Frame() }
//   if (stream.Err()) fail; else reason = stream.Finish()->reason();
//   stream.Close();
class ChatStream {
 public:
  explicit ChatStream(std::unique_ptr<connection::Frames> frames) : frames_(std::move(frames)) {}
  bool Next();
  const pb::ChatFrame& Frame() const { return frame_; }
  // After Next answered false: the finish, or none after a failure.
  std::optional<pb::ChatFinish> Finish();
  // The stream's own decoding error and the call's, joined.
  base::Error Err() const;
  base::Result<void> Close();

 private:
  std::unique_ptr<connection::Frames> frames_;
  pb::ChatFrame frame_;
  std::optional<pb::ChatFinish> finish_;
  base::Error err_;
};

base::Result<ChatStream> Chat(const base::Context& ctx, const connection::Caller& caller,
                              const pb::ChatRequest& request, connection::Priority priority);

}  // namespace quorl::plugin::sdk::contracts::llm
