#include "core/kernel/port/vault/testing/folder_dialog.h"


namespace quorl::core::kernel::port::vault::testing {

base::Result<ChosenFolder> FakeFolderDialog::ChooseFolder(const base::Context& ctx, std::string_view title,
                                                          std::string_view start) {
  // The wait must wake when the caller ends, not only when answered; taken
  // before the lock, since a context already done runs it at once.
  auto woken = ctx.OnDone([this] {
    std::lock_guard wake(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (open_) return base::Fail(ErrPickerOpen());
  open_ = true;
  asked_.push_back(Asked{title.empty() ? "Choose a folder" : std::string(title), std::string(start)});
  cv_.notify_all();
  cv_.wait(lock, [&] { return answer_.has_value() || ctx.Done(); });
  open_ = false;
  if (!answer_) return base::Fail(ctx.Err());
  auto answer = std::move(*answer_);
  answer_.reset();
  return answer;
}

void FakeFolderDialog::Answer(base::Result<ChosenFolder> answer) {
  {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  cv_.notify_all();
}

bool FakeFolderDialog::IsOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::vector<FakeFolderDialog::Asked> FakeFolderDialog::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

}  // namespace quorl::core::kernel::port::vault::testing
