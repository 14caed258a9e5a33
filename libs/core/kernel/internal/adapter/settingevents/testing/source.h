// A feed source that runs what the test gives it. Unset, the path fails with
// "no settings path", a read gives no values, the baseline is empty and a
// failure goes nowhere.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"

namespace quorl::core::kernel::internal::adapter::settingevents::testing {

class ScriptedSource final : public FeedSource {
 public:
  base::Result<std::string> LocateFile() override {
    if (!path) return base::Fail(base::NewError("no settings path"));
    return path();
  }
  base::Result<domain::settings::Values> ReadValues() override {
    return read ? read() : base::Result<domain::settings::Values>(domain::settings::Values{});
  }
  domain::settings::Values InitialValues() override { return initial ? initial() : domain::settings::Values{}; }
  void ReportError(const base::Error& err) override {
    if (report) report(err);
  }

  std::function<base::Result<std::string>()> path;
  std::function<base::Result<domain::settings::Values>()> read;
  std::function<domain::settings::Values()> initial;
  std::function<void(const base::Error&)> report;
};

}  // namespace quorl::core::kernel::internal::adapter::settingevents::testing
