// Making link notes: a new note of type "link" named after its normalised
// address, with a player page in the store for a video; and the one note of
// an address, found or made, when several ask at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "tools-media-importer/backend/ports/ports.h"
#include "tools-media-importer/backend/usecase/link/notes.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// What making a link note needs of one vault.
struct LinkVault {
  const plugin::sdk::host::FileReader& files;
  const plugin::sdk::host::VaultSelector& vaults;
  const plugin::sdk::host::NoteLookup& notes;
  const plugin::sdk::host::FileWriter& writer;
  // Asks the host to index the paths at once.
  std::function<base::Result<void>(const base::Context&, std::vector<std::string>)> scan;
  const plugin::sdk::host::StoreWriter& store;
};

struct Maker {
  std::string plugin_id;
  const ports::Entropy* entropy = nullptr;  // none: identifiers cannot be made
  const base::Clock& clock;
};

// The note path of an address in a folder (the vault root when empty).
base::Result<std::string> LinkNotePath(std::string_view folder, std::string_view address);

base::Result<Link> Create(const base::Context& ctx, const Maker& maker, const LinkVault& vault, std::string_view folder,
                          std::string_view address);

// The link note of the address, found anywhere in the vault (true) or made
// in the folder (false). A note made meanwhile by another caller is found.
base::Result<std::pair<Link, bool>> FindOrCreate(const base::Context& ctx, const Maker& maker, const LinkVault& vault,
                                                 std::string_view folder, std::string_view address);

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
