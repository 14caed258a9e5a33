/*
 * Runs model provider operations over a Connect stream and hands the outcome back in the kernel's
 * own types. Call does the work: it packs the connection and payload into one request, passes data
 * frames to the caller's send function as they arrive, and returns the bytes of the done frame.
 * ListDetected and ListOptions are built on Call, ignore its data frames and decode the done bytes
 * as a protobuf message. Failures sent by the provider become errors that say either to stop or to
 * try the next connection.
 */
#include "core/kernel/adapter/provider/connect_provider.h"

#include "core/kernel/domain/connection/connection.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::provider {
namespace {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace v1 = ::quorl::v1;

// Reasons without a case here, including values this build does not know, count as unavailable.
dc::FailureReason ReasonOf(v1::FailureReason reason) {
  switch (reason) {
    case v1::FAILURE_REASON_REJECTED_KEY:
      return dc::FailureReason::kKeyRejected;
    case v1::FAILURE_REASON_PAYMENT_REQUIRED:
      return dc::FailureReason::kPaymentRequired;
    case v1::FAILURE_REASON_RATE_LIMITED:
      return dc::FailureReason::kRateLimited;
    case v1::FAILURE_REASON_INVALID_REQUEST:
      return dc::FailureReason::kInvalidRequest;
    default:
      return dc::FailureReason::kUnavailable;
  }
}

// Looks for a ConnectError within err; an error that holds none gives null and so counts as not
// unimplemented.
bool IsUnimplemented(const base::Error& err) {
  const auto* connect_err = base::As<connect::ConnectError>(err);
  return connect_err != nullptr && connect_err->code() == connect::Code::kUnimplemented;
}

}  // namespace

// Keeps the generated client type out of the class's own definition, which then needs just a
// pointer to this struct.
struct ConnectProvider::Client {
  std::unique_ptr<v1::quorlv1connect::ProviderServiceClient> service;
};

QUORL_DEFINE_ERROR(ErrStreamEnded, kInternal, "the stream of the provider ended with neither a done nor a failure")

base::Error ReadFailure(const v1::ProviderFailure& failure) {
  const dc::FailureReason reason = ReasonOf(failure.reason());
  // Just this kind lets the caller go on to another connection; any other kind, known or not,
  // becomes a StopError, and its retry delay is dropped.
  if (failure.kind() == v1::FAILURE_KIND_TRY_NEXT) {
    // A negative delay is raised to zero: -250 becomes 0, while 1500 stays 1500 milliseconds.
    const int64_t ms = std::max<int64_t>(failure.retry_after_ms(), 0);
    return base::MakeError<dc::TryNextError>(reason, std::chrono::milliseconds(ms));
  }
  return base::MakeError<dc::StopError>(reason);
}

ConnectProvider::ConnectProvider(std::shared_ptr<connect::HttpClient> http, std::string base_url,
                                 std::vector<connect::Option> options)
    : client_(std::make_unique<Client>()) {
  client_->service = v1::quorlv1connect::NewProviderServiceClient(std::move(http), base_url, std::move(options));
}

// Defaulted here and not in the class, because destroying the unique_ptr needs the complete
// Client.
ConnectProvider::~ConnectProvider() = default;

