#include "shared/protocol/connect/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <sys/mman.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <vector>

#include "base/format.h"
#include "base/json.h"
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

base::Error BodyTooLong(size_t limit) {
  return base::Errorf("the input is larger than %d bytes", static_cast<uint64_t>(limit));
}

namespace {

// Hands a body to protobuf's decoder as it arrives, so that the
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
      failed_ = BodyTooLong(limit_);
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

// Decodes a message as its bytes arrive. A large bytes field at
// the top of the message is read straight into one string of its declared
// length (no growth, no second copy); every other field goes to protobuf's
// parser in order, so the message is the one parsing the whole body gives.
class BodyDecoder {
 public:
  BodyDecoder(BodyInput& input, size_t limit) : input_(input), limit_(limit) {}

  // Whether a field claimed more bytes than the whole body may hold.
  bool over_limit() const { return over_limit_; }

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
        if (!Varint(value, pending)) return false;
        if (value > limit_) {
          over_limit_ = true;
          return false;
        }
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
  bool over_limit_ = false;
};

}  // namespace

base::Result<bool> DecodeProtoBody(base::Reader& body, size_t limit, std::optional<uint64_t> declared,
                                   google::protobuf::Message& msg) {
  BodyInput input(body, limit, declared);
  BodyDecoder decoder(input, limit);
  const bool parsed = decoder.Decode(msg);
  // A body cut off at a field's end would decode: the read decides first.
  if (input.failed()) return base::Fail(input.failed());
  if (decoder.over_limit()) return base::Fail(BodyTooLong(limit));
  return parsed;
}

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
  auto parsed = base::ParseJson(json);
  if (!parsed) return std::nullopt;
  return ErrorFromObject(*parsed, std::move(metadata));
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
  auto read = base::ParseJson(json);
  if (!read || !read->is_object()) {
    return base::Fail(NewError(Code::kInternal, "protocol error: the end of the stream is no JSON object"));
  }
  const nlohmann::json& parsed = *read;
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
