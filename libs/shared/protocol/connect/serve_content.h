// Serving the bytes of a file over the HTTP interface: HEAD, an ETag with
// If-None-Match, Last-Modified with If-Modified-Since and If-Range, single and multiple byte ranges (416
// when none can be met), and the kernel's sendfile when the response writer
// and the content allow it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

// Serves content whose size is found by seeking. name is for logs only; the
// caller sets Content-Type (application/octet-stream when it did not). fd,
// when not -1, is the open file behind content, sent with sendfile. An ETag
// the caller set answers a matching If-None-Match with 304.
void ServeContent(HttpRequest& request, ResponseWriter& response, base::Time modtime, base::ReadSeekCloser& content,
                  int fd = -1);

// A plain-text refusal: the status, the message and a line feed.
void WriteTextError(ResponseWriter& response, int status, std::string_view message);

// "Mon, 02 Jan 2006 15:04:05 GMT"; and back, none for another form.
std::string FormatHttpDate(base::Time time);
std::optional<int64_t> ParseHttpDate(std::string_view text);  // seconds since the epoch

struct ByteSpan {
  int64_t start = 0;
  int64_t length = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};
enum class RangeAnswer { kWhole, kRanges, kUnsatisfiable };
// Reads a Range header against a size: the spans, or whole (no header, or
// ranges that add up to more than the file), or unsatisfiable (malformed, or
// every range starts past the end).
RangeAnswer ParseRanges(std::string_view header, int64_t size, std::vector<ByteSpan>* spans);

}  // namespace quorl::shared::protocol::connect
