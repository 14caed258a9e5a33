// The server side of the Connect protocol for unary and server-streaming calls.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

#include <google/protobuf/io/coded_stream.h>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/part_queue.h"

namespace quorl::shared::protocol::connect {

Option WithSchema(const google::protobuf::MethodDescriptor* method) {
  return Option{[method](HandlerConfig& c) { c.schema = method; }, [method](ClientConfig& c) { c.schema = method; }};
}

Option WithOptions(std::vector<Option> options) {
  auto shared = std::make_shared<std::vector<Option>>(std::move(options));
  return Option{[shared](HandlerConfig& c) {
                  for (const auto& o : *shared) {
                    if (o.handler) o.handler(c);
                  }
                },
                [shared](ClientConfig& c) {
                  for (const auto& o : *shared) {
                    if (o.client) o.client(c);
                  }
                }};
}

Option WithInterceptors(std::vector<std::shared_ptr<Interceptor>> interceptors) {
  return Option{[interceptors](HandlerConfig& c) {
                  c.interceptors.insert(c.interceptors.end(), interceptors.begin(), interceptors.end());
                },
                [interceptors](ClientConfig& c) {
                  c.interceptors.insert(c.interceptors.end(), interceptors.begin(), interceptors.end());
                }};
}

Option WithProtoJson() { return Option{nullptr, [](ClientConfig& c) { c.codec = Codec::kJson; }}; }

Option WithReadMaxBytes(size_t bytes) {
  return Option{[bytes](HandlerConfig& c) { c.read_max_bytes = bytes; },
                [bytes](ClientConfig& c) { c.read_max_bytes = bytes; }};
}

Option WithReadMaxBytesOf(std::function<size_t(const Spec&)> limit) {
  return Option{[limit = std::move(limit)](HandlerConfig& c) { c.read_max_bytes_of = limit; }, nullptr};
}

std::string TrimTrailingSlashes(std::string_view base_url) {
  return std::string(base::TrimRight(base_url, "/"));
}

namespace {

// Writes one server stream: envelopes, each sent at once (or with the ones
// queued behind a write under way).
class ServerStreamWriter final : public AnyServerStream {
 public:
  ServerStreamWriter(ResponseWriter& w, Codec codec, base::Context ctx)
      : w_(w), codec_(codec), ctx_(std::move(ctx)) {
    if (auto* parts = dynamic_cast<PartSender*>(&w); parts != nullptr && parts->CanCutOff()) {
      parts_ = parts;
      queue_ = dynamic_cast<PartQueue*>(&w);
    }
  }

  base::Result<void> Send(const google::protobuf::Message& msg) override {
    std::lock_guard lock(mu_);
    if (broken_) return base::Fail(broken_);
    // A call that ended (deadline, cancellation) sends nothing more (nor what
    // it queued), but the connection is still good for its end-of-stream
    // message.
    if (ctx_.Done()) return base::Fail(WrapError(CodeOf(ctx_.Err()), ctx_.Err()));
    base::Result<void> written;
    if (parts_ != nullptr) {
      // One envelope as one chunk, the message encoded straight behind its
      // prefix; messages sent while an earlier one is being written go out
      // together with it in one write.
      QUORL_RETURN_IF_ERROR(EncodeFrameLocked(msg));
      SendHeaderLocked();
      const std::string_view piece = frame_;
      const std::span<const std::string_view> pieces(&piece, 1);
      written = queue_ != nullptr ? queue_->QueuePart(ctx_, pieces) : parts_->SendPart(pieces);
    } else {
      auto payload = Marshal(codec_, msg);
      if (!payload) return base::Fail(WrapError(Code::kInternal, payload.error()));
      SendHeaderLocked();
      written = w_.Write(EncodeEnvelope(0, *payload));
      if (written) written = w_.Flush();
    }
    // A call that ended while its message waited for room is not a broken
    // connection: its end still goes out.
    if (!written && ctx_.Done()) return base::Fail(WrapError(CodeOf(ctx_.Err()), ctx_.Err()));
    if (!written) {
      broken_ = WrapError(Code::kCanceled, written.error());
      return base::Fail(broken_);
    }
    return base::Ok();
  }

  Headers& ResponseHeader() override { return header_; }
  Headers& ResponseTrailer() override { return trailer_; }

