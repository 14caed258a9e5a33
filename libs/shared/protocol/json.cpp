#include "shared/protocol/json.h"

#include <google/protobuf/util/json_util.h>

#include "base/format.h"
#include "base/json.h"

namespace quorl::shared::protocol {

base::Result<std::string> ToJson(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  auto status = google::protobuf::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) {
    return base::Fail(base::Errorf("encode %s as JSON: %s", message.GetTypeName(), std::string(status.message())));
  }
  return out;
}

base::Result<void> FromJson(std::string_view json, google::protobuf::Message& message, UnknownFields unknown) {
  message.Clear();
  // Our reader first: protobuf's takes time that grows with the square of
  // the nesting, and text that no peer writes (bare keys, single quotes,
  // trailing commas). Past it the text is standard JSON of bounded depth.
  if (auto scanned = base::ScanJsonValue(json); !scanned) {
    return base::Fail(base::Errorf("decode %s from JSON: %w", message.GetTypeName(), scanned.error()));
  }
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = unknown == UnknownFields::kIgnore;
  auto status = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), &message, options);
  if (!status.ok()) {
    return base::Fail(base::Errorf("decode %s from JSON: %s", message.GetTypeName(), std::string(status.message())));
  }
  return base::Ok();
}

}  // namespace quorl::shared::protocol
