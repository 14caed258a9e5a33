// Link notes: notes of type "link" whose frontmatter "url" holds a web
// address, read through normalisation every time, and found by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// "this file is no link note holding a web address", always after the path.
const base::Error& ErrNotALinkNote();

struct Link {
  shared::note::domain::VaultID Vault;
  std::string Path;
  std::string Address;  // the normalised "url"
  std::string Key;      // SHA-256 of Address in hex: names the link's store files
  std::string URL;      // "url" as written; empty when it is no text
  friend bool operator==(const Link&, const Link&) = default;
};

// The link of a note's bytes, without its vault.
Link NewLink(std::string_view path, std::string_view address, std::string_view bytes);

// The same, with the vault the selector names.
base::Result<Link> NewLinkIn(const base::Context& ctx, const plugin::sdk::host::VaultSelector& vaults,
                             std::string_view path, std::string_view address, std::string_view bytes);

// Reads the note at path as a link note.
base::Result<Link> ReadLink(const base::Context& ctx, const plugin::sdk::host::FileReader& files,
                            const plugin::sdk::host::VaultSelector& vaults, std::string_view path);

// The first link note, in the host's order, of the normalised address;
// notes that are no link notes or vanished are passed over.
base::Result<std::optional<Link>> FindByAddress(const base::Context& ctx, const plugin::sdk::host::NoteLookup& notes,
                                                const plugin::sdk::host::FileReader& files,
                                                const plugin::sdk::host::VaultSelector& vaults,
                                                std::string_view address);

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