  // The end-stream message, unless a write already failed; failures are the
  // peer's loss and go nowhere.
  void Finish(base::Error err) {
    std::lock_guard lock(mu_);
    // What the handler sent goes out whole, though its deadline is released
    // as it returns; a call that ended with some of it dropped says so.
    if (queue_ != nullptr && !queue_->KeepQueued() && !err) {
      err = ctx_.Done() ? WrapError(CodeOf(ctx_.Err()), ctx_.Err())
                        : NewError(Code::kCanceled, "the call ended before its messages went out");
    }
    if (broken_) return;
    SendHeaderLocked();
    // Not flushed: it goes out when the handler returns, with the body's end,
    // so that the client sees the answer complete and keeps its connection.
    (void)w_.Write(EncodeEnvelope(kFlagEndStream, EndStreamToJson(err, trailer_)));
  }

 private:
  void SendHeaderLocked() {
    if (header_sent_) return;
    header_sent_ = true;
    for (const auto& [k, v] : header_.fields()) w_.header().Add(k, v);
    w_.header().Set("Content-Type", StreamContentType(codec_));
    w_.WriteHeader(200);
  }

  // frame_ becomes the envelope of msg: flags 0, its length, its bytes.
  base::Result<void> EncodeFrameLocked(const google::protobuf::Message& msg) {
    frame_.assign(5, '\0');
    if (codec_ == Codec::kProto) {
      const size_t size = msg.ByteSizeLong();
      if (size > static_cast<size_t>(INT32_MAX)) {
        return base::Fail(WrapError(Code::kInternal, base::Errorf("encode %s", msg.GetTypeName())));
      }
      frame_.resize(5 + size);
      msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(frame_.data() + 5));
    } else {
      auto payload = Marshal(codec_, msg);
      if (!payload) return base::Fail(WrapError(Code::kInternal, payload.error()));
      frame_ += *payload;
    }
    const auto size = static_cast<uint32_t>(frame_.size() - 5);
    frame_[1] = static_cast<char>((size >> 24) & 0xff);
    frame_[2] = static_cast<char>((size >> 16) & 0xff);
    frame_[3] = static_cast<char>((size >> 8) & 0xff);
    frame_[4] = static_cast<char>(size & 0xff);
    return base::Ok();
  }

  std::mutex mu_;
  ResponseWriter& w_;
  // The writer's chunks, when it sends them: then each message goes out as
  // one part; else through Write and Flush.
  PartSender* parts_ = nullptr;
  PartQueue* queue_ = nullptr;  // the writer's queue of parts, when it has one
  std::string frame_;  // kept between messages, so its room is reused
  Codec codec_;
  base::Context ctx_;
  Headers header_;
  Headers trailer_;
  bool header_sent_ = false;
  base::Error broken_;
};

// Runs one step of a call; anything it throws (a handler, an interceptor or a
// codec) becomes an internal error, so a faulty call never takes the server down.
template <typename Fn>
auto CatchAll(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return base::Fail(NewError(Code::kInternal, "internal error: the call failed unexpectedly"));
  }
}

void WriteUnaryError(ResponseWriter& w, const base::Error& err) {
  const Headers metadata = MetadataOf(err);
  for (const auto& [k, v] : metadata.fields()) w.header().Add(k, v);
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(HttpStatusOf(CodeOf(err)));
  (void)w.Write(ErrorToJson(err));
}

class MethodHandler final : public HttpHandler {
 public:
  explicit MethodHandler(internal::MethodParts parts) : parts_(std::move(parts)) {
    for (const auto& o : parts_.options) {
      if (o.handler) o.handler(config_);
    }
    parts_.spec.schema = config_.schema;
    if (config_.read_max_bytes_of) {
      if (const size_t limit = config_.read_max_bytes_of(parts_.spec); limit > 0) config_.read_max_bytes = limit;
    }
    // The first interceptor is the outermost: wrap from the last one.
    for (auto it = config_.interceptors.rbegin(); it != config_.interceptors.rend(); ++it) {
      if (parts_.unary) parts_.unary = (*it)->WrapUnary(std::move(parts_.unary));
      if (parts_.stream) parts_.stream = (*it)->WrapStreamHandler(std::move(parts_.stream));
    }
  }

