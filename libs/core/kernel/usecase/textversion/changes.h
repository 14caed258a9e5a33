// Live-version tracking: for every vault path with text versions, the id of
// its live version as last seen, and one listener told when a path's
// versions changed or its live version moved.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/textversion/texts.h"

namespace quorl::core::kernel::usecase::textversion {

class Changes final : public port::textversion::VersionWrites, public port::textversion::VersionChecks {
 public:
  explicit Changes(std::shared_ptr<const Texts> texts) : texts_(std::move(texts)) {}

  // Null stops the reports.
  void SetListener(std::shared_ptr<port::textversion::VersionListener> listener) override;
  // Updates each path in order; answers the failures joined, after handling
  // every path.
  base::Result<void> ReportFilesChanged(const base::Context& ctx, const Vault& vault,
                                        const std::vector<std::string>& paths) override;
  // After a version write: the listener is told of the path in every case.
  void Report(const base::Context& ctx, const Vault& vault, const std::string& path) override;

 private:
  base::Result<bool> Update(const base::Context& ctx, const Vault& vault, const std::string& path);
  void Tell(const Vault& vault, const std::string& path);

  std::shared_ptr<const Texts> texts_;
  std::mutex mu_;
  std::shared_ptr<port::textversion::VersionListener> listener_;
  std::map<std::pair<std::string, std::string>, TextVersionID> lives_;
};

}  // namespace quorl::core::kernel::usecase::textversion
