// Connect RPC over the HTTP interface of http.h: typed requests and responses,
// unary and server-streaming handlers and clients, options and interceptors.
// The generated bindings of quorl.v1 (quorl/v1/quorlv1connect/*.connect.h) are
// built on these pieces; everything here works for any protobuf message.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/context.h"
#include "base/result.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/protocol.h"

namespace quorl::shared::protocol::connect {

enum class StreamType { kUnary, kServerStream };

// What an interceptor learns of the call it wraps.
struct Spec {
  std::string procedure;  // "/quorl.v1.NoteService/WriteNote"
  const google::protobuf::MethodDescriptor* schema = nullptr;
  StreamType stream_type = StreamType::kUnary;
  bool is_client = false;
};

struct Peer {
  std::string address;
};

class AnyRequest {
 public:
  virtual ~AnyRequest() = default;
  virtual const google::protobuf::Message& any_msg() const = 0;
  virtual google::protobuf::Message& mutable_any_msg() = 0;
  const Spec& spec() const { return spec_; }
  const Peer& peer() const { return peer_; }
  const Headers& header() const { return header_; }
  Headers& header() { return header_; }

  // Filled by the framework.
  Spec spec_;
  Peer peer_;
  Headers header_;
};

// The request message with the call's metadata. A client may add headers.
template <typename T>
class Request final : public AnyRequest {
 public:
  Request() = default;
  explicit Request(T msg) : msg_(std::move(msg)) {}
  const T& msg() const { return msg_; }
  T* mutable_msg() { return &msg_; }
  const google::protobuf::Message& any_msg() const override { return msg_; }
  google::protobuf::Message& mutable_any_msg() override { return msg_; }

 private:
  T msg_;
};

// Where a streamed field's bytes go, piece by piece.
class FieldSink {
 public:
  virtual ~FieldSink() = default;
  virtual base::Result<void> Write(std::string_view piece) = 0;
};

// A bytes field of a unary answer written while it is produced, so that a
// large one is never held whole by the server. The answer's other fields are
// encoded after it, once produce is done, and may carry what producing found
// (a hash of the bytes); readers take fields in any order.
struct StreamedField {
  int number = 0;       // a singular bytes field of the answer, left empty in it
  uint64_t length = 0;  // exactly the bytes produce writes
  // Writes the bytes to the sink, then may set the message's other fields. A
  // failure after the first byte cuts the answer off: the call fails.
  std::function<base::Result<void>(FieldSink&, google::protobuf::Message&)> produce;
};

class AnyResponse {
 public:
  virtual ~AnyResponse() = default;
  virtual const google::protobuf::Message& any_msg() const = 0;
  virtual google::protobuf::Message& mutable_any_msg() = 0;
  const Headers& header() const { return header_; }
  Headers& header() { return header_; }
  const Headers& trailer() const { return trailer_; }
  Headers& trailer() { return trailer_; }
  // Servers only: the field the handler streams, or null.
  const std::shared_ptr<StreamedField>& streamed() const { return streamed_; }
  void set_streamed(StreamedField field) { streamed_ = std::make_shared<StreamedField>(std::move(field)); }

 private:
  Headers header_;
  Headers trailer_;
  // Shared: a response is copied where it is moved (no move of its own), and
  // produce may hold what cannot be copied (an open file).
  std::shared_ptr<StreamedField> streamed_;
};

// The response message with the headers and trailers that go with it.
template <typename T>
class Response final : public AnyResponse {
 public:
  Response() = default;
  explicit Response(T msg) : msg_(std::move(msg)) {}
  const T& msg() const { return msg_; }
  T* mutable_msg() { return &msg_; }
  const google::protobuf::Message& any_msg() const override { return msg_; }
  google::protobuf::Message& mutable_any_msg() override { return msg_; }

 private:
  T msg_;
};

// The sending side of a server stream, as a handler sees it.
class AnyServerStream {
 public:
  virtual ~AnyServerStream() = default;
  // Sends one message at once. Fails once the peer has gone or the call ended.
  virtual base::Result<void> Send(const google::protobuf::Message& msg) = 0;
  // Headers go out with the first message (or the end); changes after that are lost.
  virtual Headers& ResponseHeader() = 0;
  virtual Headers& ResponseTrailer() = 0;
};

template <typename T>
class ServerStream {
 public:
  explicit ServerStream(AnyServerStream& impl) : impl_(&impl) {}
  base::Result<void> Send(const T& msg) { return impl_->Send(msg); }
  Headers& ResponseHeader() { return impl_->ResponseHeader(); }
  Headers& ResponseTrailer() { return impl_->ResponseTrailer(); }
  AnyServerStream& any() { return *impl_; }