  void ServeHTTP(HttpRequest& request, ResponseWriter& w) override {
    const bool streaming = parts_.spec.stream_type == StreamType::kServerStream;
    if (request.method != "POST") {
      w.header().Set("Allow", "POST");
      w.WriteHeader(405);
      return;
    }
    const std::string_view content_type = request.header.GetOr("Content-Type");
    auto codec = streaming ? ParseStreamContentType(content_type) : ParseUnaryContentType(content_type);
    if (!codec) {
      w.header().Set("Accept-Post", streaming ? "application/connect+json, application/connect+proto"
                                              : "application/json, application/proto");
      w.WriteHeader(415);
      return;
    }
    base::Context ctx = request.context;
    base::CancelFunc cancel_timeout;
    auto prepared = CatchAll([&] { return Prepare(request, streaming, ctx, cancel_timeout); });
    if (streaming) {
      ServerStreamWriter stream(w, *codec, ctx);
      auto served = CatchAll([&]() -> base::Result<void> {
        if (!prepared) return base::Fail(prepared.error());
        QUORL_ASSIGN_OR_RETURN(ctx, CheckHeader(ctx, **prepared));
        QUORL_RETURN_IF_ERROR(ReadRequest(request, *codec, streaming, **prepared));
        // From here the call waits on this thread for its messages.
        if (auto* lasting = dynamic_cast<LongLivedAnswer*>(&w)) lasting->MarkLongLived();
        return parts_.stream(ctx, **prepared, stream);
      });
      stream.Finish(served ? base::Error() : served.error());
    } else {
      auto* parts = dynamic_cast<PartSender*>(&w);
      const bool can_stream = *codec == Codec::kProto && parts != nullptr && parts->CanCutOff();
      std::unique_ptr<AnyResponse> streamed;
      auto body = CatchAll([&]() -> base::Result<std::pair<std::unique_ptr<AnyResponse>, LentEncoding>> {
        if (!prepared) return base::Fail(prepared.error());
        QUORL_ASSIGN_OR_RETURN(ctx, CheckHeader(ctx, **prepared));
        QUORL_RETURN_IF_ERROR(ReadRequest(request, *codec, streaming, **prepared));
        QUORL_ASSIGN_OR_RETURN(auto response, parts_.unary(ctx, **prepared));
        if (response->streamed()) {
          QUORL_RETURN_IF_ERROR(CheckStreamed(*response));
          if (can_stream) {
            streamed = std::move(response);
            return std::make_pair(std::unique_ptr<AnyResponse>(), LentEncoding());
          }
          QUORL_RETURN_IF_ERROR(Gather(*response));
        }
        // Large fields of the answer go out from the message itself.
        auto data = MarshalLent(*codec, response->any_msg());
        if (!data) return base::Fail(WrapError(Code::kInternal, data.error()));
        return std::make_pair(std::move(response), std::move(*data));
      });
      if (body && streamed) {
        SendStreamed(*streamed, w, *parts);
      } else if (!body) {
        WriteUnaryError(w, body.error());
      } else {
        const auto& [response, data] = *body;
        for (const auto& [k, v] : response->header().fields()) w.header().Add(k, v);
        for (const auto& [k, v] : response->trailer().fields()) w.header().Add("Trailer-" + k, v);
        w.header().Set("Content-Type", UnaryContentType(*codec));
        w.WriteHeader(200);
        if (data.lends()) {
          (void)SendBody(w, data.pieces());
        } else {
          for (std::string_view piece : data.pieces()) (void)w.Write(piece);
        }
      }
    }
    if (cancel_timeout) cancel_timeout();
  }

 private:
  // Checks the protocol headers and makes the request object.
  base::Result<std::unique_ptr<AnyRequest>> Prepare(HttpRequest& request, bool streaming, base::Context& ctx,
                                                    base::CancelFunc& cancel_timeout) {
    if (auto version = request.header.Get(kProtocolVersionHeader); version && *version != "1") {
      return base::Fail(NewError(Code::kInvalidArgument,
                                 base::Sprintf("connect-protocol-version must be \"1\": got %q", *version)));
    }
    std::string_view encoding =
        request.header.GetOr(streaming ? "Connect-Content-Encoding" : "Content-Encoding", "identity");
    if (!encoding.empty() && encoding != "identity") {
      return base::Fail(NewError(Code::kUnimplemented,
                                 base::Sprintf("unknown compression %q: supported encodings are identity", encoding)));
    }
    if (auto timeout = request.header.Get(kTimeoutHeader)) {
      QUORL_ASSIGN_OR_RETURN(auto ms, ParseTimeout(*timeout));
      auto [child, cancel] = base::WithTimeout(ctx, ms);
      ctx = child;
      cancel_timeout = cancel;
    }
    auto req = parts_.new_request();
    req->spec_ = parts_.spec;
    req->peer_.address = request.remote_address;
    req->header_ = request.header;
    return req;
  }

  // The interceptors' looks at the headers, the outermost first: a call that
  // fails one is answered before a byte of its body is read.
  base::Result<base::Context> CheckHeader(base::Context ctx, const AnyRequest& request) {
    for (const auto& interceptor : config_.interceptors) {
      QUORL_ASSIGN_OR_RETURN(ctx, interceptor->CheckHeader(ctx, request));
    }
    return ctx;
  }

