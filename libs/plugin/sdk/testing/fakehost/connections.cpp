/*
 * Answers a plugin's connection calls from rows held in memory, passing each call on to one
 * provider service and relaying its frames back. A call is recorded first, then answered from
 * programmed frames if its operation has some; otherwise the rows are tried in order until one
 * finishes or stops the call. The row listings read the same rows, and a field's option list is
 * fetched from the provider as a call of its own. The host object and the service share one state,
 * whose mutex covers what tests change or read while calls run.
 */
#include "plugin/sdk/testing/fakehost/connections.h"

#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace connect = shared::protocol::connect;
namespace q1c = ::quorl::v1::quorlv1connect;
namespace v1 = ::quorl::v1;

struct ConnectionHost::State {
  ConnectionHostOptions options;
  // Guards programs and calls, which handler threads and the test both touch. The options are set
  // in the host's constructor, before a handler exists, and are read without the lock.
  mutable std::mutex mu;
  std::map<std::string, std::vector<v1::HostConnectionServiceCallResponse>> programs;
  std::vector<v1::HostConnectionServiceCallRequest> calls;
  // One client for the provider plugin, as the host keeps one per plugin, so
  // that calls reuse its connections.
  std::once_flag provider_once;
  std::unique_ptr<q1c::ProviderServiceClient> provider;

  q1c::ProviderServiceClient& Provider() {
    // Handler threads can arrive here together; call_once lets one of them build the client while
    // the others wait for it. Building it on first use means a host that only gives programmed
    // answers needs no provider.
    std::call_once(provider_once, [this] {
      provider = q1c::NewProviderServiceClient(
          connect::NewCurlClient(), options.provider_url,
          {connect::WithInterceptors({connect::NewBearerTokenSender(options.provider_token)})});
    });
    return *provider;
  }
};

namespace {

// The host's words for a reason, as it writes them into row failures.
std::string ReasonWords(v1::FailureReason reason) {
  switch (reason) {
    case v1::FAILURE_REASON_REJECTED_KEY: return "the key was rejected";
    case v1::FAILURE_REASON_PAYMENT_REQUIRED: return "payment required";
    case v1::FAILURE_REASON_RATE_LIMITED: return "rate limited";
    case v1::FAILURE_REASON_INVALID_REQUEST: return "invalid request";
    // Covers the unavailable reason as well as values this switch does not name; the caller still
    // sends the original code beside the words.
    default: return "unavailable";
  }
}

// The provider ends its stream right after its last frame; reading that end
// leaves the connection whole, for the next call to reuse.
void ReadToEnd(connect::ClientStream<v1::ProviderServiceCallResponse>& frames) {
  // Reads at most eight further frames, so a provider that keeps sending after its last frame does
  // not hold the call for its whole stream.
  for (int extra = 0; extra < 8 && frames.Receive(); ++extra) {
  }
}

class Service final : public q1c::HostConnectionServiceHandler {
 public:
  // Sharing ownership keeps the state alive for as long as a handler does, even past the
  // ConnectionHost that made it.
  explicit Service(std::shared_ptr<ConnectionHost::State> state) : state_(std::move(state)) {}

