#include "core/kernel/internal/adapter/connectionlog/connectionlog.h"

#include <string>

namespace quorl::core::kernel::internal::adapter::connectionlog {

void LogNotices::ReportSetAside(const domain::connection::SetAside& aside) const {
  // Built whole first and written at once, so lines from several tasks do
  // not interleave.
  const std::string line = "connection " + aside.ConnectionName + " (" + aside.ConnectionID +
                           ") was set aside: " + std::string(domain::connection::String(aside.Reason)) + "; " +
                           aside.NextName + " answered\n";
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  out_.clear();
}

}  // namespace quorl::core::kernel::internal::adapter::connectionlog