  base::Result<void> ReadRequest(HttpRequest& request, Codec codec, bool streaming, AnyRequest& into) {
    if (!request.body) return Unmarshal(codec, "", into.mutable_any_msg());
    // A body declared longer than the limit is refused unread: the envelope
    // of a stream's one message adds its prefix.
    const uint64_t most = uint64_t{config_.read_max_bytes} + (streaming ? 5 : 0);
    if (auto declared = ContentLengthOf(request.header); declared && *declared > most) {
      return base::Fail(NewError(Code::kResourceExhausted,
                                 base::Sprintf("the request body of %d bytes is larger than the limit of %d bytes",
                                               *declared, static_cast<uint64_t>(config_.read_max_bytes))));
    }
    if (streaming) {
      auto env = ReadEnvelope(*request.body, config_.read_max_bytes);
      if (!env) return base::Fail(env.error());
      if (!*env) return base::Fail(NewError(Code::kInvalidArgument, "protocol error: the request holds no message"));
      if ((*env)->flags & kFlagCompressed) {
        return base::Fail(NewError(Code::kInternal, "protocol error: a compressed message without an encoding"));
      }
      if ((*env)->flags != 0) {
        return base::Fail(NewError(Code::kInvalidArgument, "protocol error: invalid envelope flags in the request"));
      }
      auto decoded = Unmarshal(codec, (*env)->payload, into.mutable_any_msg());
      if (!decoded) return base::Fail(WrapError(Code::kInvalidArgument, decoded.error()));
      // A server stream takes one request message: anything after it is
      // refused rather than left unread in the connection.
      char more;
      auto extra = request.body->Read(&more, 1);
      if (!extra) return base::Fail(WrapError(Code::kInvalidArgument, extra.error()));
      if (*extra > 0) {
        return base::Fail(NewError(Code::kInvalidArgument, "protocol error: the request holds more than one message"));
      }
      return base::Ok();
    }
    if (codec == Codec::kProto) {
      // Decoded as it arrives: a large bytes field is read once, into its own
      // string, and the body is never held whole beside it.
      auto& msg = into.mutable_any_msg();
      auto parsed = DecodeProtoBody(*request.body, config_.read_max_bytes, ContentLengthOf(request.header), msg);
      if (!parsed) return base::Fail(WrapError(Code::kResourceExhausted, parsed.error()));
      if (!*parsed) {
        return base::Fail(NewError(Code::kInvalidArgument,
                                   base::Sprintf("decode %s: the bytes are no message of that type", msg.GetTypeName())));
      }
      return base::Ok();
    }
    auto body = base::ReadAll(*request.body, config_.read_max_bytes);
    if (!body) return base::Fail(WrapError(Code::kResourceExhausted, body.error()));
    auto decoded = Unmarshal(codec, *body, into.mutable_any_msg());
    if (!decoded) return base::Fail(WrapError(Code::kInvalidArgument, decoded.error()));
    return base::Ok();
  }

  // A streamed field names a singular bytes field of the answer, still empty.
  static base::Result<void> CheckStreamed(const AnyResponse& response) {
    const auto& msg = response.any_msg();
    const StreamedField& streamed = *response.streamed();
    const auto* field = msg.GetDescriptor()->FindFieldByNumber(streamed.number);
    if (field == nullptr || field->is_repeated() || field->type() != google::protobuf::FieldDescriptor::TYPE_BYTES ||
        !msg.GetReflection()->GetString(msg, field).empty() || !streamed.produce) {
      return base::Fail(NewError(Code::kInternal,
                                 base::Sprintf("internal error: %s has no bytes field %d to stream", msg.GetTypeName(),
                                               streamed.number)));
    }
    return base::Ok();
  }

  static base::Error TooMany() {
    return NewError(Code::kInternal, "internal error: a streamed field got more bytes than it declared");
  }
  static base::Error TooFew(uint64_t got, uint64_t length) {
    return NewError(Code::kInternal,
                    base::Sprintf("internal error: a streamed field got %d of its %d bytes", got, length));
  }

