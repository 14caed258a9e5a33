/*
 * Cuts a byte stream into lines held in one buffer that is reused. Next first looks for a newline
 * in the bytes it has, then checks the limit, then the end of input, and only then reads more. The
 * views it returns point into that buffer, so a later call may overwrite them.
 */
#include "plugin/agents/process/lines.h"

#include "base/format.h"

namespace quorl::plugin::agents::process {

std::string LineTooLongError::Message() const {
  return base::Sprintf("a line of the output is longer than %d bytes", static_cast<int64_t>(Limit));
}

base::Result<std::optional<std::string_view>> LineReader::Next() {
  if (failed_) return base::Fail(failed_);
  // Bytes before scanned are known to hold no newline, so a long line is not searched again after
  // each read.
  size_t scanned = start_;
  for (;;) {
    const size_t nl = buffer_.find('\n', scanned);
    // This newline ends a dropped line, whose one empty result stands in its place.
    if (nl != std::string::npos && skipping_) {
      skipping_ = false;
      start_ = nl + 1;
      return std::string_view();
    }
    if (nl != std::string::npos) {
      const size_t length = nl - start_;
      if (limit_ != 0 && length + 1 > limit_) {
        if (overlong_ == Overlong::kSkip) {
          start_ = nl + 1;
          return std::string_view();
        }
        failed_ = base::MakeError<LineTooLongError>(limit_);
        return base::Fail(failed_);
      }
      std::string_view line(buffer_.data() + start_, length);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = nl + 1;
      return line;
    }
    // With a limit of 10, ten bytes without a newline would need at least eleven, so the line is
    // already too long. Passing this check also leaves room for at least one byte below; a read of
    // zero bytes would look like the end.
    if (limit_ != 0 && (skipping_ || buffer_.size() - start_ >= limit_)) {
      if (overlong_ == Overlong::kFail) {
        failed_ = base::MakeError<LineTooLongError>(limit_);
        return base::Fail(failed_);
      }
      skipping_ = true;
      buffer_.clear();
      start_ = 0;
    }
    if (eof_) {
      // A dropped line cut off by the end still gives its one empty line; the call after it
      // returns none.
      if (skipping_) {
        skipping_ = false;
        return std::string_view();
      }
      if (start_ == buffer_.size()) return std::nullopt;
      std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = buffer_.size();
      return line;
    }
    // Moves the unread rest to the front: earlier lines are given up.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned = buffer_.size();
    const size_t chunk = 65536;
    const size_t want = limit_ == 0 ? chunk : std::min(chunk, limit_ - buffer_.size());
    buffer_.resize(scanned + want);
    auto n = reader_.Read(buffer_.data() + scanned, want);
    if (!n) {
      buffer_.resize(scanned);
      failed_ = n.error();
      return base::Fail(failed_);
    }
    buffer_.resize(scanned + *n);
    // The loop goes round once more, to hand out a last line without a newline.
    if (*n == 0) eof_ = true;
  }
}

}  // namespace quorl::plugin::agents::process