  base::Result<void> Call(const base::Context& ctx, const connect::Request<v1::HostConnectionServiceCallRequest>& request,
                          connect::ServerStream<v1::HostConnectionServiceCallResponse>& stream) override {
    const auto& in = request.msg();
    std::vector<v1::HostConnectionServiceCallResponse> programmed;
    // Tells an operation programmed with no frames, whose stream ends at once, from one that was
    // never programmed and goes on to the rows.
    bool is_programmed = false;
    {
      // The frames are copied out under the lock and sent after it is released, so a slow reader
      // does not block Program, Calls or other calls.
      std::lock_guard lock(state_->mu);
      state_->calls.push_back(in);
      if (auto it = state_->programs.find(in.operation()); it != state_->programs.end()) {
        programmed = it->second;
        is_programmed = true;
      }
    }
    if (is_programmed) {
      for (const auto& frame : programmed) QUORL_RETURN_IF_ERROR(stream.Send(frame));
      return base::Ok();
    }
    std::vector<ConnectionRow> rows = Rows(in.operation());
    // Runs before the check for empty rows: an exclusive preference for an unknown connection
    // leaves none and is answered as no connection.
    if (in.has_preferred()) rows = Prefer(std::move(rows), in.preferred());
    v1::HostConnectionServiceCallResponse answer;
    if (rows.empty()) {
      answer.mutable_failure()->set_error(v1::CALL_ERROR_CODE_NO_CONNECTION);
      return stream.Send(answer);
    }
    auto& provider = state_->Provider();
    // Collects one entry for each row that failed with leave to go on, in the order tried; it is
    // sent only if no row settles the call.
    std::vector<v1::CallRowFailure> failures;
    for (const ConnectionRow& row : rows) {
      connect::Request<v1::ProviderServiceCallRequest> call;
      call.mutable_msg()->set_operation(in.operation());
      call.mutable_msg()->set_payload(in.payload());
      auto* c = call.mutable_msg()->mutable_call();
      c->set_connection_id(row.id);
      c->set_type(row.type);
      c->mutable_fields()->insert(row.fields.begin(), row.fields.end());
      for (const auto& [key, value] : row.secrets) {
        auto* secret = c->add_secrets();
        secret->set_key(key);
        secret->set_value(value);
      }
      c->mutable_options()->insert(row.options.begin(), row.options.end());
      c->set_priority(in.priority());
      v1::CallRowFailure failure;
      failure.set_connection_name(row.name);
      const auto started = std::chrono::steady_clock::now();
      // Starts anew for each row, so the callback is told once per provider call: three data
      // frames from one row give one report.
      bool told = false;
      auto frames = provider.Call(ctx, call);
      if (!frames) {
        // A caller that has given up also makes the provider call fail. Checking the context first
        // keeps that from being booked as the row's failure and from trying further rows.
        if (ctx.Done()) return base::Fail(ctx.Err());
        failure.set_reason("unavailable");
        failure.set_code(v1::FAILURE_REASON_UNAVAILABLE);
        failures.push_back(failure);
        continue;
      }
      bool ended = false;
      while (!ended && (*frames)->Receive()) {
        const auto& frame = (*frames)->Msg();
        switch (frame.frame_case()) {
          case v1::ProviderServiceCallResponse::kData:
            if (!told && state_->options.on_first_data) {
              state_->options.on_first_data(std::chrono::steady_clock::now() - started);
              told = true;
            }
            answer.set_data(frame.data());
            QUORL_RETURN_IF_ERROR(stream.Send(answer));
            break;
          case v1::ProviderServiceCallResponse::kDone: {
            answer.set_done(frame.done());
            // The result is kept rather than returned at once, so the provider's stream is read to
            // its end even when the send fails.
            auto sent = stream.Send(answer);
            ReadToEnd(**frames);
            return sent;
          }
          case v1::ProviderServiceCallResponse::kFailure:
            failure.set_reason(ReasonWords(frame.failure().reason()));
            failure.set_code(frame.failure().reason());
            // Any kind other than try-next ends the call here, with this row's failure alone, and
            // later rows are not asked.
            if (frame.failure().kind() != v1::FAILURE_KIND_TRY_NEXT) {
              answer.mutable_failure()->set_error(v1::CALL_ERROR_CODE_STOPPED);
              *answer.mutable_failure()->add_failures() = failure;
              auto sent = stream.Send(answer);
              ReadToEnd(**frames);
              return sent;
            }
            ReadToEnd(**frames);
            // Leaves the receive loop and marks the failure as already filled in, so the check
            // after the loop does not overwrite its reason.
            ended = true;
            break;
          default: break;
        }
      }
      // Done and stop frames have returned by now, so this is a stream that ended without a
      // closing frame. It counts as unavailable and the next row is tried.
      if (!ended) {
        if (ctx.Done()) return base::Fail(ctx.Err());
        failure.set_reason("unavailable");
        failure.set_code(v1::FAILURE_REASON_UNAVAILABLE);
      }
      failures.push_back(failure);
    }
    // Reached only when each row failed and allowed the next: with rows c1 and c2, the answer
    // lists two failures, c1's first.
    answer.mutable_failure()->set_error(v1::CALL_ERROR_CODE_ALL_FAILED);
    for (auto& f : failures) *answer.mutable_failure()->add_failures() = f;
    return stream.Send(answer);
  }

  base::Result<connect::Response<v1::HostConnectionServiceListRowsResponse>> ListRows(
      const base::Context&, const connect::Request<v1::HostConnectionServiceListRowsRequest>& request) override {
    v1::HostConnectionServiceListRowsResponse answer;
    // An operation without rows gives an empty list, not an error. Of each row only the id, name,
    // options and row fields go out; its settings and secrets stay here.
    for (const ConnectionRow& row : Rows(request.msg().operation())) {
      auto* out = answer.add_rows();
      out->set_connection_id(row.id);
      out->set_connection_name(row.name);
      out->mutable_options()->insert(row.options.begin(), row.options.end());
      for (const auto& f : row.row_fields) *out->add_fields() = f;
    }
    return connect::Response<v1::HostConnectionServiceListRowsResponse>(std::move(answer));
  }

