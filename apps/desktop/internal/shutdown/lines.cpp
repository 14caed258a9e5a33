/*
 * Builds the whole line before taking the lock, which is one for all streams and covers just the
 * write and the flush.
 */
#include "desktop/internal/shutdown/lines.h"

#include <mutex>
#include <string>

namespace quorl::desktop::internal::shutdown {

void WriteLine(std::ostream& out, std::string_view text) {
  static std::mutex mu;
  std::string line(text);
  line += '\n';
  std::lock_guard lock(mu);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace quorl::desktop::internal::shutdown