  // The plain answer of a streamed field: its bytes gathered into the message,
  // for a writer that cannot cut an answer off, or a JSON call.
  static base::Result<void> Gather(AnyResponse& response) {
    const StreamedField& streamed = *response.streamed();
    class Sink final : public FieldSink {
     public:
      explicit Sink(uint64_t length) : length_(length) {}
      base::Result<void> Write(std::string_view piece) override {
        if (piece.size() > length_ - bytes.size()) return base::Fail(TooMany());
        bytes.append(piece);
        return base::Ok();
      }
      std::string bytes;

     private:
      uint64_t length_;
    } sink(streamed.length);
    auto& msg = response.mutable_any_msg();
    QUORL_RETURN_IF_ERROR(streamed.produce(sink, msg));
    if (sink.bytes.size() != streamed.length) return base::Fail(TooFew(sink.bytes.size(), streamed.length));
    const auto* field = msg.GetDescriptor()->FindFieldByNumber(streamed.number);
    msg.GetReflection()->SetString(&msg, field, std::move(sink.bytes));
    return base::Ok();
  }

  // The answer with its streamed field first, each piece sent as it comes
  // (the field's tag and length with the first), then the other fields. A
  // failure before anything went out is answered as usual; one after cuts
  // the answer off, so that the caller sees the call fail, never end short.
  static void SendStreamed(AnyResponse& response, ResponseWriter& w, PartSender& parts) {
    using google::protobuf::io::CodedOutputStream;
    const StreamedField& streamed = *response.streamed();
    class Sender final : public FieldSink {
     public:
      Sender(AnyResponse& response, ResponseWriter& w, PartSender& parts, const StreamedField& streamed)
          : response_(response), w_(w), parts_(parts), length_(streamed.length) {
        uint8_t head[20];  // two varints of at most ten bytes
        // The field's tag: its number, then wire type 2 (length-delimited).
        uint8_t* end = CodedOutputStream::WriteVarint32ToArray((static_cast<uint32_t>(streamed.number) << 3) | 2, head);
        end = CodedOutputStream::WriteVarint64ToArray(streamed.length, end);
        head_.assign(reinterpret_cast<const char*>(head), static_cast<size_t>(end - head));
      }
      base::Result<void> Write(std::string_view piece) override {
        if (piece.size() > length_ - sent_) return base::Fail(TooMany());
        if (piece.empty()) return base::Ok();
        sent_ += piece.size();
        return Send(piece);
      }
      // The fields after the streamed one (the head too when no byte went yet).
      base::Result<void> End() {
        if (sent_ != length_) return base::Fail(TooFew(sent_, length_));
        auto rest = Marshal(Codec::kProto, response_.any_msg());
        if (!rest) return base::Fail(WrapError(Code::kInternal, rest.error()));
        return Send(*rest);
      }
      bool started() const { return started_; }

     private:
      base::Result<void> Send(std::string_view piece) {
        if (started_) {
          const std::string_view one[] = {piece};
          return parts_.SendPart(one);
        }
        started_ = true;
        for (const auto& [k, v] : response_.header().fields()) w_.header().Add(k, v);
        for (const auto& [k, v] : response_.trailer().fields()) w_.header().Add("Trailer-" + k, v);
        w_.header().Set("Content-Type", UnaryContentType(Codec::kProto));
        w_.WriteHeader(200);
        const std::string_view both[] = {head_, piece};
        return parts_.SendPart(both);
      }

      AnyResponse& response_;
      ResponseWriter& w_;
      PartSender& parts_;
      uint64_t length_;
      uint64_t sent_ = 0;
      std::string head_;
      bool started_ = false;
    } sender(response, w, parts, streamed);
    auto sent = CatchAll([&]() -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(streamed.produce(sender, response.mutable_any_msg()));
      return sender.End();
    });
    if (sent) return;
    if (sender.started()) {
      parts.CutOff();
    } else {
      WriteUnaryError(w, sent.error());
    }
  }

  internal::MethodParts parts_;
  HandlerConfig config_;
};

class ServiceHandler final : public HttpHandler {
 public:
  explicit ServiceHandler(std::vector<std::pair<std::string, std::shared_ptr<HttpHandler>>> procedures) {
    for (auto& [path, handler] : procedures) procedures_.emplace(std::move(path), std::move(handler));
  }

  void ServeHTTP(HttpRequest& request, ResponseWriter& w) override {
    auto it = procedures_.find(request.path);
    if (it == procedures_.end()) {
      WriteNotFound(w);
      return;
    }
    it->second->ServeHTTP(request, w);
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<HttpHandler>> procedures_;
};

}  // namespace

namespace internal {

std::shared_ptr<HttpHandler> NewMethodHandler(MethodParts parts) {
  return std::make_shared<MethodHandler>(std::move(parts));
}

}  // namespace internal

std::shared_ptr<HttpHandler> NewServiceHandler(
    std::vector<std::pair<std::string, std::shared_ptr<HttpHandler>>> procedures) {
  return std::make_shared<ServiceHandler>(std::move(procedures));
}

}  // namespace quorl::shared::protocol::connect
