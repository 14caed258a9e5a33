/*
 * Runs one model request as a short-lived agent session and turns its outcome into the
 * connection's errors. Complete splits the messages, finds the agent, opens a session, sets model
 * and reasoning, prompts once and closes, all under one time limit. A Collector gathers the text
 * during the prompt. The two list methods share the agent lookup but read from the listing cache,
 * so they open no session here.
 */
#include "agents-acp/backend/usecase/completion/completion.h"

#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/completion/completion.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_acp::backend::usecase::completion {

namespace {

// Bad input gives Invalid, a missing program or a timeout gives TryNext, and a session that failed
// or answered nothing gives Unavailable.
base::Error Invalid() { return connection::NewStopError(connection::Reason::kInvalidRequest); }
base::Error Unavailable() { return connection::NewStopError(connection::Reason::kUnavailable); }
base::Error TryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

// A missing map, a missing key and an empty value all read as "", so callers cannot tell them
// apart.
std::string Get(const std::optional<std::map<std::string, std::string>>& map, const char* key) {
  if (!map) return {};
  auto it = map->find(key);
  return it == map->end() ? std::string() : it->second;
}

// The session's handler of one completion: the answer's text, nothing else.
class Collector final : public domain::acp::Handler {
 public:
  base::Result<void> HandleUpdate(const domain::acp::Update& update) override {
    if (!update.Chunk) return base::Ok();
    // Checked before appending, so the text never grows past the limit. At 4,194,304 bytes an
    // answer still passes; one byte more fails the turn rather than cutting the text short.
    if (text_.size() + update.Chunk->Text.size() > kAnswerLimit) {
      return base::Fail(base::NewError("the answer of the program is too large"));
    }
    text_ += update.Chunk->Text;
    return base::Ok();
  }
  bool IsAllowed(std::string_view) const override { return false; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

std::string TrimText(const std::string& text) { return std::string(plugin::agents::settings::Trim(text)); }

}  // namespace

std::string GetModelTitle(std::string_view name) {
  const size_t slash = name.find('/');
  // Only the first slash splits: "Vendor/Model/X" becomes "Vendor · Model/X". A slash at either
  // end, as in "/edge" or "a/", leaves one side empty, so the name stays as it is.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size()) return std::string(name);
  return std::string(name.substr(0, slash)) + " \u00b7 " + std::string(name.substr(slash + 1));
}

base::Result<std::unique_ptr<Completion>> Completion::New(Dependencies deps) {
  // Listings and LookPath may be missing: the first then gives empty listings, the second a search
  // that finds nothing.
  if (deps.Settings == nullptr || deps.Launcher == nullptr) {
    return base::Fail(base::NewError("completion: every dependency is required"));
  }
  return std::unique_ptr<Completion>(new Completion(std::move(deps)));
}

base::Result<domain::agents::Agent> Completion::GetCallAgent(const connection::Call& call) const {
  domain::agents::LookPath look = deps_.LookPath;
  if (!look) look = [](std::string_view) -> base::Result<std::string> { return base::Fail(base::NewError("no search")); };
  auto agent = domain::agents::Find(call.Type, Get(call.Fields, "program"), look);
  if (agent) return agent;
  // Only an absent program is the call's own mistake; any other lookup error lets another
  // connection be tried.
  if (agent.error() == domain::agents::ErrNoProgram()) return base::Fail(Invalid());
  return base::Fail(TryNext());
}

base::Result<llm::pb::CompleteResult> Completion::Complete(const base::Context& ctx, const connection::Call& call,
                                                           const llm::pb::CompleteRequest& request) {
  // Split first, so a request with unusable messages is refused before a program is looked up or
  // started.
  auto split = plugin::agents::completion::SplitMessages(request.messages());
  if (!split) return base::Fail(Invalid());
  QUORL_ASSIGN_OR_RETURN(domain::agents::Agent agent, GetCallAgent(call));
  const auto limit = plugin::agents::settings::OrDefault(deps_.Settings->RequestTimeout());
  auto [limited, release] = base::WithTimeout(ctx, limit);
  auto answer = [&]() -> base::Result<std::string> {
    QUORL_ASSIGN_OR_RETURN(auto session, domain::acp::Session::Open(limited, *deps_.Launcher, agent.Command, {}));
    // The inner lambda turns each early return into a value, so the session is closed below
    // whether the turn worked or not.
    auto answered = [&]() -> base::Result<std::string> {
      QUORL_RETURN_IF_ERROR(session->SetModel(limited, Get(call.Options, "model")));
      QUORL_RETURN_IF_ERROR(session->SetReasoning(limited, Get(call.Options, "reasoning")));
      Collector collector;
      QUORL_ASSIGN_OR_RETURN(auto stop, session->Prompt(limited, {split->System, split->Prompt}, collector));
      // Both limits count as an end because the text so far is still useful. Any other reason,
      // such as "refusal", discards it.
      if (stop.Text != "end_turn" && stop.Text != "max_tokens" && stop.Text != "max_turn_requests") {
        return base::Fail(base::NewError("the program ended the turn with " + base::JsonString(stop.Text)));
      }
      return TrimText(collector.Text());
    }();
    // The close must still run when the limit has passed or the caller has gone, so it uses a
    // context without their cancellation.
    auto closed = session->Close(base::WithoutCancel(limited));
    if (!closed) {
      // A failed close spoils even a good answer; when the turn failed too, both errors are kept.
      return base::Fail(answered ? closed.error() : base::Join({answered.error(), closed.error()}));
    }
    return answered;
  }();
  // Read before release(), since a released context may itself count as done and make a plain
  // failure look like a timeout.
  const bool timed_out = limited.Done();
  release();
  // The caller's own cancellation wins over every other outcome. A timeout matters only without an
  // answer: text that was completed just as the limit passed is still returned.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (timed_out && !answer) return base::Fail(TryNext());
  // The text is already trimmed, so an answer of blanks alone fails here as well.
  if (!answer || answer->empty()) return base::Fail(Unavailable());
  llm::pb::CompleteResult result;
  result.set_text(*answer);
  return result;
}

base::Result<domain::acp::Listing> Completion::ReadListing(const base::Context& ctx, const connection::Call& call) {
  // The agent is resolved even when there is no cache, so a bad call fails the same way in both
  // cases.
  QUORL_ASSIGN_OR_RETURN(domain::agents::Agent agent, GetCallAgent(call));
  if (deps_.Listings == nullptr) return domain::acp::Listing{};
  return deps_.Listings->GetListing(ctx, agent);
}

base::Result<connection::ListedOptions> Completion::ListModels(const base::Context& ctx, const connection::Call& call,
                                                               const connection::OptionsQuery&) {
  QUORL_ASSIGN_OR_RETURN(auto listing, ReadListing(ctx, call));
  connection::ListedOptions out;
  // A model without a name is titled from its ID: "a/b" with no name shows as "a · b", while the
  // ID itself is passed on unchanged.
  for (const auto& m : listing.Models) out.Options.push_back({m.ID, GetModelTitle(m.Name.empty() ? m.ID : m.Name), ""});
  return out;
}

base::Result<std::vector<connection::Option>> Completion::ListReasoningLevels(const base::Context& ctx,
                                                                              const connection::Call& call) {
  QUORL_ASSIGN_OR_RETURN(auto listing, ReadListing(ctx, call));
  std::vector<connection::Option> out;
  const std::string model = Get(call.Options, "model");
  // The cached levels belong to the listing's current model. For another chosen model they are
  // unknown, so the list is empty; with no model chosen the current one is meant.
  if (!model.empty() && model != listing.Current) return out;
  for (const auto& level : listing.Levels) out.push_back({level.Name, level.Title, ""});
  return out;
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::completion
