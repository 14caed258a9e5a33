// An ACP agent as a plain model connection: a completion opens a session of
// its own with no MCP server, sends the system text and the prompt as one
// turn, keeps the answer's text (at most 4 MiB) and refuses every
// permission; the listings are those of the listing cache.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agents-acp/backend/domain/acp/session.h"
#include "agents-acp/backend/domain/agents/agents.h"
#include "agents-acp/backend/domain/settings/settings.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugins::agents_acp::backend::usecase::completion {

namespace llm = plugin::sdk::contracts::llm;
namespace connection = plugin::sdk::connection;

inline constexpr size_t kAnswerLimit = 4u * 1024 * 1024;

class Listings {
 public:
  virtual ~Listings() = default;
  virtual domain::acp::Listing GetListing(const base::Context& ctx, const domain::agents::Agent& agent) = 0;
};

struct Dependencies {
  const domain::settings::Settings* Settings = nullptr;
  domain::acp::Launcher* Launcher = nullptr;
  completion::Listings* Listings = nullptr;
  domain::agents::LookPath LookPath;
};

class Completion final : public llm::Completer, public llm::ModelLister, public llm::ReasoningLister {
 public:
  // "completion: every dependency is required" without settings or launcher.
  static base::Result<std::unique_ptr<Completion>> New(Dependencies deps);

  base::Result<llm::pb::CompleteResult> Complete(const base::Context& ctx, const connection::Call& call,
                                                 const llm::pb::CompleteRequest& request) override;
  base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const connection::Call& call,
                                                     const connection::OptionsQuery& query) override;
  base::Result<std::vector<connection::Option>> ListReasoningLevels(const base::Context& ctx,
                                                                    const connection::Call& call) override;

 private:
  explicit Completion(Dependencies deps) : deps_(std::move(deps)) {}
  base::Result<domain::agents::Agent> GetCallAgent(const connection::Call& call) const;
  base::Result<domain::acp::Listing> ReadListing(const base::Context& ctx, const connection::Call& call);
  Dependencies deps_;
};

// "a/b" -> "a · b"; a text without both sides unchanged.
std::string GetModelTitle(std::string_view name);

}  // namespace quorl::plugins::agents_acp::backend::usecase::completion
