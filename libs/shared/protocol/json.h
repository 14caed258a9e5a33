// The standard JSON mapping of proto3 as every peer of the protocol uses it:
// lower-camel-case names (or a field's own JSON name), enums by name on output
// and by name or number on input, 64-bit integers as strings, fields at their
// default left out, and unknown fields ignored on input unless the caller
// asks for them to be refused. Input is standard JSON only, nested no deeper
// than base::kMaxJsonDepth.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "base/result.h"

namespace quorl::shared::protocol {

enum class UnknownFields { kIgnore, kRefuse };

base::Result<std::string> ToJson(const google::protobuf::Message& message);
// Clears message first; on failure the message is left in an unspecified state.
base::Result<void> FromJson(std::string_view json, google::protobuf::Message& message,
                            UnknownFields unknown = UnknownFields::kIgnore);

}  // namespace quorl::shared::protocol
