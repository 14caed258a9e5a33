/*
 * Cleans folder paths, matches a caller's text to a vault and vets the folder for a new one. Find
 * and CheckNewVault compare folders only after CleanPath, so a doubled or trailing slash makes no
 * difference. All of it works on text alone: the file system is not asked, and links are not
 * followed.
 */
#include "agents-tools-vault/backend/vaultaddress/vaultaddress.h"

#include "base/format.h"

namespace quorl::plugins::agents_tools_vault::backend::vaultaddress {

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t at = 0;
  // After the last part, at is one past the size, which ends the loop; an empty path takes one
  // turn with an empty part.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In "a/../.." the first ".." removes a and the second, with nothing left to remove, is
      // kept. In a rooted path it is dropped, so "/.." becomes "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (out.empty()) return ".";
  return out;
}

std::optional<plugin::sdk::host::VaultEntry> Find(const std::vector<plugin::sdk::host::VaultEntry>& entries,
                                                   std::string_view text) {
  // Each kind of match gets its own pass over all entries, so an identifier late in the list still
  // beats an equal name early in it.
  for (const auto& e : entries) {
    if (e.Vault.ID == text) return e;
  }
  for (const auto& e : entries) {
    if (e.Vault.Name == text) return e;
  }
  const std::string cleaned = CleanPath(text);
  for (const auto& e : entries) {
    if (CleanPath(e.Vault.Path) == cleaned) return e;
  }
  return std::nullopt;
}

base::Result<void> CheckNewVault(std::string_view path, std::string_view home) {
  const std::string shown(path);
  if (!path.starts_with('/')) {
    return base::Fail(base::Errorf("%s is not an absolute path: give the folder's whole path", shown));
  }
  const std::string cleaned = CleanPath(path);
  if (cleaned == "/") return base::Fail(base::Errorf("%s is the root folder, which cannot be a vault", shown));
  if (!home.empty() && cleaned == CleanPath(home)) {
    return base::Fail(base::Errorf("%s is the home folder, which cannot be a vault; give a folder inside it", shown));
  }
  for (const char* system : {"/proc", "/sys", "/dev", "/etc", "/boot", "/run"}) {
    const std::string_view s(system);
    // The next character must be a slash: "/etcetera/x" starts with "/etc" but has an e there, so
    // it passes.
    if (cleaned == s || (cleaned.starts_with(s) && cleaned[s.size()] == '/')) {
      return base::Fail(base::Errorf("%s lies in the system folder %s, which cannot hold a vault", shown, s));
    }
  }
  // Cleaning has already taken out "." and "..", so a dot after a slash can only begin a hidden
  // name.
  if (cleaned.find("/.") != std::string::npos) {
    return base::Fail(base::Errorf("%s has a hidden folder in its path, which cannot hold a vault", shown));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::agents_tools_vault::backend::vaultaddress
