/*
 * Decides which plugin owns each tab kind, reader and search function, and reports the plugins
 * that claim something already taken. The core's search functions are entered as owned first; then
 * the plugins are taken in the caller's order. Each plugin's claims are collected against the
 * owners so far, and are added to the owners only if none of them conflicts. The order of the
 * plugins therefore decides who wins.
 */
#include "plugin/catalog/manifest/conflicts.h"

#include <map>
#include <set>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifest {
namespace {

constexpr std::string_view kReaderPrefix = "reader:";

// The NUL byte keeps the two parts apart, so a tab kind "near" and a search function "near" get
// different keys and no pair of parts can run together into another.
std::string Key(std::string_view space, std::string_view id) {
  std::string key(space);
  key += '\0';
  key += id;
  return key;
}

struct Claims {
  std::set<std::string> keys;
  std::vector<DuplicateContributionError> conflicts;
};

// Claims go into a set of their own while the owners stay untouched, so a plugin that names one
// kind twice does not conflict with itself.
Claims CollectPluginContributionClaims(const std::string& plugin, const std::map<std::string, std::string>& owners,
                                       const Contributes& c) {
  Claims out;
  auto claim = [&](std::string key, const char* what, const std::string& id) {
    if (auto owner = owners.find(key); owner != owners.end()) {
      out.conflicts.emplace_back(plugin, owner->second, what, id);
    } else {
      out.keys.insert(std::move(key));
    }
  };
  for (const TabKind& k : c.TabKinds) claim(Key("tab", k.Kind), "tab kind", k.Kind);
  for (const Reader& r : c.Readers) {
    // Readers share the tab space under their prefixed id. "pdf" and "reader:pdf" both become
    // "reader:pdf" and clash with a tab kind of that name.
    std::string id = r.ID.starts_with(kReaderPrefix) ? r.ID : std::string(kReaderPrefix) + r.ID;
    claim(Key("tab", id), "reader", id);
  }
  for (const SearchFunction& f : c.SearchFunctions.Functions) {
    claim(Key("searchFunction", f.Name), "search function", f.Name);
  }
  return out;
}

}  // namespace

std::string DuplicateContributionError::Message() const {
  return base::Sprintf("%v: plugin %q declares the %s %q, which plugin %q already declares",
                       ErrInvalidContribution(), PluginID, What, ID, OwnerID);
}

std::vector<base::Error> DuplicateContributionError::Unwrap() const { return {ErrInvalidContribution()}; }

std::vector<DuplicateContributionError> ListContributionConflicts(const std::vector<Discovered>& plugins,
                                                                  const CoreClaims& core) {
  std::map<std::string, std::string> owners;
  for (const std::string& name : core.SearchFunctions) owners[Key("searchFunction", name)] = kCoreOwner;
  std::vector<DuplicateContributionError> out;
  for (const Discovered& d : plugins) {
    Claims claims = CollectPluginContributionClaims(d.Manifest.ID, owners, d.Manifest.Contributes);
    if (!claims.conflicts.empty()) {
      // A refused plugin owns nothing, so no later plugin is reported against it.
      out.insert(out.end(), claims.conflicts.begin(), claims.conflicts.end());
      continue;
    }
    // Reached only once the whole plugin is free of conflicts; adding keys any earlier would let a
    // refused plugin own some of them.
    for (const std::string& key : claims.keys) owners.emplace(key, d.Manifest.ID);
  }
  return out;
}

}  // namespace quorl::plugin::catalog::manifest
