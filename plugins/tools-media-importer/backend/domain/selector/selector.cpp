/*
 * Writes a list of seconds as a JSON time selector, building the text piece by piece.
 */
#include "tools-media-importer/backend/domain/selector/selector.h"

#include <cmath>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugins::tools_media_importer::backend::domain::selector {

base::Result<std::string> EncodeTime(std::span<const double> t) {
  if (t.empty()) return std::string("{}");
  std::string out = "{\"t\":[";
  for (size_t i = 0; i < t.size(); ++i) {
    // JSON has no form for infinity or NaN, so one such number fails the call and the partial text
    // is dropped.
    if (!std::isfinite(t[i])) return base::Fail(base::Errorf("json: unsupported value: %v", t[i]));
    if (i > 0) out.push_back(',');
    out += base::FormatJsonNumber(t[i]);
  }
  out += "]}";
  return out;
}

}  // namespace quorl::plugins::tools_media_importer::backend::domain::selector
