// The write side of the texts plugins derive from vault files: recording a
// version a plugin has put, an edited copy the window asks for, deleting one
// version, every version of a plugin, or the versions under a path (the
// trash). Every change is handed to the live-version tracking.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/textversion/errors.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::usecase::textversion {

using port::textversion::ErrInvalidVersion;
using port::textversion::ErrNoTextPlugin;

using port::textversion::TextPut;

struct VersionsPorts {
  std::shared_ptr<port::textversion::VersionStores> stores;
  std::shared_ptr<port::textversion::TextFileStores> files;
  std::shared_ptr<port::textversion::TextPlugins> plugins;
  std::shared_ptr<base::Clock> clock;  // null: the system clock
  std::shared_ptr<port::textversion::VersionWrites> changes;  // null: nobody is told
};

class Versions final : public port::textversion::TrashedVersions,
                       public port::textversion::VersionDeleter,
                       public port::textversion::VersionPuts {
 public:
  explicit Versions(VersionsPorts ports) : p_(std::move(ports)) {}

  base::Result<TextVersion> PutVersion(const base::Context& ctx, const Vault& vault, std::string_view plugin_id,
                                       const TextPut& put) const override;
  base::Result<TextVersion> CreateEdit(const base::Context& ctx, const Vault& vault, const TextEdit& edit) const;
  base::Result<void> DeleteVersion(const base::Context& ctx, const Vault& vault, std::string_view path,
                                   const TextVersionID& id) const override;
  base::Result<void> DeletePluginVersions(const base::Context& ctx, const Vault& vault,
                                          std::string_view plugin_id) const;
  // Deletes the versions at or under prefix, with their segment files,
  // except those at or under a path of keep.
  base::Result<void> DeleteUnder(const base::Context& ctx, const Vault& vault, std::string_view prefix,
                                 const std::vector<std::string>& keep) override;

 private:
  base::Result<TextVersion> Save(const base::Context& ctx, const Vault& vault, TextVersion version) const;
  void Report(const base::Context& ctx, const Vault& vault, const std::string& path) const;

  VersionsPorts p_;
};

// Nanoseconds in base 36, as edit keys carry them.
std::string Base36(uint64_t n);

}  // namespace quorl::core::kernel::usecase::textversion
