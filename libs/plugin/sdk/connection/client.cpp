/*
 * Sends a plugin's operation calls and row queries to the host and turns the answers into frames,
 * rows and typed errors. A call goes from Client::Call, or from a PreferringCaller that adds its
 * row, into CallWith, which opens the stream and wraps it in a CallStream. The reader pulls frames
 * with Next until it returns false, then looks at Err before trusting Done; Collect does that loop
 * and the closing in one go. A finished context takes precedence over transport errors on each of
 * these paths.
 */
#include "plugin/sdk/connection/client.h"

#include "base/format.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::connection {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

QUORL_DEFINE_ERROR(ErrNoConnection, kFailedPrecondition, "connection: no connection serves the operation")
QUORL_DEFINE_ERROR(ErrStreamEnded, kUnavailable, "connection: the stream ended before the call did")

std::string AllFailedError::Message() const {
  std::string text = "connection: every connection failed: ";
  for (size_t i = 0; i < failures_.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures_[i].ConnectionName + ": " + failures_[i].Reason;
  }
  return text;
}

std::string StoppedError::Message() const {
  return "connection: " + failure_.ConnectionName + " stopped the request: " + failure_.Reason;
}

namespace {

Failure ReadRowFailure(const v1::CallRowFailure& row) {
  return Failure{row.connection_name(), row.reason(), ReadReason(row.code())};
}

// Frames over the host's reply stream. It ends in one of three ways: a done frame, a failure
// frame, or the stream stopping before either. Each sets is_done_, so that later calls of Next
// return false without touching the stream.
class CallStream final : public Frames {
 public:
  CallStream(std::unique_ptr<connect::ClientStream<v1::HostConnectionServiceCallResponse>> stream, base::Context ctx,
             std::string operation)
      : stream_(std::move(stream)), ctx_(std::move(ctx)), operation_(std::move(operation)) {}

  bool Next() override {
    while (!is_done_) {
      if (!stream_->Receive()) {
        is_done_ = true;
        err_ = ReadEnd(stream_->Err());
        return false;
      }
      // reply refers to the stream's current message, so what is needed from it is copied into
      // members before the next Receive.
      const auto& reply = stream_->Msg();
      switch (reply.frame_case()) {
        case v1::HostConnectionServiceCallResponse::kData:
          data_ = reply.data();
          return true;
        case v1::HostConnectionServiceCallResponse::kFailure:
          is_done_ = true;
          err_ = ReadFailure(reply.failure());
          ReadToEnd();
          return false;
        case v1::HostConnectionServiceCallResponse::kDone:
          is_done_ = true;
          done_ = reply.done();
          ReadToEnd();
          return false;
        default: break;  // a reply without a frame
      }
    }
    return false;
  }
  const std::string& Data() const override { return data_; }
  const std::string& Done() const override { return done_; }
  base::Error Err() const override { return err_; }
  base::Result<void> Close() override {
    stream_->Close();
    return base::Ok();
  }

 private:
  // The host ends the stream right after its last frame; reading that end
  // leaves the connection whole, for the next call to reuse. A host that
  // sends on after its last frame only costs the connection.
  void ReadToEnd() {
    // At most eight further messages are read and dropped, so a host that keeps sending can't keep
    // this loop going. With one stray frame after done, the first Receive succeeds, the second
    // reports the end and the loop stops.
    for (int extra = 0; extra < 8 && stream_->Receive(); ++extra) {
    }
  }

  base::Error ReadEnd(const base::Error& err) const {
    // A clean end without a done or failure frame is still an error; otherwise a cut-off answer
    // would look complete.
    if (!err) return ErrStreamEnded();
    // Checked before wrapping, so a cancelled caller gets the context's own error and not the
    // transport's account of the broken stream.
    if (ctx_.Done()) return ctx_.Err();
    return base::Errorf("connection: call %s: %w", operation_, err);
  }

  std::unique_ptr<connect::ClientStream<v1::HostConnectionServiceCallResponse>> stream_;
  base::Context ctx_;
  // An owned copy: Next may build an error from it after the string_view given to Call is gone.
  std::string operation_;
  std::string data_, done_;
  // Stays empty after a done frame. That is how a reader tells an empty done payload from a
  // failure, since done_ is empty in both.
  base::Error err_;
  bool is_done_ = false;
};

class PreferringCaller final : public Caller {
 public:
  PreferringCaller(const Client& client, PreferredRow row) : client_(client), row_(std::move(row)) {}
  base::Result<std::unique_ptr<Frames>> Call(const base::Context& ctx, std::string_view operation,
                                             std::string_view payload, Priority priority) const override {
    return client_.CallWith(ctx, operation, payload, priority, &row_);
  }

 private:
  const Client& client_;
  const PreferredRow row_;
};

base::Error ReadListError(const base::Context& ctx, const std::string& phrase, const base::Error& err) {
  if (ctx.Done()) return ctx.Err();
  return base::Errorf("connection: %s: %w", phrase, err);
}

}  // namespace

