// An append that takes at most a set number of bytes, or fails with a set
// errno before writing anything.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile::testing {

class ScriptedAppend final : public FileAppend {
 public:
  ssize_t Append(int fd, const char* data, size_t size) const override {
    if (fail_errno != 0) {
      errno = fail_errno;
      return -1;
    }
    return ::write(fd, data, std::min(size, most));
  }

  size_t most = static_cast<size_t>(-1);  // the most bytes one append takes
  int fail_errno = 0;                      // not 0: every append fails so
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile::testing
