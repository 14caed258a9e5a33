// The client side of the Connect protocol for unary and server-streaming calls.
#include <algorithm>
#include <vector>

#include "base/format.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::shared::protocol::connect {

namespace {

// Errors bodies are small; more than this is not an error of ours.
constexpr size_t kErrorBodyLimit = 1u << 20;

// The error for a failure of the transport or of reading, in terms of codes.
base::Error TransportError(const base::Context& ctx, const base::Error& err) {
  // A finished context comes first: a cancelled or late call often shows up as some broken read,
  // and the caller should see the cancellation or deadline instead.
  if (ctx.Done()) return WrapError(CodeOf(ctx.Err()), ctx.Err());
  // An error that already has a code keeps it, so a limit or protocol error is not turned into
  // kUnavailable.
  if (base::As<ConnectError>(err) != nullptr) return err;
  return WrapError(Code::kUnavailable, err);
}

std::string ProcedureOf(std::string_view url) {
  auto last = url.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::string(url);
  auto before = url.rfind('/', last - 1);
  if (before == std::string_view::npos) return std::string(url.substr(last));
  return std::string(url.substr(before));
}

// Sets the protocol headers of a call; fails when the deadline has passed.
base::Result<void> SetCallHeaders(const base::Context& ctx, const std::string& content_type, Headers& header) {
  header.Set("Content-Type", content_type);
  header.Set(std::string(kProtocolVersionHeader), "1");
  if (auto deadline = ctx.Deadline()) {
    auto remaining = *deadline - base::Context::Clock::now();
    // With no time left the call fails here, before anything is sent, and the timeout header is
    // never formatted from zero or a negative duration.
    if (remaining <= std::chrono::nanoseconds::zero()) {
      return base::Fail(WrapError(Code::kDeadlineExceeded, base::ErrDeadlineExceeded()));
    }
    header.Set(std::string(kTimeoutHeader), FormatTimeout(remaining));
  }
  // This catches a context that was cancelled, with or without a deadline.
  if (ctx.Done()) return base::Fail(WrapError(CodeOf(ctx.Err()), ctx.Err()));
  return base::Ok();
}

// The error of a response whose status is not 200.
base::Error StatusError(HttpClientResponse& response) {
  auto body = base::ReadAll(response, kErrorBodyLimit);
  Headers metadata = response.header;
  // A body that cannot be read, is empty, is not JSON or does not parse as an error is passed
  // over, and the error is then made from the status alone, as in "HTTP status 503 Service
  // Unavailable".
  if (body && !body->empty() && response.header.GetOr("Content-Type").starts_with("application/json")) {
    if (auto err = ErrorFromJson(*body, metadata)) return *err;
  }
  std::string text = base::Sprintf("HTTP status %d", response.status);
  if (auto reason = StatusText(response.status); !reason.empty()) text += " " + std::string(reason);
  return NewError(CodeFromHttpStatus(response.status), std::move(text), std::move(metadata));
}

class ClientStreamReader final : public AnyClientStream {
 public:
  ClientStreamReader(std::unique_ptr<HttpClientResponse> response, Codec codec, base::Context ctx, size_t limit)
      : response_(std::move(response)), codec_(codec), ctx_(std::move(ctx)), limit_(limit) {}
  ~ClientStreamReader() override { Close(); }

  bool Receive(google::protobuf::Message& msg) override {
    // After the end or a failure each further call answers false without reading, and err_ keeps
    // its value.
    if (done_) return false;
    auto env = ReadEnvelope(*response_, limit_);
    if (!env) return Fail(TransportError(ctx_, env.error()));
    // The body ended cleanly between two envelopes. That is still a failure, because only an
    // end-stream message tells a complete stream from one that was cut off.
    if (!*env) {
      return Fail(ctx_.Done() ? TransportError(ctx_, ctx_.Err())
                              : NewError(Code::kUnavailable, "the stream ended before its end-stream message"));
    }
    // This is tested before the end-stream flag, so a compressed end-stream message is refused
    // too.
    if ((*env)->flags & kFlagCompressed) {
      return Fail(NewError(Code::kInternal, "protocol error: a compressed message without an encoding"));
    }
    if ((*env)->flags & kFlagEndStream) {
      auto end = EndStreamFromJson((*env)->payload);
      // The stream is over even if the end-stream message does not parse; its parse error then
      // becomes the final error.
      done_ = true;
      if (!end) {
        err_ = end.error();
      } else {
        // This is null after a normal end and the server's error otherwise.
        err_ = end->first;
        trailer_ = std::move(end->second);
      }
      response_->Close();
      return false;
    }
    auto decoded = Unmarshal(codec_, (*env)->payload, msg);
    // A message that does not decode ends the whole stream; the reader does not go on to the next
    // envelope.
    if (!decoded) return Fail(WrapError(Code::kInternal, decoded.error()));
    return true;
  }

