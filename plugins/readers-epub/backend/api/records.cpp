/*
 * Turns an entry's raw bytes into Base64 text, because JSON strings must be valid UTF-8.
 */
#include "readers-epub/backend/api/records.h"

#include "base/base64.h"

namespace quorl::plugins::readers_epub::backend::api {

void to_json(nlohmann::json& j, const ReadBookEntryResponse& r) {
  j = nlohmann::json{{"body", base::EncodeBase64(r.Body)}};
}

}  // namespace quorl::plugins::readers_epub::backend::api
