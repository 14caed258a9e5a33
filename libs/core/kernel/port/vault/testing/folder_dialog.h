// A folder dialog for tests: each call waits until the test answers it, and
// a call while one waits fails as the platform's dialog does.
#pragma once

#include <condition_variable>
#include <memory>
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

// Notes its name in the test's list each time it is given a dialog, "none"
// for a null one.
class NamedDialogUser final : public FolderDialogUser {
 public:
  NamedDialogUser(std::string name, std::vector<std::string>& got) : name_(std::move(name)), got_(got) {}
  void UseFolderDialog(std::shared_ptr<FolderDialog> dialog) override { got_.push_back(dialog ? name_ : "none"); }

 private:
  std::string name_;
  std::vector<std::string>& got_;
};

}  // namespace quorl::core::kernel::port::vault::testing
