// The client side of the Connect protocol for unary and server-streaming calls.
#include <algorithm>
#include <charconv>
#include <vector>

#include <sys/mman.h>

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "base/format.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::shared::protocol::connect {

namespace {

// Errors bodies are small; more than this is not an error of ours.
constexpr size_t kErrorBodyLimit = 1u << 20;

// The error for a failure of the transport or of reading, in terms of codes.
base::Error TransportError(const base::Context& ctx, const base::Error& err) {
  if (ctx.Done()) return WrapError(CodeOf(ctx.Err()), ctx.Err());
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
    if (remaining <= std::chrono::nanoseconds::zero()) {
      return base::Fail(WrapError(Code::kDeadlineExceeded, base::ErrDeadlineExceeded()));
    }
    header.Set(std::string(kTimeoutHeader), FormatTimeout(remaining));
  }
  if (ctx.Done()) return base::Fail(WrapError(CodeOf(ctx.Err()), ctx.Err()));
  return base::Ok();
}

// The error of a response whose status is not 200.
base::Error StatusError(HttpClientResponse& response) {
  auto body = base::ReadAll(response, kErrorBodyLimit);
  Headers metadata = response.header;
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
    if (done_) return false;
    auto env = ReadEnvelope(*response_, limit_);
    if (!env) return Fail(TransportError(ctx_, env.error()));
    if (!*env) {
      return Fail(ctx_.Done() ? TransportError(ctx_, ctx_.Err())
                              : NewError(Code::kUnavailable, "the stream ended before its end-stream message"));
    }
    if ((*env)->flags & kFlagCompressed) {
      return Fail(NewError(Code::kInternal, "protocol error: a compressed message without an encoding"));
    }
    if ((*env)->flags & kFlagEndStream) {
      auto end = EndStreamFromJson((*env)->payload);
      done_ = true;
      if (!end) {
        err_ = end.error();
      } else {
        err_ = end->first;
        trailer_ = std::move(end->second);
      }
      response_->Close();
      return false;
    }
    auto decoded = Unmarshal(codec_, (*env)->payload, msg);
    if (!decoded) return Fail(WrapError(Code::kInternal, decoded.error()));
    return true;
  }

  base::Error Err() const override { return err_; }
  const Headers& ResponseHeader() const override { return response_->header; }
  const Headers& ResponseTrailer() const override { return trailer_; }
  void Close() override {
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

// The answer's declared length, when it has a plain one.
std::optional<uint64_t> DeclaredLength(const HttpClientResponse& response) {
  const auto text = response.header.Get("Content-Length");
  uint64_t declared = 0;
  if (!text || text->empty() || text->size() > 19 ||
      std::from_chars(text->data(), text->data() + text->size(), declared).ptr != text->data() + text->size()) {
    return std::nullopt;
  }
  return declared;
}

base::Error ErrTooLong(size_t limit) {
  return base::Errorf("the input is larger than %d bytes", static_cast<uint64_t>(limit));
}

// Hands an answer body to protobuf's decoder as it arrives, so that the
// bytes are decoded while the rest is on its way, never more than limit.
class BodyInput final : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static constexpr size_t kBuffer = 64u << 10;

  // A body of a declared length gets a buffer no larger than it.
  BodyInput(base::Reader& body, size_t limit, std::optional<uint64_t> declared)
      : body_(body), limit_(limit), buffer_(std::clamp<uint64_t>(declared.value_or(kBuffer), 1, kBuffer)) {}

  bool Next(const void** data, int* size) override {
    if (backed_ > 0) {
      *data = buffer_.data() + (last_ - backed_);
      *size = static_cast<int>(backed_);
      backed_ = 0;
      return true;
    }
    const size_t n = ReadBody(buffer_.data(), buffer_.size());
    if (n == 0) return false;
    last_ = n;
    *data = buffer_.data();
    *size = static_cast<int>(n);
    return true;
  }
  void BackUp(int count) override { backed_ = static_cast<size_t>(count); }
  bool Skip(int count) override {
    const void* data = nullptr;
    int size = 0;
    while (count > 0) {
      if (!Next(&data, &size)) return false;
      if (size > count) {
        BackUp(size - count);
        return true;
      }
      count -= size;
    }
    return true;
  }
  int64_t ByteCount() const override { return static_cast<int64_t>(read_ - backed_); }

  // Exactly size bytes into out, the ones backed up first, then straight
  // from the body; false when it ends or fails before.
  bool ReadInto(char* out, size_t size) {
    size_t got = std::min(size, backed_);
    std::copy_n(buffer_.data() + (last_ - backed_), got, out);
    backed_ -= got;
    while (got < size) {
      const size_t n = ReadBody(out + got, size - got);
      if (n == 0) return false;
      got += n;
    }
    return true;
  }

  // Why the body could not be read to its end; null when it was.
  const base::Error& failed() const { return failed_; }

 private:
  // One read of the body into out, counted against the limit; 0 once the
  // body has ended or failed.
  size_t ReadBody(char* out, size_t size) {
    if (failed_ || ended_) return 0;
    auto n = body_.Read(out, size);
    if (!n) {
      failed_ = n.error();
      return 0;
    }
    if (*n == 0) {
      ended_ = true;
      return 0;
    }
    read_ += *n;
    if (read_ > limit_) {
      failed_ = ErrTooLong(limit_);
      return 0;
    }
    return *n;
  }

  base::Reader& body_;
  size_t limit_;
  std::vector<char> buffer_;
  size_t read_ = 0;
  size_t last_ = 0;
  size_t backed_ = 0;
  bool ended_ = false;
  base::Error failed_;
};

