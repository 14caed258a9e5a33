// A folder dialog for tests: each call waits until the test answers it, and
// a call while one waits fails as the platform's dialog does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/port/vault/folder_dialog.h"

namespace quorl::core::kernel::port::vault::testing {

class FakeFolderDialog final : public FolderDialog {
 public:
  struct Asked {
    std::string Title;
    std::string Start;

    friend bool operator==(const Asked&, const Asked&) = default;
  };

  base::Result<ChosenFolder> ChooseFolder(const base::Context& ctx, std::string_view title,
                                          std::string_view start) override;

  // Answers the open dialog (or the next one) with a result.
  void Answer(base::Result<ChosenFolder> answer);
  bool IsOpen() const;
  std::vector<Asked> asked() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::optional<base::Result<ChosenFolder>> answer_;
  std::vector<Asked> asked_;
};

}  // namespace quorl::core::kernel::port::vault::testing
