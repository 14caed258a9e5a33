#include "core/kernel/adapter/plugin/hostendpoint/lent.h"

#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

QUORL_DEFINE_ERROR(ErrTakenBack, kUnavailable, "the window has closed and taken back what it lent to plugins")

std::string CallerPluginID(const base::Context& ctx) { return domain::plugin::GetCaller(ctx).first.PluginID; }

base::Result<base::Hold> Lent::Borrow() const {
  if (!WindowCalls) return base::Hold();
  if (!WindowCalls->Begin()) return base::Fail(ErrTakenBack());
  return base::Hold([calls = WindowCalls] { calls->Finish(); });
}

base::Signal Lender::TakeBack(const std::function<void(Lent&)>& change) {
  std::shared_ptr<adapter::window::gate::Inflight> calls;
  {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<Lent>(*current_.load());
    calls = next->WindowCalls;
    change(*next);
    current_.store(std::move(next));
  }
  if (!calls) {
    base::Signal none;
    none.Fire();
    return none;
  }
  // A call that read the earlier set either holds its pass now, so the
  // signal waits for it, or is refused its pass from here on.
  return calls->Seal();
}

base::Result<vault::LentList> Lender::GetPluginVaultList() const {
  auto lent = Get();
  auto pass = lent->Borrow();
  if (!pass) return base::Fail(std::move(pass).error());
  return vault::LentList{lent->VaultList, std::move(*pass)};
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
