#include "core/kernel/container/pageservices/vaultsearch.h"

#include <utility>

namespace quorl::core::kernel::container::pageservices {

namespace vaultsvc = adapter::window::vaultsvc;
using shared::note::domain::Vault;

namespace {

class NoticeChanges final : public vaultsvc::Changes {
 public:
  explicit NoticeChanges(std::shared_ptr<const adapter::window::notices::Notices> notices)
      : notices_(std::move(notices)) {}
  base::Subscription<vaultsvc::Change> SubscribeChanges() override { return notices_->SubscribeChanges(); }

 private:
  std::shared_ptr<const adapter::window::notices::Notices> notices_;
};

}  // namespace

std::shared_ptr<vaultsvc::Changes> NewVaultChanges(std::shared_ptr<const adapter::window::notices::Notices> notices) {
  return std::make_shared<NoticeChanges>(std::move(notices));
}

}  // namespace quorl::core::kernel::container::pageservices