base::Error ReadFailure(const v1::CallFailure& failure) {
  switch (failure.error()) {
    case v1::CALL_ERROR_CODE_NO_CONNECTION: return ErrNoConnection();
    case v1::CALL_ERROR_CODE_ALL_FAILED: {
      std::vector<Failure> failures;
      for (const auto& row : failure.failures()) failures.push_back(ReadRowFailure(row));
      return base::MakeError<AllFailedError>(std::move(failures));
    }
    case v1::CALL_ERROR_CODE_STOPPED:
      // Only the first row is read here. A frame without rows gives an empty Failure, whose code
      // is the default kUnavailable.
      return base::MakeError<StoppedError>(failure.failures().empty() ? Failure{}
                                                                      : ReadRowFailure(failure.failures(0)));
    // Takes every code not named above; the number and the host's detail are kept for the message,
    // as in "unknown error code 9: x".
    default:
      return base::Errorf("connection: unknown error code %d: %s", static_cast<int>(failure.error()),
                          failure.detail());
  }
}

base::Result<std::unique_ptr<Frames>> Client::Call(const base::Context& ctx, std::string_view operation,
                                                   std::string_view payload, Priority priority) const {
  return CallWith(ctx, operation, payload, priority, nullptr);
}

base::Result<std::unique_ptr<Frames>> Client::CallWith(const base::Context& ctx, std::string_view operation,
                                                       std::string_view payload, Priority priority,
                                                       const PreferredRow* preferred) const {
  connect::Request<v1::HostConnectionServiceCallRequest> request;
  auto* msg = request.mutable_msg();
  msg->set_operation(std::string(operation));
  msg->set_payload(std::string(payload));
  msg->set_priority(WritePriority(priority));
  // Without a preferred row the field stays unset, which the host can tell apart from a row with
  // empty values.
  if (preferred) {
    auto* row = msg->mutable_preferred();
    row->set_connection_id(preferred->ConnectionID);
    // A copy for this request: the caller's map is never shared.
    if (preferred->Options) row->mutable_options()->insert(preferred->Options->begin(), preferred->Options->end());
    row->set_is_exclusive(preferred->IsExclusive);
  }
  auto stream = host_->Call(ctx, request);
  if (!stream) {
    // Opening can fail before a stream exists. The message has the same prefix as ReadEnd's, so
    // callers see one form whether the failure shows here or at the first Next.
    if (ctx.Done()) return base::Fail(ctx.Err());
    return base::Fail(base::Errorf("connection: call %s: %w", operation, stream.error()));
  }
  return std::unique_ptr<Frames>(std::make_unique<CallStream>(std::move(*stream), ctx, std::string(operation)));
}

std::unique_ptr<Caller> Client::Prefer(PreferredRow row) const {
  return std::make_unique<PreferringCaller>(*this, std::move(row));
}

base::Result<std::vector<Row>> Client::ListRows(const base::Context& ctx, std::string_view operation) const {
  connect::Request<v1::HostConnectionServiceListRowsRequest> request;
  request.mutable_msg()->set_operation(std::string(operation));
  auto answer = host_->ListRows(ctx, request);
  if (!answer) return base::Fail(ReadListError(ctx, "list the rows of " + std::string(operation), answer.error()));
  std::vector<Row> rows;
  for (const auto& r : answer->msg().rows()) {
    Row row{r.connection_id(), r.connection_name(), std::nullopt, {}};
    // A protobuf map can't tell unset from empty, so an empty one is read as no options: the row
    // gets nullopt, not an empty map.
    if (!r.options().empty()) row.Options.emplace(r.options().begin(), r.options().end());
    for (const auto& f : r.fields()) row.Fields.push_back({f.key(), f.title(), f.options_from(), f.is_required()});
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<Option>> Client::ListRowOptions(const base::Context& ctx,
                                                         const RowOptionsRequest& request) const {
  connect::Request<v1::HostConnectionServiceListRowOptionsRequest> call;
  auto* msg = call.mutable_msg();
  msg->set_operation(request.Operation);
  msg->set_connection_id(request.ConnectionID);
  msg->set_field(request.Field);
  if (request.Options) msg->mutable_options()->insert(request.Options->begin(), request.Options->end());
  auto answer = host_->ListRowOptions(ctx, call);
  if (!answer) return base::Fail(ReadListError(ctx, "list the values of " + request.Field, answer.error()));
  std::vector<Option> options;
  for (const auto& o : answer->msg().options()) options.push_back({o.value(), o.title(), o.group()});
  return options;
}

std::unique_ptr<Client> NewClient(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                                  std::string token) {
  return std::make_unique<Client>(q1c::NewHostConnectionServiceClient(
      std::move(http), base_url, {connect::WithInterceptors({server::hostcall::Bearer(std::move(token))})}));
}

base::Result<std::unique_ptr<Client>> NewClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  return NewClient(server::hostcall::HTTPClient(), endpoint.BaseURL, endpoint.Token);
}

base::Result<Collected> Collect(Frames& frames) {
  Collected collected;
  while (frames.Next()) collected.Data.push_back(frames.Data());
  // Closing follows on failure too, and its error is joined to this one. On any error the frames
  // gathered so far are dropped: after "x" and then a failure, the caller gets just the error.
  base::Error err = frames.Err();
  auto closed = frames.Close();
  base::Error joined = base::Join({err, closed ? base::Error() : closed.error()});
  if (joined) return base::Fail(joined);
  collected.Done = frames.Done();
  return collected;
}

}  // namespace quorl::plugin::sdk::connection