 private:
  AnyServerStream* impl_;
};

// The receiving side of a server stream, as a client sees it.
class AnyClientStream {
 public:
  virtual ~AnyClientStream() = default;
  // Reads the next message into msg; false at the end of the stream or on failure.
  virtual bool Receive(google::protobuf::Message& msg) = 0;
  // The stream's final error once Receive answered false; null after a normal end.
  virtual base::Error Err() const = 0;
  virtual const Headers& ResponseHeader() const = 0;
  // Filled once the stream has ended.
  virtual const Headers& ResponseTrailer() const = 0;
  // Ends the call; the server sees the client go away if it still sends.
  virtual void Close() = 0;
};

template <typename T>
class ClientStream {
 public:
  explicit ClientStream(std::unique_ptr<AnyClientStream> impl) : impl_(std::move(impl)) {}
  ~ClientStream() { Close(); }
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;

  bool Receive() {
    msg_.Clear();
    return impl_ && impl_->Receive(msg_);
  }
  const T& Msg() const { return msg_; }
  base::Error Err() const { return impl_ ? impl_->Err() : base::Error(); }
  const Headers& ResponseHeader() const { return impl_->ResponseHeader(); }
  const Headers& ResponseTrailer() const { return impl_->ResponseTrailer(); }
  void Close() {
    if (impl_) impl_->Close();
  }

 private:
  std::unique_ptr<AnyClientStream> impl_;
  T msg_;
};

// Calls as interceptors see them. Unary: request in, response out, on both
// sides. Server streams: the handler function on the server side, the opening
// of the stream on the client side.
using UnaryFunc = std::function<base::Result<std::unique_ptr<AnyResponse>>(const base::Context&, AnyRequest&)>;
using StreamHandlerFunc = std::function<base::Result<void>(const base::Context&, AnyRequest&, AnyServerStream&)>;
using StreamClientFunc = std::function<base::Result<std::unique_ptr<AnyClientStream>>(const base::Context&, AnyRequest&)>;

// Wraps calls; the first interceptor of a list is the outermost. Pass on the
// request object that you were given (headers may be changed).
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  // Servers: looks at a call before its body is read; the request carries its
  // spec, peer and headers, its message is still empty. A failure answers the
  // call with that error at once, and the body is never read or decoded; the
  // context given back is the one the call goes on with. Checks that need the
  // message belong in WrapUnary and WrapStreamHandler, which run after this.
  virtual base::Result<base::Context> CheckHeader(const base::Context& ctx, const AnyRequest&) { return ctx; }
  virtual UnaryFunc WrapUnary(UnaryFunc next) { return next; }
  virtual StreamHandlerFunc WrapStreamHandler(StreamHandlerFunc next) { return next; }
  virtual StreamClientFunc WrapStreamClient(StreamClientFunc next) { return next; }
};

struct HandlerConfig {
  const google::protobuf::MethodDescriptor* schema = nullptr;
  std::vector<std::shared_ptr<Interceptor>> interceptors;
  size_t read_max_bytes = kDefaultReadMaxBytes;
  // Each procedure's own limit (0: read_max_bytes); asked once, when the
  // procedure's handler is built.
  std::function<size_t(const Spec&)> read_max_bytes_of;
};

struct ClientConfig {
  const google::protobuf::MethodDescriptor* schema = nullptr;
  std::vector<std::shared_ptr<Interceptor>> interceptors;
  size_t read_max_bytes = kDefaultReadMaxBytes;
  Codec codec = Codec::kProto;
};

// An option of handlers, clients or both.
struct Option {
  std::function<void(HandlerConfig&)> handler;
  std::function<void(ClientConfig&)> client;
};

// The method's schema, handed to interceptors in Spec.
Option WithSchema(const google::protobuf::MethodDescriptor* method);
// Several options as one.
Option WithOptions(std::vector<Option> options);
Option WithInterceptors(std::vector<std::shared_ptr<Interceptor>> interceptors);
// Clients: the standard JSON mapping instead of binary protobuf.
Option WithProtoJson();
// The largest message read, for handlers and clients.
Option WithReadMaxBytes(size_t bytes);
// Handlers: the largest message read, procedure by procedure (0 keeps the
// limit that holds otherwise), for services whose methods take bodies of very
// different sizes. A request that declares a longer body is refused before a
// byte of it is read, as one is whose message is too large once read.
Option WithReadMaxBytesOf(std::function<size_t(const Spec&)> limit);

// "http://host:1234//" -> "http://host:1234": every trailing slash removed.
std::string TrimTrailingSlashes(std::string_view base_url);

