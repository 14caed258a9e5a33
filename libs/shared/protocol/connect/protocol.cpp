#include "shared/protocol/connect/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <nlohmann/json.hpp>

#include <climits>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/protocol/json.h"
#include "shared/protocol/log_handler.h"

namespace quorl::shared::protocol::connect {

namespace {

std::string MediaType(std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string out(base::TrimSpace(content_type.substr(0, semi)));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view CodecName(Codec codec) { return codec == Codec::kProto ? "proto" : "json"; }

std::string UnaryContentType(Codec codec) { return "application/" + std::string(CodecName(codec)); }

std::string StreamContentType(Codec codec) { return "application/connect+" + std::string(CodecName(codec)); }

std::optional<Codec> ParseUnaryContentType(std::string_view content_type) {
  std::string type = MediaType(content_type);
  if (type == "application/proto") return Codec::kProto;
  if (type == "application/json") return Codec::kJson;
  return std::nullopt;
}

std::optional<Codec> ParseStreamContentType(std::string_view content_type) {
  std::string type = MediaType(content_type);
  if (type == "application/connect+proto") return Codec::kProto;
  if (type == "application/connect+json") return Codec::kJson;
  return std::nullopt;
}

base::Result<std::string> Marshal(Codec codec, const google::protobuf::Message& message) {
  if (codec == Codec::kJson) return ToJson(message);
  std::string out;
  if (!message.SerializeToString(&out)) {
    return base::Fail(base::Errorf("encode %s", message.GetTypeName()));
  }
  return out;
}

namespace {

// Before main, while no other thread logs: every program that decodes
// messages has the library's lines counted and rate-limited.
[[maybe_unused]] const bool kLogHandlerInstalled = [] {
  InstallProtobufLogHandler();
  return true;
}();

}  // namespace

base::Result<void> Unmarshal(Codec codec, std::string_view data, google::protobuf::Message& message) {
  if (codec == Codec::kJson) {
    // An empty body stands for the empty message in either codec.
    if (data.empty()) {
      message.Clear();
      return base::Ok();
    }
    return FromJson(data, message);
  }
  if (!message.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return base::Fail(base::Errorf("decode %s: the bytes are no message of that type", message.GetTypeName()));
  }
  return base::Ok();
}

// Hands protobuf's writer blocks of its own and takes the large fields it
// offers to alias as pieces of their own, so they are never copied.
class LendingOutput final : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  static constexpr int kBlock = 16 << 10;

  explicit LendingOutput(LentEncoding& out) : out_(out) {}

  bool Next(void** data, int* size) override {
    if (block_ == nullptr || used_ == kBlock) {
      ClosePiece();
      out_.blocks_.push_back(std::make_unique<char[]>(kBlock));
      block_ = out_.blocks_.back().get();
      used_ = 0;
      start_ = 0;
    }
    *data = block_ + used_;
    *size = kBlock - used_;
    written_ += kBlock - used_;
    used_ = kBlock;
    return true;
  }
  void BackUp(int count) override {
    used_ -= count;
    written_ -= count;
  }
  int64_t ByteCount() const override { return written_; }
  bool AllowsAliasing() const override { return true; }
  bool WriteAliasedRaw(const void* data, int size) override {
    ClosePiece();
    if (size > 0) {
      out_.pieces_.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
      out_.lends_ = true;
    }
    written_ += size;
    return true;
  }
  // The bytes written into the current block since the last piece.
  void ClosePiece() {
    if (block_ != nullptr && used_ > start_) out_.pieces_.emplace_back(block_ + start_, used_ - start_);
    start_ = used_;
  }

 private:
  LentEncoding& out_;
  char* block_ = nullptr;
  int used_ = 0;
  int start_ = 0;
  int64_t written_ = 0;
};

std::string LentEncoding::Join() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view piece : pieces_) out.append(piece);
  return out;
}

std::string LentEncoding::Release() && {
  if (whole_) return std::move(*whole_);
  return Join();
}

base::Result<LentEncoding> MarshalLent(Codec codec, const google::protobuf::Message& message) {
  LentEncoding out;
  const size_t size = codec == Codec::kProto ? message.ByteSizeLong() : 0;
  if (codec == Codec::kJson || size <= kLendAbove) {
    QUORL_ASSIGN_OR_RETURN(std::string whole, Marshal(codec, message));
    out.whole_ = std::make_unique<std::string>(std::move(whole));
    out.size_ = out.whole_->size();
    if (!out.whole_->empty()) out.pieces_.emplace_back(*out.whole_);
    return out;
  }
  if (size > static_cast<size_t>(INT_MAX)) return base::Fail(base::Errorf("encode %s", message.GetTypeName()));
  LendingOutput stream(out);
  bool failed = false;
  {
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.EnableAliasing(true);
    // The sizes were just cached by ByteSizeLong.
    message.SerializeWithCachedSizes(&coded);
    coded.Trim();
    failed = coded.HadError();
  }
  stream.ClosePiece();
  if (failed || static_cast<size_t>(stream.ByteCount()) != size) {
    return base::Fail(base::Errorf("encode %s", message.GetTypeName()));
  }
  out.size_ = size;
  return out;
}

std::string EncodeEnvelope(uint8_t flags, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  const auto size = static_cast<uint32_t>(payload.size());
  out += static_cast<char>(flags);
  out += static_cast<char>((size >> 24) & 0xff);
  out += static_cast<char>((size >> 16) & 0xff);
  out += static_cast<char>((size >> 8) & 0xff);
  out += static_cast<char>(size & 0xff);
  out.append(payload);
  return out;
}