  base::Error Err() const override { return err_; }
  const Headers& ResponseHeader() const override { return response_->header; }
  const Headers& ResponseTrailer() const override { return trailer_; }
  void Close() override {
    // Guards only against repeated calls of this method. Fail and the end-stream branch close the
    // response without setting closed_, so the response's own Close can run a second time from
    // here.
    if (!closed_) {
      closed_ = true;
      response_->Close();
    }
  }

 private:
  bool Fail(base::Error err) {
    err_ = std::move(err);
    done_ = true;
    response_->Close();
    return false;
  }

  std::unique_ptr<HttpClientResponse> response_;
  Codec codec_;
  base::Context ctx_;
  size_t limit_;
  bool done_ = false;
  bool closed_ = false;
  base::Error err_;
  Headers trailer_;
};

// The most of a declared length taken on trust before its bytes arrive: a
// peer that declares a large body and sends nothing costs no more than this.
constexpr uint64_t kMostReservedAhead = uint64_t{1} << 20;

// The whole body of an answer under limit. One of a small declared length is
// read straight into a buffer of that length, not grown piece by piece.
base::Result<std::string> ReadBody(HttpClientResponse& response, size_t limit) {
  const auto length = ContentLengthOf(response.header);
  if (!length) return base::ReadAll(response, limit);
  const uint64_t declared = *length;
  // The refusal comes from the declared length, before any of the body is read.
  if (declared > limit) return base::Fail(BodyTooLong(limit));
  // Above 1 MiB the declared length serves as the read limit and not as a size to allocate: for 3
  // MiB declared, memory is left to ReadAll, and the size is compared afterwards.
  if (declared > kMostReservedAhead) {
    QUORL_ASSIGN_OR_RETURN(std::string out, base::ReadAll(response, static_cast<size_t>(declared)));
    if (out.size() < declared) return base::Fail(base::NewError("the answer ended before its declared length"));
    return out;
  }
  std::string out;
  base::Error failed;
  // The buffer is filled without being zeroed first. The callback can return only the number of
  // bytes written, which becomes the size of out, so a read error is carried outside in failed.
  out.resize_and_overwrite(static_cast<size_t>(declared), [&](char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
      auto n = response.Read(data + got, size - got);
      if (!n) {
        failed = n.error();
        break;
      }
      // A read of 0 bytes is the end of the body; without this break a short answer would loop
      // forever.
      if (*n == 0) break;
      got += *n;
    }
    return got;
  });
  if (failed) return base::Fail(failed);
  if (out.size() < declared) return base::Fail(base::NewError("the answer ended before its declared length"));
  return out;
}

// Posts one call and checks that the answer is a success in the codec asked for.
base::Result<std::unique_ptr<HttpClientResponse>> SendCall(const base::Context& ctx, HttpClient& http,
                                                           const std::string& url, AnyRequest& request, Codec codec,
                                                           bool streaming, std::string body,
                                                           std::vector<std::string_view> lent_body = {}) {
  const std::string content_type = streaming ? StreamContentType(codec) : UnaryContentType(codec);
  HttpClientRequest hr;
  hr.url = url;
  // The headers are copied, so the protocol headers set next do not end up in the caller's
  // request. They are set after the copy and so replace a Content-Type given by the caller.
  hr.header = request.header();
  QUORL_RETURN_IF_ERROR(SetCallHeaders(ctx, content_type, hr.header));
  hr.body = std::move(body);
  hr.lent_body = std::move(lent_body);
  auto response = http.Do(ctx, std::move(hr));
  if (!response) return base::Fail(TransportError(ctx, response.error()));
  auto& r = **response;
  if (r.status != 200) {
    // The error has to be built before Close, since it reads the body.
    auto err = StatusError(r);
    r.Close();
    return base::Fail(ctx.Done() ? TransportError(ctx, err) : err);
  }
  const std::string got(r.header.GetOr("Content-Type"));
  const auto parsed = streaming ? ParseStreamContentType(got) : ParseUnaryContentType(got);
  // The answer must use the codec that was asked for: JSON in reply to a binary call is an error
  // even with status 200, as the decoder is chosen by codec and not by the answer.
  if (parsed != codec) {
    r.Close();
    return base::Fail(NewError(Code::kInternal,
                               base::Sprintf("invalid content-type %q; expected %q", got, content_type)));
  }
  return response;
}

}  // namespace

