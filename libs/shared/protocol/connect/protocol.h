// Wire details of the Connect protocol shared by handlers and clients: codecs,
// content types, envelopes, timeouts and the JSON form of errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "base/result.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

enum class Codec { kProto, kJson };

inline constexpr std::string_view kProtocolVersionHeader = "Connect-Protocol-Version";
inline constexpr std::string_view kTimeoutHeader = "Connect-Timeout-Ms";
inline constexpr uint8_t kFlagCompressed = 0x01;
inline constexpr uint8_t kFlagEndStream = 0x02;
// Requests and responses larger than this are refused unless an option says otherwise.
inline constexpr size_t kDefaultReadMaxBytes = 64u << 20;

std::string_view CodecName(Codec codec);  // "proto", "json"
// "application/proto" or "application/connect+proto" and the JSON forms.
std::string UnaryContentType(Codec codec);
std::string StreamContentType(Codec codec);
// The codec of a content type, parameters ignored; nullopt when not one of ours.
std::optional<Codec> ParseUnaryContentType(std::string_view content_type);
std::optional<Codec> ParseStreamContentType(std::string_view content_type);

base::Result<std::string> Marshal(Codec codec, const google::protobuf::Message& message);
base::Result<void> Unmarshal(Codec codec, std::string_view data, google::protobuf::Message& message);

// A message encoded in pieces, the same bytes as Marshal's: large bytes and
// string fields are lent from the message instead of copied, so the pieces
// hold only while the message lives unchanged. Small messages are one owned
// piece.
class LentEncoding {
 public:
  LentEncoding() = default;
  LentEncoding(LentEncoding&&) = default;
  LentEncoding& operator=(LentEncoding&&) = default;
  const std::vector<std::string_view>& pieces() const { return pieces_; }
  size_t size() const { return size_; }
  // Whether any piece is lent rather than held here.
  bool lends() const { return lends_; }
  std::string Join() const;
  // The bytes as one string, taken from this encoding: its owned piece
  // itself when it has one, else joined.
  std::string Release() &&;

 private:
  friend class LendingOutput;
  friend base::Result<LentEncoding> MarshalLent(Codec codec, const google::protobuf::Message& message);
  // The one piece of a small or JSON message; on the heap, so that a move
  // keeps the piece pointing at it.
  std::unique_ptr<std::string> whole_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::string_view> pieces_;
  size_t size_ = 0;
  bool lends_ = false;
};
// Messages above this size are encoded with their large fields lent.
inline constexpr size_t kLendAbove = 64u << 10;
base::Result<LentEncoding> MarshalLent(Codec codec, const google::protobuf::Message& message);

// "the input is larger than %d bytes".
base::Error BodyTooLong(size_t limit);
// Decodes a binary message from a body as its bytes arrive, reading no more
// than limit bytes of it: a large bytes field at the top of the message goes
// straight into one string of its declared length, so it is never held
// twice, and the body is never held whole. Fails with the body's own failure
// (BodyTooLong past limit); false when its bytes are no message of the type.
base::Result<bool> DecodeProtoBody(base::Reader& body, size_t limit, std::optional<uint64_t> declared,
                                   google::protobuf::Message& message);

// One frame: flags, 4-byte big-endian length, payload.
std::string EncodeEnvelope(uint8_t flags, std::string_view payload);

struct Envelope {
  uint8_t flags = 0;
  std::string payload;
};
// Reads one envelope from body; nullopt at a clean end before any byte of one.
base::Result<std::optional<Envelope>> ReadEnvelope(base::Reader& body, size_t max_bytes);

// Connect-Timeout-Ms: at most 10 digits, positive.
base::Result<std::chrono::milliseconds> ParseTimeout(std::string_view value);
// The header value for the time left until deadline; at least 1.
std::string FormatTimeout(std::chrono::nanoseconds remaining);

// {"code": ..., "message": ...} (message left out when empty).
std::string ErrorToJson(const base::Error& err);
// The error of a JSON error body; nullopt when the text is no valid error.
std::optional<base::Error> ErrorFromJson(std::string_view json, Headers metadata);

// The end-stream message: {"error": {...}, "metadata": {...}}, or {} on success.
std::string EndStreamToJson(const base::Error& err, const Headers& trailer);
// Parses it into the stream's trailer and error (null error on success).
base::Result<std::pair<base::Error, Headers>> EndStreamFromJson(std::string_view json);

}  // namespace quorl::shared::protocol::connect
