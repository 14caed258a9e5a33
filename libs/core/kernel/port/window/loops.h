// What the shown vault's background loops read: the vault's change feed
// (for the plugins' change-feed loop), the notes whose frontmatter changed
// and the plugins' triggers (for the trigger loop). The index and the
// plugins' trigger use case provide them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/port/command/trigger.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::window {

class VaultFeed {
 public:
  virtual ~VaultFeed() = default;
  // Calls written after each write of the vault's feed, while the
  // listening lives.
  virtual base::Listening WatchWrites(const shared::note::domain::VaultID& vault,
                                      std::function<void()> written) const = 0;
  virtual base::Result<domain::filechange::Head> ReadHead(const base::Context& ctx,
                                                          const shared::note::domain::VaultID& vault) const = 0;
  // The files changed after from and up to to, each once.
  virtual base::Result<std::vector<domain::filechange::File>> ListFiles(const base::Context& ctx,
                                                                        const shared::note::domain::VaultID& vault,
                                                                        int64_t from, int64_t to) const = 0;
};

class FrontmatterWatch {
 public:
  virtual ~FrontmatterWatch() = default;
  // Calls changed with the vault's notes whose frontmatter changed, while
  // the listening lives.
  virtual base::Listening WatchFrontmatter(const shared::note::domain::VaultID& vault,
                                           std::function<void(const std::vector<std::string>&)> changed) const = 0;
};

class TriggerOpening {
 public:
  virtual ~TriggerOpening() = default;
  // The plugins' triggers for one start of a vault; null when triggers are
  // not available.
  virtual std::shared_ptr<command::TriggerRunner> Open() const = 0;
};

}  // namespace quorl::core::kernel::port::window