namespace internal {

std::shared_ptr<const ClientCore> NewClientCore(std::shared_ptr<HttpClient> http, std::string url, StreamType type,
                                                std::function<std::unique_ptr<AnyResponse>()> new_response,
                                                std::vector<Option> options) {
  auto core = std::make_shared<ClientCore>();
  for (const auto& o : options) {
    // Options meant only for handlers have no client function and are skipped. The rest apply in
    // list order, so a later one can overwrite an earlier one's setting.
    if (o.client) o.client(core->config);
  }
  // The spec is built after the options have run, because the schema comes from them.
  core->spec = Spec{ProcedureOf(url), core->config.schema, type, true};
  // The lambdas below capture these copies and not core. A lambda stored in core that held the
  // shared pointer to it would keep it alive forever.
  const Codec codec = core->config.codec;
  const size_t limit = core->config.read_max_bytes;
  const Spec spec = core->spec;
  if (type == StreamType::kUnary) {
    core->unary = [http, url, codec, limit, spec, new_response](
                      const base::Context& ctx, AnyRequest& request) -> base::Result<std::unique_ptr<AnyResponse>> {
      request.spec_ = spec;
      // A large message goes out from its own fields: the encoding lends
      // them until the answer has been read and closed below.
      auto encoded = MarshalLent(codec, request.any_msg());
      if (!encoded) return base::Fail(WrapError(Code::kInternal, encoded.error()));
      std::string body;
      std::vector<std::string_view> lent;
      // When the encoding lends its pieces they are views into encoded and the message, so encoded
      // has to stay in scope until the answer is in. Otherwise the bytes are moved out as one
      // string.
      if (encoded->lends()) {
        lent = encoded->pieces();
      } else {
        body = std::move(*encoded).Release();
      }
      auto response =
          SendCall(ctx, *http, url, request, codec, /*streaming=*/false, std::move(body), std::move(lent));
      if (!response) return base::Fail(response.error());
      auto& r = **response;
      auto out = new_response();
      if (codec == Codec::kProto) {
        const auto length = ContentLengthOf(r.header);
        // A declared length over the limit is refused before decoding begins.
        if (length && *length > limit) {
          r.Close();
          return base::Fail(TransportError(ctx, BodyTooLong(limit)));
        }
        google::protobuf::Message& msg = out->mutable_any_msg();
        auto parsed = DecodeProtoBody(r, limit, length, msg);
        // Closing before the results are looked at covers success and failure alike. The headers
        // are still read from r further down, so they have to outlast Close.
        r.Close();
        if (!parsed) return base::Fail(TransportError(ctx, parsed.error()));
        // There are two kinds of failure: the result itself fails when reading does, while a false
        // value means that the bytes arrived but are no such message.
        if (!*parsed) {
          return base::Fail(WrapError(
              Code::kInternal, base::Errorf("decode %s: the bytes are no message of that type", msg.GetTypeName())));
        }
      } else {
        auto data = ReadBody(r, limit);
        r.Close();
        if (!data) return base::Fail(TransportError(ctx, data.error()));
        auto decoded = Unmarshal(codec, *data, out->mutable_any_msg());
        if (!decoded) return base::Fail(WrapError(Code::kInternal, decoded.error()));
      }
      for (const auto& [k, v] : r.header.fields()) {
        // "trailer-x-a" becomes the trailer "x-a". A header named just "trailer-" has 8
        // characters, would leave an empty name, and so stays a header.
        if (k.size() > 8 && EqualFold(std::string_view(k).substr(0, 8), "trailer-")) {
          out->trailer().Add(k.substr(8), v);
        } else {
          out->header().Add(k, v);
        }
      }
      return out;
    };
  } else {
    core->stream = [http, url, codec, limit, spec](
                       const base::Context& ctx, AnyRequest& request) -> base::Result<std::unique_ptr<AnyClientStream>> {
      request.spec_ = spec;
      auto body = Marshal(codec, request.any_msg());
      if (!body) return base::Fail(WrapError(Code::kInternal, body.error()));
      // The single request message goes out in one envelope with no flags set.
      auto response = SendCall(ctx, *http, url, request, codec, /*streaming=*/true, EncodeEnvelope(0, *body));
      if (!response) return base::Fail(response.error());
      // The reader takes over the response and closes it when destroyed; the limit holds for each
      // envelope, not for the stream as a whole.
      return std::unique_ptr<AnyClientStream>(
          std::make_unique<ClientStreamReader>(std::move(*response), codec, ctx, limit));
    };
  }
  // Wrapping runs from the last interceptor to the first: with [A, B], B wraps the call and A
  // wraps B, so A sees the request first and the answer last. Only one of the two functions is
  // set, and the empty one must not be wrapped, or it would no longer test as empty.
  for (auto it = core->config.interceptors.rbegin(); it != core->config.interceptors.rend(); ++it) {
    if (core->unary) core->unary = (*it)->WrapUnary(std::move(core->unary));
    if (core->stream) core->stream = (*it)->WrapStreamClient(std::move(core->stream));
  }
  return core;
}

}  // namespace internal

}  // namespace quorl::shared::protocol::connect