// Bytes fields at least this large are read straight into their own string.
constexpr uint64_t kDirectField = 64u << 10;
// Strings at least this large ask for huge pages: their first touches are
// most of what filling them costs.
constexpr size_t kHugeAbove = 8u << 20;

void AdviseHugePages(char* data, size_t size) {
  if (size < kHugeAbove) return;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Decodes an answer's message as its bytes arrive. A large bytes field at
// the top of the message is read straight into one string of its declared
// length (no growth, no second copy); every other field goes to protobuf's
// parser in order, so the message is the one parsing the whole body gives.
class BodyDecoder {
 public:
  BodyDecoder(BodyInput& input, size_t limit) : input_(input), limit_(limit) {}

  bool Decode(google::protobuf::Message& msg) {
    msg.Clear();
    const auto* descriptor = msg.GetDescriptor();
    std::string pending;
    while (!AtEnd()) {
      const size_t mark = pending.size();
      uint64_t tag = 0;
      if (!Varint(tag, pending)) return false;
      const auto wire = static_cast<int>(tag & 7);
      uint64_t value = 0;
      if (wire == 0) {
        if (!Varint(value, pending)) return false;
      } else if (wire == 1 || wire == 5) {
        if (!Copy(wire == 1 ? 8 : 4, pending)) return false;
      } else if (wire == 2) {
        if (!Varint(value, pending) || value > limit_) return false;
        const uint64_t number = tag >> 3;
        const auto* field = number <= static_cast<uint64_t>(INT32_MAX)
                                ? descriptor->FindFieldByNumber(static_cast<int>(number))
                                : nullptr;
        if (value >= kDirectField && field != nullptr && !field->is_repeated() &&
            field->type() == google::protobuf::FieldDescriptor::TYPE_BYTES) {
          pending.resize(mark);
          if (!Merge(pending, msg)) return false;
          pending.clear();
          std::string bytes;
          bool whole = false;
          bytes.resize_and_overwrite(static_cast<size_t>(value), [&](char* data, size_t size) {
            AdviseHugePages(data, size);
            whole = Fill(data, size);
            return whole ? size : 0;
          });
          if (!whole) return false;
          msg.GetReflection()->SetString(&msg, field, std::move(bytes));
        } else if (!Copy(value, pending)) {
          return false;
        }
      } else {
        // Groups and the like: the parser has the rest and the last word.
        while (!AtEnd()) {
          pending.append(at_, left_);
          left_ = 0;
        }
        break;
      }
    }
    if (!Merge(pending, msg)) return false;
    return msg.IsInitialized();
  }

 private:
  // Merges bytes as parsing them after what came before would.
  static bool Merge(const std::string& bytes, google::protobuf::Message& msg) {
    if (bytes.empty()) return true;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    google::protobuf::io::ArrayInputStream array(bytes.data(), static_cast<int>(bytes.size()));
    return msg.MergePartialFromBoundedZeroCopyStream(&array, static_cast<int>(bytes.size()));
  }
  bool AtEnd() {
    while (left_ == 0) {
      const void* data = nullptr;
      int size = 0;
      if (!input_.Next(&data, &size)) return true;
      at_ = static_cast<const char*>(data);
      left_ = static_cast<size_t>(size);
    }
    return false;
  }
  bool Varint(uint64_t& value, std::string& into) {
    value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (AtEnd()) return false;
      const auto byte = static_cast<uint8_t>(*at_);
      into.push_back(*at_);
      ++at_;
      --left_;
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool Copy(uint64_t size, std::string& into) {
    while (size > 0) {
      if (AtEnd()) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, left_));
      into.append(at_, take);
      at_ += take;
      left_ -= take;
      size -= take;
    }
    return true;
  }
  bool Fill(char* out, size_t size) {
    const size_t first = std::min(size, left_);
    std::copy_n(at_, first, out);
    at_ += first;
    left_ -= first;
    return input_.ReadInto(out + first, size - first);
  }

  BodyInput& input_;
  size_t limit_;
  const char* at_ = nullptr;
  size_t left_ = 0;
};

