/*
 * Makes the note for a link address, or finds the one that exists. FindOrCreate normalises the
 * address, searches the vault, and calls Create only when nothing matches; if the path turns out
 * to be taken, it reads the note there and accepts it when the address agrees. Create builds the
 * note in memory, stores a player page if the address has one, and writes the note last.
 */
#include "tools-media-importer/backend/usecase/link/create.h"

#include <filesystem>
#include <memory>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/markdown/markdown.h"
#include "plugin/sdk/host/ulid/ulid.h"
#include "shared/note/domain/names.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/usecase/link/store.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

namespace host = plugin::sdk::host;

base::Result<std::string> LinkNotePath(std::string_view folder, std::string_view address) {
  auto name = shared::note::domain::Filename(address);
  if (!name) return base::Fail(name.error());
  std::string joined = folder.empty() ? name->Name + ".md" : std::string(folder) + "/" + name->Name + ".md";
  // Normalised before the check, so that dots inside the folder count: "a/../b" stays in the vault
  // as "b", while "a/../../b" becomes "../b" and is refused.
  std::string clean = std::filesystem::path(joined).lexically_normal().generic_string();
  // Paths from agents: nothing outside the vault.
  if (clean.starts_with("../") || clean == ".." || clean.starts_with("/")) {
    return base::Fail(base::Errorf("%s: %w", clean, host::domain::ErrOutsideVault()));
  }
  return clean;
}

base::Result<Link> Create(const base::Context& ctx, const Maker& maker, const LinkVault& vault, std::string_view folder,
                          std::string_view address) {
  auto normal = domain::address::Parse(address);
  if (!normal) return base::Fail(normal.error());
  auto path = LinkNotePath(folder, *normal);
  if (!path) return base::Fail(path.error());
  host::ulid::Generator ids;
  // Without a source of entropy from the maker, the generator keeps its own.
  if (maker.entropy != nullptr) ids.Entropy = std::make_shared<host::ulid::FilledEntropy<ports::Entropy>>(*maker.entropy);
  auto id = ids.NewID(maker.clock.Now());
  if (!id) return base::Fail(id.error());
  auto doc = host::markdown::Open(host::markdown::Create(*id, ""));
  if (!doc) return base::Fail(doc.error());
  auto typed = doc->SetScalar("type", "link");
  auto urled = doc->SetScalar("url", *normal);
  if (base::Error err = base::Join({typed ? base::Error() : typed.error(), urled ? base::Error() : urled.error()})) {
    return base::Fail(err);
  }
  // Hashed from the normalised address, so different spellings of one address share a key and a
  // page name.
  const std::string key = shared::note::domain::HashContent(*normal);
  if (std::string page = RenderPlayerPage(*normal); !page.empty()) {
    const std::string name = key + ".html";
    // The page is stored before the note is created, so a note never names a page that was not
    // written.
    if (auto wrote = vault.store.Write(ctx, name, std::move(page)); !wrote) return base::Fail(wrote.error());
    if (auto set = doc->SetScalar("page", "plugin://" + maker.plugin_id + "/" + name); !set) {
      return base::Fail(set.error());
    }
  }
  std::string bytes = doc->Bytes();
  if (auto made = vault.writer.Create(ctx, *path, bytes); !made) return base::Fail(made.error());
  // The scan hook is optional. When it fails, the error is returned although the note has already
  // been created.
  if (vault.scan) {
    if (auto scanned = vault.scan(ctx, {*path}); !scanned) return base::Fail(scanned.error());
  }
  return NewLinkIn(ctx, vault.vaults, *path, *normal, bytes);
}

base::Result<std::pair<Link, bool>> FindOrCreate(const base::Context& ctx, const Maker& maker, const LinkVault& vault,
                                                 std::string_view folder, std::string_view address) {
  auto normal = domain::address::Parse(address);
  if (!normal) return base::Fail(normal.error());
  auto found = FindByAddress(ctx, vault.notes, vault.files, vault.vaults, *normal);
  if (!found) return base::Fail(found.error());
  // The flag is true for a note that was already there and false for one made by this call.
  if (found->has_value()) return std::pair(std::move(**found), true);
  // An address the fetch would refuse makes no note.
  QUORL_RETURN_IF_ERROR(domain::address::CheckFetchable(*normal));
  auto made = Create(ctx, maker, vault, folder, *normal);
  if (made) return std::pair(std::move(*made), false);
  // Only a taken name is worth a second look; other errors go back as they are.
  if (!base::Is(made.error(), host::domain::ErrAlreadyExists())) return base::Fail(made.error());
  // Another caller made it first, or another note holds the name.
  auto path = LinkNotePath(folder, *normal);
  if (!path) return base::Fail(path.error());
  auto there = ReadLink(ctx, vault.files, vault.vaults, *path);
  // A file that is not a link note is passed on to the final error, which names the conflict;
  // other read failures are returned here.
  if (!there && !base::Is(there.error(), ErrNotALinkNote())) return base::Fail(there.error());
  // The path comes from a file name made of the address, so the address itself is compared before
  // the note is accepted.
  if (there && there->Address == *normal) return std::pair(std::move(*there), true);
  return base::Fail(base::Errorf("%s already exists and is not the link note of %s", *path, *normal));
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
