/*
 * Answers a request for seekable content by running it through a fixed series of checks, each of
 * which may end the response. ServeContent measures the content, tests the conditional headers,
 * then lets ParseRanges turn the Range text into spans clipped to the size. The outcome is a 304,
 * a 416, the whole content, one span or a multipart body, with SendSpan moving the bytes in the
 * last three cases. Headers are complete before WriteHeader in each branch, and modification times
 * are compared in whole seconds.
 */
#include "shared/protocol/connect/serve_content.h"

#include <unistd.h>

#include <ctime>
#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/random.h"

namespace quorl::shared::protocol::connect {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> ParseCount(std::string_view s) {
  // Eighteen digits stay below 10^18, which fits in int64_t, so the multiplication below cannot
  // overflow. Longer text is refused even when its extra digits are leading zeros.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether an If-None-Match list names etag, by the weak comparison (a
// "W/" prefix on either side is ignored), or is "*".
bool MatchesTag(std::string_view list, std::string_view etag) {
  const auto strong = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  for (;;) {
    const size_t comma = list.find(',');
    // Without a comma, substr takes the rest of the list. For the list W/"a", "b" and the tag "b",
    // the first pass compares "a" and fails, the second trims the space and matches.
    const std::string_view one = Trim(list.substr(0, comma));
    if (one == "*" || (!one.empty() && strong(one) == strong(etag))) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Writes length bytes of content from start.
base::Result<void> SendSpan(ResponseWriter& response, base::ReadSeekCloser& content, int fd, int64_t start,
                            int64_t length) {
  if (length <= 0) return base::Ok();
  if (fd >= 0) {
    // Needs both a descriptor and a writer that implements FileSender; otherwise the copy loop
    // below does the work. The offset is passed along, so the position of content does not matter
    // on this path.
    if (auto* sender = dynamic_cast<FileSender*>(&response)) return sender->SendFile(fd, start, length);
  }
  // ServeContent leaves the position at the end after measuring, and an earlier span leaves it
  // elsewhere, so each copy has to seek first.
  QUORL_RETURN_IF_ERROR(content.Seek(start, SEEK_SET));
  std::string buffer(std::min<int64_t>(length, 256 * 1024), '\0');
  while (length > 0) {
    // Capping the read at what remains keeps bytes beyond the span out of the body, where they
    // would exceed the announced Content-Length.
    QUORL_ASSIGN_OR_RETURN(size_t n, content.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(
                                                                      length, static_cast<int64_t>(buffer.size())))));
    // The content shrank after it was measured. Without this exit the loop would never end, as
    // length would stop falling.
    if (n == 0) return base::Fail(base::NewError("the file ended early"));
    QUORL_RETURN_IF_ERROR(response.Write(std::string_view(buffer.data(), n)));
    QUORL_RETURN_IF_ERROR(response.Flush());
    length -= static_cast<int64_t>(n);
  }
  return base::Ok();
}

}  // namespace

void WriteTextError(ResponseWriter& response, int status, std::string_view message) {
  // A length set for the intended body would not fit the message. Other headers stay, which is how
  // the Content-Range of a 416 survives.
  response.header().Del("Content-Length");
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(status);
  (void)response.Write(std::string(message) + "\n");
}

std::string FormatHttpDate(base::Time time) {
  std::time_t seconds = static_cast<std::time_t>(time.UnixNanos() / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a string_view does not promise.
  std::string s(Trim(text));
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

RangeAnswer ParseRanges(std::string_view header, int64_t size, std::vector<ByteSpan>* spans) {
  spans->clear();
  header = Trim(header);
  if (header.empty()) return RangeAnswer::kWhole;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeAnswer::kUnsatisfiable;
  header.remove_prefix(kPrefix.size());
  bool any_past_end = false;
  while (true) {
    const auto comma = header.find(',');
    std::string_view part = Trim(header.substr(0, comma));
    // Empty list elements are skipped, so "0-1,,5-6" yields two spans.
    if (!part.empty()) {
      const auto dash = part.find('-');
      if (dash == std::string_view::npos) return RangeAnswer::kUnsatisfiable;
      std::string_view first = Trim(part.substr(0, dash));
      std::string_view last = Trim(part.substr(dash + 1));
      ByteSpan span;
      if (first.empty()) {
        auto suffix = ParseCount(last);
        if (!suffix) return RangeAnswer::kUnsatisfiable;
        // A suffix of zero bytes selects nothing, but it does not spoil other ranges in the list.
        if (*suffix == 0) {
          any_past_end = true;
        } else {
          // With size 1000, "-200" gives start 800 and length 200, while "-5000" is cut to the
          // whole 1000 bytes.
          span.start = *suffix > size ? 0 : size - *suffix;
          span.length = size - span.start;
          spans->push_back(span);
        }
      } else {
        auto start = ParseCount(first);
        if (!start) return RangeAnswer::kUnsatisfiable;
        if (*start >= size) {
          any_past_end = true;
        } else {
          int64_t end = size - 1;
          if (!last.empty()) {
            auto e = ParseCount(last);
            if (!e || *e < *start) return RangeAnswer::kUnsatisfiable;
            // The last position is inclusive and may lie past the end: with size 1000, "900-2000"
            // ends at 999 and has length 100.
            end = std::min(*e, size - 1);
          }
          span.start = *start;
          span.length = end - *start + 1;
          spans->push_back(span);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (spans->empty()) return any_past_end ? RangeAnswer::kUnsatisfiable : RangeAnswer::kWhole;
  int64_t sum = 0;
  for (const auto& span : *spans) sum += span.length;
  // More bytes than the file holds (overlapping ranges): the whole file.
  if (sum > size) {
    // Callers get no spans along with kWhole. With size 1000, "0-599,400-999" adds up to 1200 and
    // ends here.
    spans->clear();
    return RangeAnswer::kWhole;
  }
  return RangeAnswer::kRanges;
}

void ServeContent(HttpRequest& request, ResponseWriter& response, base::Time modtime, base::ReadSeekCloser& content,
                  int fd) {
  auto size = content.Seek(0, SEEK_END);
  if (!size) {
    WriteTextError(response, 500, "cannot read the file");
    return;
  }
  // A modification time of exactly the epoch counts as unknown, so it yields no Last-Modified and
  // no date comparison.
  const bool has_time = !modtime.IsZero() && modtime.UnixNanos() != 0;
  const int64_t mod_seconds = modtime.UnixNanos() / 1'000'000'000;
  auto& header = response.header();
  if (has_time) header.Set("Last-Modified", FormatHttpDate(modtime));

  // A tag the caller set answers If-None-Match, which then overrides
  // If-Modified-Since.
  const std::string etag(header.GetOr("ETag"));
  if (!etag.empty() && (request.method == "GET" || request.method == "HEAD")) {
    if (auto list = request.header.Get("If-None-Match"); list && MatchesTag(*list, etag)) {
      header.Del("Content-Type");
      header.Del("Content-Length");
      response.WriteHeader(304);
      return;
    }
  }
  // The mere presence of If-None-Match turns the date check off, even when its tags did not match
  // or the caller set no ETag.
  if (has_time && (request.method == "GET" || request.method == "HEAD") && !request.header.Has("If-None-Match")) {
    if (auto since = request.header.Get("If-Modified-Since")) {
      // Last-Modified carries no fraction, so the time is cut to seconds before comparing; a
      // client returning that same date gets the 304.
      if (auto at = ParseHttpDate(*since); at && mod_seconds <= *at) {
        header.Del("Content-Type");
        header.Del("Content-Length");
        response.WriteHeader(304);
        return;
      }
    }
  }
  if (!header.Has("Content-Type")) header.Set("Content-Type", "application/octet-stream");
  header.Set("Accept-Ranges", "bytes");

  std::vector<ByteSpan> spans;
  RangeAnswer answer = RangeAnswer::kWhole;
  if (auto range = request.header.Get("Range"); range && (request.method == "GET" || request.method == "HEAD")) {
    bool honour = true;
    if (auto if_range = request.header.Get("If-Range")) {
      auto at = ParseHttpDate(*if_range);
      // The date must be equal, not just later. An entity tag here does not parse as a date, so
      // the Range is ignored and the whole content goes out.
      honour = at && has_time && *at == mod_seconds;
    }
    if (honour) answer = ParseRanges(*range, *size, &spans);
  }

  if (answer == RangeAnswer::kUnsatisfiable) {
    header.Set("Content-Range", base::Sprintf("bytes */%d", *size));
    WriteTextError(response, 416, "the ranges lie outside the file");
    return;
  }
  const bool head = request.method == "HEAD";
  if (answer == RangeAnswer::kWhole) {
    header.Set("Content-Length", std::to_string(*size));
    response.WriteHeader(200);
    // The status and length are already written, so a failure can no longer become an error
    // response.
    if (!head) (void)SendSpan(response, content, fd, 0, *size);
    return;
  }
  if (spans.size() == 1) {
    const ByteSpan& span = spans[0];
    header.Set("Content-Range", base::Sprintf("bytes %d-%d/%d", span.start, span.start + span.length - 1, *size));
    header.Set("Content-Length", std::to_string(span.length));
    response.WriteHeader(206);
    if (!head) (void)SendSpan(response, content, fd, span.start, span.length);
    return;
  }
  // Several ranges: one multipart body whose length is known beforehand.
  const std::string content_type(header.GetOr("Content-Type"));
  const std::string boundary = base::Sprintf("%016x%016x", base::FastRandom(), base::FastRandom());
  std::vector<std::string> part_heads;
  int64_t total = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    // The line break before a boundary belongs to the delimiter, not to the preceding part's data,
    // so the first part has none.
    std::string head_text = (i == 0 ? "" : "\r\n");
    head_text += "--" + boundary + "\r\nContent-Type: " + content_type + "\r\nContent-Range: " +
                 base::Sprintf("bytes %d-%d/%d", spans[i].start, spans[i].start + spans[i].length - 1, *size) +
                 "\r\n\r\n";
    total += static_cast<int64_t>(head_text.size()) + spans[i].length;
    part_heads.push_back(std::move(head_text));
  }
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  total += static_cast<int64_t>(tail.size());
  header.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  header.Set("Content-Length", std::to_string(total));
  response.WriteHeader(206);
  // HEAD leaves only here, so it reports the same Content-Length as the GET would.
  if (head) return;
  for (size_t i = 0; i < spans.size(); ++i) {
    // Stops at the first failure, since anything written afterwards would land where the missing
    // bytes belong.
    if (!response.Write(part_heads[i])) return;
    if (!SendSpan(response, content, fd, spans[i].start, spans[i].length)) return;
  }
  (void)response.Write(tail);
}

}  // namespace quorl::shared::protocol::connect
