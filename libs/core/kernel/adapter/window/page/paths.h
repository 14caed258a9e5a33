// Path checks shared by the page's file routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace quorl::core::kernel::adapter::window::page {

// Undoes the percent-escapes of one path segment ("%2F" gives "/"); none for
// a malformed escape.
std::optional<std::string> UnescapeSegment(std::string_view text);
// A relative path that stays inside its folder: not empty, not absolute, no
// ".." that leaves it, no NUL, no reserved device name.
bool IsLocalPath(std::string_view path);

// Bytes held in memory, read and sought like a file.
class StringContent final : public base::ReadSeekCloser {
 public:
  explicit StringContent(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buffer, size_t max) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Result<void> Close() override { return base::Ok(); }

 private:
  std::string data_;
  size_t at_ = 0;
};

}  // namespace quorl::core::kernel::adapter::window::page
