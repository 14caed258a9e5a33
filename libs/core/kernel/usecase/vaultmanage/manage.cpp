/*
 * Adds, checks, renames, unregisters and erases vaults across the identity kept in a folder, the
 * saved list and the index. Add resolves and checks a folder before it asks for an identity, then
 * saves the entry; Rename saves the list first and then records the vault in the index. Unregister
 * clears the index before the list, and Erase makes its checks, trashes the folder and finishes
 * through Unregister. Remove turns a text into a listed vault and hands it to one of those two.
 * Most refusals carry a marker error beside their message, so that callers can tell them apart
 * with base::Is.
 */
#include "core/kernel/usecase/vaultmanage/manage.h"

#include <filesystem>

#include "base/error.h"
#include "base/format.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::usecase::vaultmanage {
namespace {

using shared::note::domain::DetailError;

base::Error Detail(std::string text, std::vector<base::Error> reasons) {
  return base::MakeError<DetailError>(std::move(text), std::move(reasons));
}

// Keeps err among the reasons next to ErrUnreadable, so both the refusal and its cause stay with
// the error.
base::Error Unreadable(const std::string& path, const base::Error& err) {
  return Detail(base::Sprintf("%s cannot be read as a vault: %v", path, err), {ErrUnreadable(), err});
}

std::string LastElement(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  // A trailing separator leaves the filename empty: "/a/Notes/" gives "" at first, then its parent
  // "/a/Notes" gives "Notes". For "/" the result stays empty.
  if (name.empty()) name = p.parent_path().filename().string();
  return name;
}

namespace fs = std::filesystem;

// The path without "." and ".." elements and without a trailing separator.
fs::path Normal(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  // lexically_normal can leave a trailing separator: "/a/b/.." becomes "/a/", whose parent path is
  // "/a". The root has no relative part and is kept whole.
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

// True when inner is outer or lies below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Compares whole elements, not characters, so "/home/me2" is not within "/home/me". An outer
  // path without elements holds every inner one.
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

}  // namespace

base::Result<void> CheckPluginFolder::Execute(const std::string& path) const {
  if (!fs::path(path).is_absolute()) return base::Ok();
  // Each folder as given and with its links resolved, so that a link leads
  // neither into nor around a private folder.
  auto forms = [this](const std::string& folder) {
    std::vector<fs::path> out = {Normal(folder)};
    if (fs::path resolved = Normal(identity_.GetName(folder)); resolved != out.front()) out.push_back(resolved);
    return out;
  };
  const std::vector<fs::path> asked = forms(path);
  std::vector<fs::path> above_only = {fs::path("/")};
  if (!folders_.Home.empty()) {
    for (fs::path& home : forms(folders_.Home)) above_only.push_back(std::move(home));
  }
  std::vector<fs::path> program;
  for (const std::string& folder : folders_.Program) {
    // An empty entry would become a path without elements, and IsWithin would then place every
    // candidate below it and refuse them all.
    if (folder.empty()) continue;
    for (fs::path& form : forms(folder)) program.push_back(std::move(form));
  }
  for (const fs::path& candidate : asked) {
    for (const fs::path& folder : above_only) {
      // Tested in one direction only: with the home "/home/me", "/home" is refused and
      // "/home/me/Notes" passes. The reverse test would refuse every absolute path, since all lie
      // below "/".
      if (IsWithin(folder, candidate)) return base::Fail(ErrPluginFolder());
    }
    for (const fs::path& folder : program) {
      if (IsWithin(folder, candidate) || IsWithin(candidate, folder)) return base::Fail(ErrPluginFolder());
    }
  }
  return base::Ok();
}

base::Result<Vault> Add::Execute(const std::string& given, const std::string& name) const {
  if (!std::filesystem::path(given).is_absolute()) {
    return base::Fail(base::Errorf("%s is not an absolute path", given));
  }
  const std::string path = identity_.GetName(given);
  if (auto readable = identity_.CheckReadable(path); !readable) {
    return base::Fail(Unreadable(path, readable.error()));
  }
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vaults listed, vaults_.List());
  // Comes before EnsureIdentity, so that a folder refused for overlapping is not given an
  // identity.
  QUORL_RETURN_IF_ERROR(listed.CheckOverlap(path));
  auto id = identity_.EnsureIdentity(path, now_.Now());
  if (!id) return base::Fail(base::Errorf("%s cannot be given a vault identity: %w", path, id.error()));
  QUORL_ASSIGN_OR_RETURN(std::optional<Vault> same, lookup_.FindVault(*id));
  // A listed vault with this identity at another path is either the original of a copy or the old
  // place of a moved folder. At the same path it is a repeated add and needs no check.
  if (same && same->ID.view() == *id && same->Path != path) QUORL_RETURN_IF_ERROR(CheckNotCopy(*same, path));
  const VaultID vault_id(*id);
  // Passing the identity keeps the vault's own entry from counting as a taken name when it is
  // added again.
  Vault vault{.ID = vault_id, .Name = listed.FreeName(name.empty() ? LastElement(path) : name, vault_id),
              .Path = path};
  QUORL_RETURN_IF_ERROR(saver_.Save(vault));
  return vault;
}