namespace {

// Reads exactly size bytes; the count read before a clean end otherwise.
base::Result<size_t> ReadFull(base::Reader& body, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    QUORL_ASSIGN_OR_RETURN(size_t n, body.Read(buffer + got, size - got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

base::Result<std::optional<Envelope>> ReadEnvelope(base::Reader& body, size_t max_bytes) {
  unsigned char prefix[5];
  QUORL_ASSIGN_OR_RETURN(size_t n, ReadFull(body, reinterpret_cast<char*>(prefix), sizeof prefix));
  if (n == 0) return std::optional<Envelope>();
  if (n < sizeof prefix) {
    return base::Fail(NewError(Code::kInvalidArgument, "protocol error: the stream ended inside an envelope prefix"));
  }
  const uint32_t size = (uint32_t{prefix[1]} << 24) | (uint32_t{prefix[2]} << 16) | (uint32_t{prefix[3]} << 8) |
                        uint32_t{prefix[4]};
  if (size > max_bytes) {
    return base::Fail(NewError(Code::kResourceExhausted,
                               base::Sprintf("message size %d is larger than the limit of %d bytes",
                                             static_cast<uint64_t>(size), static_cast<uint64_t>(max_bytes))));
  }
  Envelope env;
  env.flags = prefix[0];
  // Grown as the bytes arrive rather than to the size the prefix claims, so
  // that five bytes cannot make the reader set aside the whole limit.
  constexpr size_t kFirstStep = 64u << 10;
  while (env.payload.size() < size) {
    const size_t have = env.payload.size();
    const size_t step = std::min<size_t>(size - have, std::max(kFirstStep, have));
    env.payload.resize(have + step);
    QUORL_ASSIGN_OR_RETURN(size_t got, ReadFull(body, env.payload.data() + have, step));
    if (got < step) {
      return base::Fail(NewError(Code::kInvalidArgument, "protocol error: the stream ended inside a message"));
    }
  }
  return std::optional<Envelope>(std::move(env));
}

base::Result<std::chrono::milliseconds> ParseTimeout(std::string_view value) {
  if (value.empty() || value.size() > 10 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return base::Fail(NewError(Code::kInvalidArgument, base::Sprintf("protocol error: invalid timeout %q", value)));
  }
  int64_t ms = 0;
  std::from_chars(value.data(), value.data() + value.size(), ms);
  return std::chrono::milliseconds(ms);
}

std::string FormatTimeout(std::chrono::nanoseconds remaining) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  ms = std::clamp<int64_t>(ms, 1, 9'999'999'999);
  return std::to_string(ms);
}

namespace {

// Texts put into JSON are made valid UTF-8 first: an error may quote the raw
// bytes of a request, and the JSON writer refuses (throws on) invalid ones.
nlohmann::json ErrorObject(const base::Error& err) {
  nlohmann::json obj = nlohmann::json::object();
  obj["code"] = std::string(CodeName(CodeOf(err)));
  std::string message = base::ToValidUTF8(MessageOf(err));
  if (!message.empty()) obj["message"] = message;
  return obj;
}

std::optional<base::Error> ErrorFromObject(const nlohmann::json& obj, Headers metadata) {
  if (!obj.is_object()) return std::nullopt;
  auto code_it = obj.find("code");
  if (code_it == obj.end() || !code_it->is_string()) return std::nullopt;
  auto code = CodeFromName(code_it->get<std::string>());
  if (!code) return std::nullopt;
  std::string message;
  if (auto it = obj.find("message"); it != obj.end() && it->is_string()) message = it->get<std::string>();
  return NewError(*code, std::move(message), std::move(metadata));
}

}  // namespace

std::string ErrorToJson(const base::Error& err) { return ErrorObject(err).dump(); }

std::optional<base::Error> ErrorFromJson(std::string_view json, Headers metadata) {
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return ErrorFromObject(parsed, std::move(metadata));
}

std::string EndStreamToJson(const base::Error& err, const Headers& trailer) {
  nlohmann::json obj = nlohmann::json::object();
  if (err) obj["error"] = ErrorObject(err);
  Headers metadata = trailer;
  if (err) {
    const Headers carried = MetadataOf(err);
    for (const auto& [k, v] : carried.fields()) metadata.Add(k, v);
  }
  if (!metadata.empty()) {
    nlohmann::json meta = nlohmann::json::object();
    for (const auto& [k, v] : metadata.fields()) {
      std::string key = base::ToValidUTF8(k);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      meta[key].push_back(base::ToValidUTF8(v));
    }
    obj["metadata"] = std::move(meta);
  }
  return obj.dump();
}

base::Result<std::pair<base::Error, Headers>> EndStreamFromJson(std::string_view json) {
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return base::Fail(NewError(Code::kInternal, "protocol error: the end of the stream is no JSON object"));
  }
  Headers trailer;
  if (auto it = parsed.find("metadata"); it != parsed.end() && it->is_object()) {
    for (const auto& [key, values] : it->items()) {
      if (!values.is_array()) continue;
      for (const auto& v : values) {
        if (v.is_string()) trailer.Add(key, v.get<std::string>());
      }
    }
  }
  base::Error err;
  if (auto it = parsed.find("error"); it != parsed.end() && !it->is_null()) {
    auto e = ErrorFromObject(*it, trailer);
    if (!e) return base::Fail(NewError(Code::kInternal, "protocol error: the end of the stream holds an invalid error"));
    err = *e;
  }
  return std::make_pair(err, trailer);
}

}  // namespace quorl::shared::protocol::connect
