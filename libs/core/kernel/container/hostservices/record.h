// The program log's record for the parts that never fail on a log write:
// a write that fails goes to report and the caller carries on.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/plugincalls/plugincalls.h"

namespace quorl::core::kernel::container::hostservices {

class ReportedRecord final : public port::plugincalls::LogWriter {
 public:
  // report may be empty: a failed write is then dropped.
  ReportedRecord(std::shared_ptr<const port::plugincalls::LogWriter> record, std::function<void(const base::Error&)> report)
      : record_(std::move(record)), report_(std::move(report)) {}

  // Always succeeds.
  base::Result<void> Execute(domain::logs::Entry entry) const override {
    if (auto done = record_->Execute(std::move(entry)); !done && report_) report_(done.error());
    return base::Ok();
  }

 private:
  std::shared_ptr<const port::plugincalls::LogWriter> record_;
  std::function<void(const base::Error&)> report_;
};

}  // namespace quorl::core::kernel::container::hostservices
