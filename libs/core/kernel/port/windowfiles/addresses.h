// What the window's media service asks of the address use case: the file an
// address a note or a plugin view holds names, with its media type. The use
// case implements it; the media service takes it by reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::windowfiles {

// "plugin://" + plugin id + "/" + path names a plugin's stored file; any
// other text is a vault path.
struct Address {
  std::string PluginID;
  std::string Path;
  bool IsPluginFile() const { return !PluginID.empty(); }
};

// A file an address names: a vault file (no plugin id) or a file a plugin
// keeps.
struct ResolvedFile {
  windowfiles::Address Address;
  shared::note::domain::FileStat Stat;  // a vault file's; zero for a plugin file
  int64_t Size = 0;
  std::string MediaType;  // empty when unknown
};

class AddressResolving {
 public:
  virtual ~AddressResolving() = default;
  // A "plugin://" address without an id or a path fails with
  // ErrNoFileAddressed.
  virtual base::Result<ResolvedFile> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                             std::string_view address) const = 0;
};

}  // namespace quorl::core::kernel::port::windowfiles
