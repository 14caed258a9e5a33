/*
 * Serves a table of operations as a streaming service and asks the host to release the process
 * after lookups. A call finds its operation by name, runs it with a context that holds a per-call
 * mark, and sends its result as a done or failure frame. ServeOptions and ServeDetected build
 * operations that set this mark through MarkLookup once they have a result. The adapter counts
 * open calls atomically; the call that brings the count to zero asks for the release if its own
 * mark is set.
 */
#include "plugin/sdk/connection/provider.h"

#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "base/scope_exit.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::connection {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

namespace {

// The key of a call's lookup mark in its context; only its address matters.
const char kLookupKey = 0;

// One call's mark, living on the stack of Adapter::Call and reached by pointer through the
// context. It is atomic, so an operation may set it from another thread, but only while the call
// has not returned.
struct Lookup {
  std::atomic<bool> answered = false;
};

// Empty fields or options become nullopt, so an operation can't tell an empty map from none sent.
// Assigning through operator[] lets a later secret with the same key win.
Call ReadCall(const v1::ProviderCall& msg) {
  Call call;
  call.Priority = ReadPriority(msg.priority());
  call.ConnectionID = msg.connection_id();
  call.Type = msg.type();
  call.Caller = msg.caller();
  if (!msg.fields().empty()) call.Fields.emplace(msg.fields().begin(), msg.fields().end());
  for (const auto& secret : msg.secrets()) call.Secrets[secret.key()] = Secret{secret.value()};
  if (!msg.options().empty()) call.Options.emplace(msg.options().begin(), msg.options().end());
  return call;
}

std::string HomeFolder() {
  // getenv gives null when HOME is unset, and a std::string must not be built from null. The empty
  // result makes WriteHomeAsTilde leave paths as they are.
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

class Adapter final : public q1c::ProviderServiceHandler {
 public:
  Adapter(Provider provider, std::unique_ptr<process::Releaser> releaser)
      : provider_(std::move(provider)), releaser_(std::move(releaser)) {}

  base::Result<void> Call(const base::Context& ctx, const connect::Request<v1::ProviderServiceCallRequest>& request,
                          connect::ServerStream<v1::ProviderServiceCallResponse>& stream) override {
    const auto& in = request.msg();
    auto found = provider_.find(in.operation());
    if (found == provider_.end()) {
      return base::Fail(connect::NewError(connect::Code::kUnimplemented,
                                          base::Sprintf("the operation %q is not served", in.operation())));
    }
    Lookup lookup;
    const base::Context call_ctx = base::WithValue(ctx, &kLookupKey, &lookup);
    // Counted only after the operation was found, so an unknown name neither counts as open nor
    // leads to a release.
    open_.fetch_add(1);
    // The release check runs after the last frame went out, on every way out.
    base::ScopeExit end([this, &call_ctx, &lookup] {
      // fetch_sub returns the count before the subtraction, so 1 means no other call is open. The
      // guard is declared after lookup and call_ctx and therefore runs before they are destroyed.
      if (open_.fetch_sub(1) == 1 && lookup.answered) process::ReleaseAndLog(call_ctx, releaser_.get());
    });

    base::Error held;  // the last send's failure; a success clears it
    const Send send = [&](std::string_view bytes) -> base::Result<void> {
      v1::ProviderServiceCallResponse frame;
      frame.set_data(std::string(bytes));
      auto sent = stream.Send(frame);
      held = sent ? base::Error() : sent.error();
      return sent;
    };
    auto done = found->second(call_ctx, ReadCall(in.call()), in.payload(), send);
    v1::ProviderServiceCallResponse frame;
    if (done) {
      frame.set_done(std::move(*done));
      return stream.Send(frame);
    }
    // The last send failed, so no failure frame is tried on that stream; the caller gets the
    // send's own error.
    if (held) return base::Fail(held);
    // Only a finished ctx or ErrCanceled in the chain ends the call this way; an operation's own
    // timeout goes on to the failure frame.
    if (ctx.Done() || base::Is(done.error(), base::ErrCanceled())) {
      return base::Fail(connect::WrapError(connect::Code::kCanceled, done.error()));
    }
    *frame.mutable_failure() = WriteFailure(done.error());
    return stream.Send(frame);
  }

 private:
  const Provider provider_;
  const std::unique_ptr<process::Releaser> releaser_;
  std::atomic<int64_t> open_ = 0;
};

}  // namespace

void MarkLookup(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kLookupKey);
  if (!value) return;
  if (auto* lookup = std::any_cast<Lookup*>(value)) (*lookup)->answered = true;
}

Operation ServeOptions(ListOptions list) {
  return [list = std::move(list)](const base::Context& ctx, const Call& call, std::string_view payload,
                                  const Send&) -> base::Result<std::string> {
    v1::OptionsRequest request;
    if (!request.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
      return base::Fail(NewStopError(Reason::kInvalidRequest));
    }
    OptionsQuery query{{request.operations().begin(), request.operations().end()}, request.is_fresh()};
    // An error returns here, before the mark, so a failed list asks for no release.
    QUORL_ASSIGN_OR_RETURN(ListedOptions listed, list(ctx, call, query));
    MarkLookup(ctx);
    v1::Options answer;
    for (const Option& option : listed.Options) {
      auto* out = answer.add_options();
      out->set_value(option.Value);
      out->set_title(option.Title);
      out->set_group(option.Group);
    }
    answer.set_is_partial(listed.IsPartial);
    return answer.SerializeAsString();
  };
}

Operation ServeDetected(DetectConnections detect) {
  return [detect = std::move(detect)](const base::Context& ctx, const Call& call, std::string_view,
                                      const Send&) -> base::Result<std::string> {
    QUORL_ASSIGN_OR_RETURN(auto found, detect(ctx, call));
    MarkLookup(ctx);
    const std::string home = HomeFolder();
    v1::DetectedConnections answer;
    for (const DetectedConnection& c : found) {
      auto* out = answer.add_connections();
      out->set_name(c.Name);
      out->mutable_fields()->insert(c.Fields.begin(), c.Fields.end());
      out->set_path(WriteHomeAsTilde(c.Path, home));
    }
    return answer.SerializeAsString();
  };
}

std::string WriteHomeAsTilde(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  // Normalizing keeps a trailing slash, so the loop cuts it, but a home of "/" stays whole.
  std::string clean = std::filesystem::path(home).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  if (path == clean) return "~";
  // The slash check matches whole folder names only: with home /home/owner, /home/owner/x gives
  // ~/x, but /home/owner2/x stays.
  if (path.size() > clean.size() && path.starts_with(clean) && path[clean.size()] == '/') {
    return "~" + std::string(path.substr(clean.size()));
  }
  return std::string(path);
}

std::shared_ptr<q1c::ProviderServiceHandler> NewHandler(Provider provider, std::unique_ptr<process::Releaser> releaser) {
  return std::make_shared<Adapter>(std::move(provider), std::move(releaser));
}

std::unique_ptr<process::Releaser> NewReleaser(const base::Result<server::hostcall::Endpoint>& endpoint) {
  if (!endpoint) return nullptr;
  return process::NewClientOver(server::hostcall::HTTPClient(), endpoint->BaseURL, endpoint->Token);
}

}  // namespace quorl::plugin::sdk::connection