// The most of a declared length taken on trust before its bytes arrive: a
// peer that declares a large body and sends nothing costs no more than this.
constexpr uint64_t kMostReservedAhead = uint64_t{1} << 20;

// The whole body of an answer under limit. One of a small declared length is
// read straight into a buffer of that length, not grown piece by piece.
base::Result<std::string> ReadBody(HttpClientResponse& response, size_t limit) {
  const auto length = DeclaredLength(response);
  if (!length) return base::ReadAll(response, limit);
  const uint64_t declared = *length;
  if (declared > limit) return base::Fail(ErrTooLong(limit));
  if (declared > kMostReservedAhead) {
    QUORL_ASSIGN_OR_RETURN(std::string out, base::ReadAll(response, static_cast<size_t>(declared)));
    if (out.size() < declared) return base::Fail(base::NewError("the answer ended before its declared length"));
    return out;
  }
  std::string out;
  base::Error failed;
  out.resize_and_overwrite(static_cast<size_t>(declared), [&](char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
      auto n = response.Read(data + got, size - got);
      if (!n) {
        failed = n.error();
        break;
      }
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
  hr.header = request.header();
  QUORL_RETURN_IF_ERROR(SetCallHeaders(ctx, content_type, hr.header));
  hr.body = std::move(body);
  hr.lent_body = std::move(lent_body);
  auto response = http.Do(ctx, std::move(hr));
  if (!response) return base::Fail(TransportError(ctx, response.error()));
  auto& r = **response;
  if (r.status != 200) {
    auto err = StatusError(r);
    r.Close();
    return base::Fail(ctx.Done() ? TransportError(ctx, err) : err);
  }
  const std::string got(r.header.GetOr("Content-Type"));
  const auto parsed = streaming ? ParseStreamContentType(got) : ParseUnaryContentType(got);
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
    if (o.client) o.client(core->config);
  }
  core->spec = Spec{ProcedureOf(url), core->config.schema, type, true};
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
        const auto length = DeclaredLength(r);
        if (length && *length > limit) {
          r.Close();
          return base::Fail(TransportError(ctx, ErrTooLong(limit)));
        }
        google::protobuf::Message& msg = out->mutable_any_msg();
        BodyInput input(r, limit, length);
        const bool parsed = BodyDecoder(input, limit).Decode(msg);
        r.Close();
        // A body cut off at a field's end would decode: the read decides first.
        if (input.failed()) return base::Fail(TransportError(ctx, input.failed()));
        if (!parsed) {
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
      auto response = SendCall(ctx, *http, url, request, codec, /*streaming=*/true, EncodeEnvelope(0, *body));
      if (!response) return base::Fail(response.error());
      return std::unique_ptr<AnyClientStream>(
          std::make_unique<ClientStreamReader>(std::move(*response), codec, ctx, limit));
    };
  }
  for (auto it = core->config.interceptors.rbegin(); it != core->config.interceptors.rend(); ++it) {
    if (core->unary) core->unary = (*it)->WrapUnary(std::move(core->unary));
    if (core->stream) core->stream = (*it)->WrapStreamClient(std::move(core->stream));
  }
  return core;
}

}  // namespace internal

}  // namespace quorl::shared::protocol::connect
