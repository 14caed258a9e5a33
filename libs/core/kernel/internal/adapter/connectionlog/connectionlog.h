// Set-aside model connections written as lines to a stream, for a program
// whose window has no notices to post them in.
#pragma once

#include <ostream>

#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::internal::adapter::connectionlog {

class LogNotices {
 public:
  explicit LogNotices(std::ostream& out) : out_(out) {}

  // One line: "connection <name> (<id>) was set aside: <reason>; <next>
  // answered". A failed write is ignored.
  void ReportSetAside(const domain::connection::SetAside& aside) const;

 private:
  std::ostream& out_;
};

}  // namespace quorl::core::kernel::internal::adapter::connectionlog
