// An open file handed out as a stream the receiver reads, seeks and closes.
#pragma once

#include "base/io.h"
#include "platform/rooted.h"

namespace quorl::platform {

class FileStream final : public base::ReadSeekCloser {
 public:
  explicit FileStream(File file) : file_(std::move(file)) {}

  base::Result<size_t> Read(char* buffer, size_t max) override { return file_.Read(buffer, max); }
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Result<void> Close() override { return file_.Close(); }

  const File& file() const { return file_; }

 private:
  File file_;
};

}  // namespace quorl::platform