namespace internal {

struct MethodParts {
  Spec spec;
  std::function<std::unique_ptr<AnyRequest>()> new_request;
  UnaryFunc unary;
  StreamHandlerFunc stream;
  std::vector<Option> options;
};
std::shared_ptr<HttpHandler> NewMethodHandler(MethodParts parts);

struct ClientCore {
  Spec spec;
  ClientConfig config;
  UnaryFunc unary;
  StreamClientFunc stream;
};
std::shared_ptr<const ClientCore> NewClientCore(std::shared_ptr<HttpClient> http, std::string url, StreamType type,
                                                std::function<std::unique_ptr<AnyResponse>()> new_response,
                                                std::vector<Option> options);

// A caller's request lent to a call: the message is read where it lies and
// copied only if an interceptor asks to change it.
class LentRequest final : public AnyRequest {
 public:
  explicit LentRequest(const AnyRequest& request) : lent_(&request.any_msg()) {
    spec_ = request.spec_;
    peer_ = request.peer_;
    header_ = request.header_;
  }
  const google::protobuf::Message& any_msg() const override { return own_ ? *own_ : *lent_; }
  google::protobuf::Message& mutable_any_msg() override {
    if (!own_) {
      own_.reset(lent_->New());
      own_->CopyFrom(*lent_);
    }
    return *own_;
  }

 private:
  const google::protobuf::Message* lent_;
  std::unique_ptr<google::protobuf::Message> own_;
};

}  // namespace internal

// The handler of one unary procedure.
template <typename Req, typename Res>
std::shared_ptr<HttpHandler> NewUnaryHandler(
    std::string procedure, std::function<base::Result<Response<Res>>(const base::Context&, const Request<Req>&)> fn,
    std::vector<Option> options = {}) {
  internal::MethodParts parts;
  parts.spec = Spec{std::move(procedure), nullptr, StreamType::kUnary, false};
  parts.new_request = [] { return std::make_unique<Request<Req>>(); };
  parts.unary = [fn = std::move(fn)](const base::Context& ctx,
                                     AnyRequest& request) -> base::Result<std::unique_ptr<AnyResponse>> {
    auto response = fn(ctx, static_cast<Request<Req>&>(request));
    if (!response) return base::Fail(std::move(response).error());
    return std::unique_ptr<AnyResponse>(std::make_unique<Response<Res>>(std::move(*response)));
  };
  parts.options = std::move(options);
  return internal::NewMethodHandler(std::move(parts));
}

// The handler of one server-streaming procedure.
template <typename Req, typename Res>
std::shared_ptr<HttpHandler> NewServerStreamHandler(
    std::string procedure,
    std::function<base::Result<void>(const base::Context&, const Request<Req>&, ServerStream<Res>&)> fn,
    std::vector<Option> options = {}) {
  internal::MethodParts parts;
  parts.spec = Spec{std::move(procedure), nullptr, StreamType::kServerStream, false};
  parts.new_request = [] { return std::make_unique<Request<Req>>(); };
  parts.stream = [fn = std::move(fn)](const base::Context& ctx, AnyRequest& request,
                                      AnyServerStream& stream) -> base::Result<void> {
    ServerStream<Res> typed(stream);
    return fn(ctx, static_cast<Request<Req>&>(request), typed);
  };
  parts.options = std::move(options);
  return internal::NewMethodHandler(std::move(parts));
}

// Dispatches on the exact procedure path, byte for byte; any other path gets
// the not-found reply. Built once, shared by all requests.
std::shared_ptr<HttpHandler> NewServiceHandler(std::vector<std::pair<std::string, std::shared_ptr<HttpHandler>>> procedures);

// A prepared unary call: one procedure at one address.
template <typename Req, typename Res>
class UnaryClient {
 public:
  UnaryClient(std::shared_ptr<HttpClient> http, std::string url, std::vector<Option> options = {})
      : core_(internal::NewClientCore(std::move(http), std::move(url), StreamType::kUnary,
                                      [] { return std::make_unique<Response<Res>>(); }, std::move(options))) {}

  base::Result<Response<Res>> Call(const base::Context& ctx, const Request<Req>& request) const {
    internal::LentRequest lent(request);
    auto response = core_->unary(ctx, lent);
    if (!response) return base::Fail(std::move(response).error());
    return std::move(static_cast<Response<Res>&>(**response));
  }

 private:
  std::shared_ptr<const internal::ClientCore> core_;
};

// A prepared server-streaming call.
template <typename Req, typename Res>
class ServerStreamClient {
 public:
  ServerStreamClient(std::shared_ptr<HttpClient> http, std::string url, std::vector<Option> options = {})
      : core_(internal::NewClientCore(std::move(http), std::move(url), StreamType::kServerStream, nullptr,
                                      std::move(options))) {}

  base::Result<std::unique_ptr<ClientStream<Res>>> Call(const base::Context& ctx, const Request<Req>& request) const {
    Request<Req> copy = request;
    auto stream = core_->stream(ctx, copy);
    if (!stream) return base::Fail(std::move(stream).error());
    return std::make_unique<ClientStream<Res>>(std::move(*stream));
  }

 private:
  std::shared_ptr<const internal::ClientCore> core_;
};

}  // namespace quorl::shared::protocol::connect
