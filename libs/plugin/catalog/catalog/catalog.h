// The plugin catalog: the plugins the program knows of, merged from its
// sources into one entry per plugin id. Plugins on this machine are
// "installed" or "disabled"; those a plugin index names are "available".
// Nothing is kept between calls: each operation lists every source afresh,
// and nothing is installed, downloaded or cached.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::catalog {

// "installed", "disabled" or "available"; a text, as the window shows it.
using State = std::string;
inline constexpr char kInstalled[] = "installed";
inline constexpr char kDisabled[] = "disabled";
inline constexpr char kAvailable[] = "available";

// True for "installed" and "disabled", false for any other text.
bool IsOnDisk(std::string_view state);

// One plugin as the catalog lists it; a value that owns its lists.
struct Entry {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Description;
  std::string Category;
  manifest::Contributes Contributes;
  std::string Source;  // the name of the source that listed it
  catalog::State State;
  manifest::Requirements Requirements;
  // Why the plugin cannot run here; set by List, never by a source.
  std::optional<manifest::IncompatibleError> Incompatibility;
  std::vector<std::string> Warnings;
};

// An entry of the manifest as the source names it.
Entry NewEntry(std::string source, State state, const manifest::Manifest& m);

// Fixed error kinds, tested with base::Is.
const base::Error& ErrNotInCatalog();     // "not found in the catalog"
const base::Error& ErrAlreadyOnDisk();    // "plugin is already on disk"
const base::Error& ErrNoCatalogTarget();  // "the catalog config names no target"

// What a source's List gives: entries and an error, either or both.
using SourceListing = base::Partial<std::vector<Entry>>;

// What a lookup gives: an entry, an error, or an entry with the errors of
// the listing it came from.
using Lookup = base::Partial<std::optional<Entry>>;

class Source {
 public:
  virtual ~Source() = default;
  virtual std::string Name() const = 0;
  virtual SourceListing List(const base::Context& ctx) const = 0;
  // The first listed entry with the id (exactly), with the listing's error;
  // NotInCatalog joined with that error when none has it.
  virtual Lookup Get(const base::Context& ctx, std::string_view id) const;
};

// The failure of one source's List: "catalog source NAME: ERR".
class SourceError : public base::ErrorNode {
 public:
  SourceError(std::string source, base::Error err) : Source(std::move(source)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override { return {Err}; }

  std::string Source;
  base::Error Err;
};

// Appends every SourceError in err's tree to out, in order, without looking
// inside one.
void CollectSourceErrors(const base::Error& err, std::vector<const SourceError*>& out);

struct Config {
  std::string Target;  // the running program: "desktop.editor"
  std::vector<std::shared_ptr<const Source>> Sources;  // in order of precedence for equal versions
  std::string InstallDir;  // kept by the composition; the catalog installs nothing
  std::string CacheDir;    // the package cache folder; likewise
};

struct Listing {
  std::vector<Entry> Entries;  // by ID in byte order
  std::vector<std::shared_ptr<const SourceError>> Errors;  // one per failed source, in source order
};

// Err: the source errors joined, or the context's error (with no listing).
using ListResult = base::Partial<Listing>;

class Service {
 public:
  // Fails with ErrNoCatalogTarget when the target is blank; it is kept as
  // given otherwise.
  static base::Result<Service> New(Config config);

  ListResult List(const base::Context& ctx) const;
  Lookup Get(const base::Context& ctx, std::string_view id) const;
  // The compatible entry that contributes the tab kind: the first on disk by
  // ID, else the first available.
  Lookup FindByTabKind(const base::Context& ctx, std::string_view kind) const;
  // Whether the plugin could be installed: an available entry that can run
  // here. Checks only.
  base::Result<Entry> PrepareInstall(const base::Context& ctx, std::string_view id) const;

 private:
  Service(std::vector<std::shared_ptr<const Source>> sources, std::string target)
      : sources_(std::move(sources)), target_(std::move(target)) {}

  std::vector<std::shared_ptr<const Source>> sources_;
  std::string target_;
};

}  // namespace quorl::plugin::catalog::catalog
