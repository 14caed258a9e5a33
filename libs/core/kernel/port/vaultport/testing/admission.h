// A write admission whose answer the test gives: refused with an error, or
// admitted with what giving the hold back does.
#pragma once

#include <functional>
#include <utility>

#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::port::vaultport::testing {

class ScriptedAdmission final : public WriteAdmission {
 public:
  explicit ScriptedAdmission(std::function<base::Result<base::Hold>()> admit) : admit_(std::move(admit)) {}
  base::Result<base::Hold> AdmitWrite() override { return admit_(); }

 private:
  std::function<base::Result<base::Hold>()> admit_;
};

// Refuses every write with err.
class RefusingAdmission final : public WriteAdmission {
 public:
  explicit RefusingAdmission(base::Error err) : err_(std::move(err)) {}
  base::Result<base::Hold> AdmitWrite() override { return base::Fail(err_); }

 private:
  base::Error err_;
};

}  // namespace quorl::core::kernel::port::vaultport::testing