base::Result<void> Add::CheckNotCopy(const Vault& listed, const std::string& path) const {
  // No identity at the listed path, or a different one, counts as a move; a failed read ends the
  // add with that error.
  QUORL_ASSIGN_OR_RETURN(std::optional<std::string> there, identity_.GetVaultID(listed.Path));
  if (there && *there == listed.ID.view()) {
    return base::Fail(Detail(
        base::Sprintf("%s is a copy of the vault at %s; delete the service folder of %s to add it as a separate vault",
                      path, listed.Path, path),
        {ErrCopy()}));
  }
  // The listed folder no longer holds the vault: it moved here.
  return base::Ok();
}

base::Result<void> CheckIdentity::Execute(const Vault& vault) const {
  if (auto readable = identity_->CheckReadable(vault.Path); !readable) {
    return base::Fail(Unreadable(vault.Path, readable.error()));
  }
  QUORL_ASSIGN_OR_RETURN(std::optional<std::string> id, identity_->GetVaultID(vault.Path));
  if (id && *id == vault.ID.view()) return base::Ok();
  return base::Fail(Detail(base::Sprintf("%s is no longer the vault %s", vault.Path, vault.Name), {ErrUnreadable()}));
}

base::Result<Vault> Rename::Execute(const base::Context& ctx, const Vault& vault, const std::string& name) const {
  if (name.empty()) return base::Fail(base::NewError("the new name is empty; a vault needs a name"));
  if (name == vault.Name) return vault;
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vaults listed, vaults_.List());
  // The vault's own entry is left out of the search, so changing only the letter case of its name
  // is allowed.
  if (auto [other, found] = listed.FindByName(name, vault.ID); found) {
    return base::Fail(
        Detail(base::Sprintf("the vault at %s already has the name %s", other.Path, other.Name), {ErrNameTaken()}));
  }
  Vault renamed = vault;
  renamed.Name = name;
  QUORL_RETURN_IF_ERROR(saver_.Save(renamed));
  // The list already holds the new name here, and an index failure does not take it back.
  if (auto registered = index_.Register(ctx, vault.ID); !registered) {
    return base::Fail(base::Errorf("the index cannot record the vault %s: %w", vault.Name, registered.error()));
  }
  return renamed;
}

base::Result<void> Unregister::KeepTheLastVault(const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vaults listed, vaults_.List());
  // Compares identities, so an empty list, or one whose single entry is another vault, passes.
  if (listed.size() == 1 && listed.front().ID == vault.ID) {
    return base::Fail(
        Detail(base::Sprintf("%s is the only vault; the last vault cannot be removed", vault.Name), {ErrLastVault()}));
  }
  return base::Ok();
}

base::Result<void> Unregister::Execute(const base::Context& ctx, const Vault& vault) const {
  QUORL_RETURN_IF_ERROR(KeepTheLastVault(vault));
  // A failure here returns before the list is touched, so the vault stays listed and the call can
  // be repeated.
  if (auto gone = index_.Unregister(ctx, vault.ID); !gone) {
    return base::Fail(base::Errorf("the index cannot remove the vault %s: %w", vault.Name, gone.error()));
  }
  return remover_.Remove(vault.ID);
}

Erased Erase::Execute(const base::Context& ctx, const Vault& vault) const {
  Erased out;
  // Unregister makes this check too, but only after the folder would already be in the trash.
  if (auto kept = unregister_.KeepTheLastVault(vault); !kept) {
    out.Err = kept.error();
    return out;
  }
  if (auto readable = identity_.CheckReadable(vault.Path); !readable) {
    if (base::Is(readable.error(), base::ErrNotExist())) {
      // The folder is gone already: only the list and the index are left.
      out.Err = base::ErrorOf(unregister_.Execute(ctx, vault));
      return out;
    }
    out.Err = Unreadable(vault.Path, readable.error());
    return out;
  }
  auto id = identity_.GetVaultID(vault.Path);
  if (!id) {
    out.Err = id.error();
    return out;
  }
  if (!*id || **id != vault.ID.view()) {
    out.Err = Detail(
        base::Sprintf("%s is no longer the vault %s; the folder is not moved to the trash", vault.Path, vault.Name),
        {ErrUnreadable()});
    return out;
  }
  if (auto trashed = trash_->Trash(vault.Path); !trashed) {
    out.Err = base::Errorf("%s cannot be moved to the trash: %w", vault.Path, trashed.error());
    return out;
  }
  // Set before unregistering, so that a failure there still reports that the folder was moved.
  out.Value = true;
  out.Err = base::ErrorOf(unregister_.Execute(ctx, vault));
  return out;
}

base::Result<void> Remove::Execute(const base::Context& ctx, std::string_view text, const VaultID& shown,
                                   bool erase) const {
  QUORL_ASSIGN_OR_RETURN(Vault vault, find_.Execute(text));
  // Compared by identity after the lookup, so the shown vault is refused however the text named
  // it.
  if (vault.ID == shown) {
    return base::Fail(Detail(base::Sprintf("%s is the vault the window shows", vault.Name), {ErrShown()}));
  }
  // Only the error is passed on; whether the folder reached the trash is dropped.
  if (erase) return base::ToResult(erase_->Execute(ctx, vault).Err);
  return unregister_->Execute(ctx, vault);
}

}  // namespace quorl::core::kernel::usecase::vaultmanage