  // The field's values from the option list its row field names, asked of
  // the provider on that connection.
  base::Result<connect::Response<v1::HostConnectionServiceListRowOptionsResponse>> ListRowOptions(
      const base::Context& ctx, const connect::Request<v1::HostConnectionServiceListRowOptionsRequest>& request) override {
    const auto& in = request.msg();
    for (const ConnectionRow& row : Rows(in.operation())) {
      if (row.id != in.connection_id()) continue;
      for (const auto& field : row.row_fields) {
        if (field.key() != in.field()) continue;
        auto& provider = state_->Provider();
        connect::Request<v1::ProviderServiceCallRequest> call;
        // The option list is itself an operation of the provider, named by the field; the
        // operation the row belongs to travels in the payload instead.
        call.mutable_msg()->set_operation(field.options_from());
        v1::OptionsRequest options_request;
        options_request.add_operations(in.operation());
        call.mutable_msg()->set_payload(options_request.SerializeAsString());
        call.mutable_msg()->mutable_call()->set_connection_id(row.id);
        call.mutable_msg()->mutable_call()->mutable_options()->insert(in.options().begin(), in.options().end());
        QUORL_ASSIGN_OR_RETURN(auto frames, provider.Call(ctx, call));
        while (frames->Receive()) {
          if (frames->Msg().frame_case() != v1::ProviderServiceCallResponse::kDone) continue;
          v1::Options options;
          // A payload that does not parse leaves the loop and ends in the same unavailable error
          // as a stream without a done frame.
          if (!options.ParseFromString(frames->Msg().done())) break;
          v1::HostConnectionServiceListRowOptionsResponse answer;
          *answer.mutable_options() = options.options();
          return connect::Response<v1::HostConnectionServiceListRowOptionsResponse>(std::move(answer));
        }
        return base::Fail(connect::NewError(connect::Code::kUnavailable, "the provider gave no option list"));
      }
    }
    // An unknown operation, connection or field all end here, as none of them finds a match in the
    // loops.
    return base::Fail(connect::NewError(connect::Code::kNotFound, "no such row field"));
  }

 private:
  std::vector<ConnectionRow> Rows(const std::string& operation) const {
    auto it = state_->options.rows.find(operation);
    return it == state_->options.rows.end() ? std::vector<ConnectionRow>{} : it->second;
  }

  // Moves the preferred connection to the front: c1, c2, c3 with c2 preferred become c2, c1, c3,
  // or c2 alone when the preference is exclusive. An unknown id that is not exclusive leaves the
  // order as it was.
  static std::vector<ConnectionRow> Prefer(std::vector<ConnectionRow> rows, const v1::PreferredRow& preferred) {
    std::vector<ConnectionRow> ordered;
    for (const auto& row : rows) {
      if (row.id != preferred.connection_id()) continue;
      ConnectionRow first = row;
      // The caller's options replace the row's own as a whole; a key set only on the row is gone
      // for this call.
      first.options = {preferred.options().begin(), preferred.options().end()};
      ordered.push_back(std::move(first));
    }
    if (preferred.is_exclusive()) return ordered;
    for (auto& row : rows) {
      if (row.id != preferred.connection_id()) ordered.push_back(std::move(row));
    }
    return ordered;
  }

  std::shared_ptr<ConnectionHost::State> state_;
};

}  // namespace

ConnectionHost::ConnectionHost(ConnectionHostOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

ConnectionHost::~ConnectionHost() = default;

std::shared_ptr<connect::HttpHandler> ConnectionHost::Handler() const {
  auto router = std::make_shared<connect::Router>();
  // The token check wraps the service, so a call it refuses is not recorded in calls. The token is
  // taken from the options when the handler is made.
  router->Mount(q1c::NewHostConnectionServiceHandler(
      std::make_shared<Service>(state_),
      {connect::WithInterceptors({connect::NewBearerTokenCheck(state_->options.token, "missing or wrong token")})}));
  return router;
}

base::Result<void> ConnectionHost::Listen() {
  QUORL_ASSIGN_OR_RETURN(server_, connect::LoopbackServer::Start(Handler()));
  return base::Ok();
}

// Empty until Listen has succeeded, since the address comes from the running server.
std::string ConnectionHost::BaseUrl() const { return server_ ? server_->BaseUrl() : ""; }

void ConnectionHost::Program(std::string operation, std::vector<v1::HostConnectionServiceCallResponse> frames) {
  std::lock_guard lock(state_->mu);
  // Replaces earlier frames for the operation. They are not used up: each later call of it gets
  // the same answer until Program runs again.
  state_->programs[std::move(operation)] = std::move(frames);
}

std::vector<v1::HostConnectionServiceCallRequest> ConnectionHost::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

}  // namespace quorl::plugin::sdk::testing::fakehost