// The returned string is the content of the done frame alone; streamed data reaches the caller
// through send and is not collected here. The first done, failure or refused send settles the
// result, and later frames are not read.
base::Result<std::string> ConnectProvider::Call(const base::Context& ctx, const std::string& operation,
                                                const mc::ProviderCall& call, std::string_view payload,
                                                const mc::Send& send) {
  connect::Request<v1::ProviderServiceCallRequest> request;
  auto& msg = *request.mutable_msg();
  msg.set_operation(operation);
  msg.set_payload(std::string(payload));
  auto* c = msg.mutable_call();
  c->set_connection_id(call.ConnectionID);
  c->set_type(call.Type);
  c->set_caller(call.Caller);
  // The kernel's priority is reduced to two values on the wire: interactive or background.
  c->set_priority(mc::IsInteractive(call.Priority) ? v1::PRIORITY_INTERACTIVE : v1::PRIORITY_BACKGROUND);
  for (const auto& [key, value] : call.Fields) (*c->mutable_fields())[key] = value;
  // Secrets and Options may be absent, and the message then goes out without entries for them.
  if (call.Secrets) {
    for (const auto& [key, value] : *call.Secrets) {
      auto* secret = c->add_secrets();
      secret->set_key(key);
      secret->set_value(value);
    }
  }
  if (call.Options) {
    for (const auto& [key, value] : *call.Options) (*c->mutable_options())[key] = value;
  }

  auto opened = client_->service->Call(ctx, request);
  if (!opened) {
    // The context is asked first, so a call the caller ended returns the context's error and not
    // the transport error that came of it.
    if (base::Error err = ctx.Err()) return base::Fail(err);
    // A provider that does not implement the call is reported as an invalid request that stops, so
    // it is not taken for a passing outage.
    if (IsUnimplemented(opened.error())) return base::Fail(base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest));
    return base::Fail(opened.error());
  }
  auto& stream = **opened;
  // The starting value is the answer for a stream that closes without error but also without a
  // done or failure frame. Other outcomes overwrite it.
  base::Result<std::string> result = base::Fail(ErrStreamEnded());
  bool ended = false;
  while (!ended && stream.Receive()) {
    const auto& frame = stream.Msg();
    switch (frame.frame_case()) {
      case v1::ProviderServiceCallResponse::kData:
        // When send fails, its error becomes the result and reading stops, as nobody is left to
        // take further data.
        if (auto sent = send(frame.data()); !sent) {
          result = base::Fail(sent.error());
          ended = true;
        }
        break;
      case v1::ProviderServiceCallResponse::kDone:
        result = frame.done();
        ended = true;
        break;
      case v1::ProviderServiceCallResponse::kFailure:
        result = base::Fail(ReadFailure(frame.failure()));
        ended = true;
        break;
      // Frames of a kind not handled here are skipped and reading goes on.
      default:
        break;
    }
  }
  // The stream's error counts only if no frame or failed send has settled the result; an error
  // after a done frame does not undo it.
  if (!ended) {
    if (base::Error err = stream.Err()) {
      if (base::Error done = ctx.Err()) {
        result = base::Fail(done);
      } else if (IsUnimplemented(err)) {
        result = base::Fail(base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest));
      } else {
        result = base::Fail(err);
      }
    }
  }
  // Reached on every path once the stream is open, because the loop records its result and leaves
  // instead of returning.
  stream.Close();
  return result;
}

base::Result<std::vector<mc::DetectedConnection>> ConnectProvider::ListDetected(const base::Context& ctx,
                                                                                const mc::ProviderCall& call) {
  // The answer lies in the done bytes, so data frames are accepted and dropped; returning an error
  // here would end the call early.
  QUORL_ASSIGN_OR_RETURN(const std::string done,
                         Call(ctx, "connections.detected", call, "", [](std::string_view) { return base::Result<void>(); }));
  v1::DetectedConnections decoded;
  // Bytes that do not parse are treated as a request this provider cannot serve, and the error
  // stops instead of trying the next connection.
  if (!decoded.ParseFromString(done)) return base::Fail(base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest));
  std::vector<mc::DetectedConnection> out;
  for (const auto& d : decoded.connections()) {
    mc::DetectedConnection found{d.name(), d.path(), {}};
    for (const auto& [key, value] : d.fields()) found.Fields[key] = value;
    out.push_back(std::move(found));
  }
  return out;
}

// The operation's name comes from the caller, while the query travels as the serialized payload.
base::Result<mc::ListedOptions> ConnectProvider::ListOptions(const base::Context& ctx, const std::string& operation,
                                                             const mc::ProviderCall& call,
                                                             const mc::OptionsQuery& query) {
  v1::OptionsRequest asked;
  for (const auto& op : query.Operations) asked.add_operations(op);
  asked.set_is_fresh(query.IsFresh);
  QUORL_ASSIGN_OR_RETURN(const std::string done, Call(ctx, operation, call, asked.SerializeAsString(),
                                                      [](std::string_view) { return base::Result<void>(); }));
  v1::Options decoded;
  if (!decoded.ParseFromString(done)) return base::Fail(base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest));
  mc::ListedOptions out;
  for (const auto& option : decoded.options()) out.Options.push_back({option.value(), option.title(), option.group()});
  // Passed on so the caller can tell an incomplete list from a full one.
  out.IsPartial = decoded.is_partial();
  return out;
}

}  // namespace quorl::core::kernel::adapter::provider
