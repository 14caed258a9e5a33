/*
 * Merges the plugins listed by several sources into one entry per id and answers lookups from that
 * merged list. Service::List does the work: it asks the sources in order, merges their entries,
 * then marks those that cannot run on the target. Get and FindByTabKind search a fresh List, and
 * PrepareInstall builds on Get. A failing source does not stop the others; its error travels
 * beside the entries found.
 */
#include "plugin/catalog/catalog/catalog.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugin::catalog::catalog {
namespace {

// Whether the candidate takes the place of the held entry of its id: one on
// disk beats one that is not; otherwise only a strictly higher version wins,
// so of equal or unreadable versions the one met first stays.
bool Precedes(const Entry& candidate, const Entry& held) {
  // Being on disk is compared before the version, so an installed 1.0.0 holds its place against an
  // available 2.0.0.
  const bool candidate_on_disk = IsOnDisk(candidate.State);
  if (candidate_on_disk != IsOnDisk(held.State)) return candidate_on_disk;
  auto order = manifest::CompareVersions(candidate.Version, held.Version);
  return order && *order > 0;
}

// Entries must arrive in source order, because a tie keeps the one already held.
std::vector<Entry> Merge(std::vector<Entry> all) {
  std::map<std::string, Entry> held;  // ordered by ID in byte order
  for (Entry& entry : all) {
    auto it = held.find(entry.ID);
    if (it == held.end()) {
      held.emplace(entry.ID, std::move(entry));
    } else if (Precedes(entry, it->second)) {
      it->second = std::move(entry);
    }
  }
  std::vector<Entry> out;
  out.reserve(held.size());
  for (auto& [id, entry] : held) out.push_back(std::move(entry));
  return out;
}

// The joined error shares the SourceError nodes with the listing, so CollectSourceErrors can find
// them in it again.
base::Error JoinSourceErrors(const std::vector<std::shared_ptr<const SourceError>>& errors) {
  std::vector<base::Error> all;
  for (const auto& e : errors) all.push_back(base::Error(e));
  return base::Join(std::move(all));
}

// A failed source might have listed the missing plugin, so its error is joined to the not-found
// one.
base::Error NotFound(base::Error what, const base::Error& listing) {
  if (!listing) return what;
  return base::Join({std::move(what), listing});
}

}  // namespace

bool IsOnDisk(std::string_view state) { return state == kInstalled || state == kDisabled; }

// Incompatibility stays unset here, as it depends on the target, which only the Service knows.
Entry NewEntry(std::string source, State state, const manifest::Manifest& m) {
  Entry e;
  e.ID = m.ID;
  e.Name = m.Name;
  e.Version = m.Version;
  e.Description = m.Description;
  e.Category = m.Contributes.Category;
  e.Contributes = m.Contributes;
  e.Source = std::move(source);
  e.State = std::move(state);
  e.Requirements = m.GetRequirements();
  e.Warnings = m.Warnings;
  return e;
}

QUORL_DEFINE_ERROR(ErrNotInCatalog, kNotFound, "not found in the catalog")
QUORL_DEFINE_ERROR(ErrAlreadyOnDisk, kAlreadyExists, "plugin is already on disk")
QUORL_DEFINE_ERROR(ErrNoCatalogTarget, kFailedPrecondition, "the catalog config names no target")

Lookup Source::Get(const base::Context& ctx, std::string_view id) const {
  SourceListing listing = List(ctx);
  // Checked before the search: a listing cut short by an ended context must not be reported as a
  // plugin that does not exist.
  if (base::Error ended = ctx.Err()) return {std::nullopt, base::Join({ended, listing.Err})};
  for (Entry& entry : listing.Value) {
    if (entry.ID == id) return {std::move(entry), listing.Err};
  }
  return {std::nullopt, NotFound(base::Errorf("plugin %q: %w", id, ErrNotInCatalog()), listing.Err)};
}

std::string SourceError::Message() const { return base::Sprintf("catalog source %s: %v", Source, Err); }

// The pointers put in out do not own their nodes, so the error tree must outlive their use.
void CollectSourceErrors(const base::Error& err, std::vector<const SourceError*>& out) {
  if (!err) return;
  if (const auto* source = dynamic_cast<const SourceError*>(err.node())) {
    out.push_back(source);
    return;
  }
  for (const base::Error& cause : err.Unwrap()) CollectSourceErrors(cause, out);
}

base::Result<Service> Service::New(Config config) {
  if (base::TrimSpace(config.Target).empty()) return base::Fail(ErrNoCatalogTarget());
  return Service(std::move(config.Sources), std::move(config.Target));
}

ListResult Service::List(const base::Context& ctx) const {
  ListResult out;
  std::vector<Entry> all;
  for (const auto& source : sources_) {
    // An ended context drops what was gathered so far. There is no such check after the last
    // source, which is why the lookups below test the context again.
    if (base::Error ended = ctx.Err()) return ListResult{{}, ended};
    SourceListing listed = source->List(ctx);
    // A source can give entries along with its error; both are kept.
    if (listed.Err) out.Value.Errors.push_back(std::make_shared<const SourceError>(source->Name(), listed.Err));
    std::move(listed.Value.begin(), listed.Value.end(), std::back_inserter(all));
  }
  out.Value.Entries = Merge(std::move(all));
  // Compatibility is checked after the merge, so it has no say in which entry wins: a higher
  // version that cannot run here still hides a lower one that can.
  for (Entry& entry : out.Value.Entries) {
    base::Error incompatible = entry.Requirements.Check(target_);
    const auto* why = base::As<manifest::IncompatibleError>(incompatible);
    if (why != nullptr) entry.Incompatibility = *why;
  }
  out.Err = JoinSourceErrors(out.Value.Errors);
  return out;
}

Lookup Service::Get(const base::Context& ctx, std::string_view id) const {
  ListResult listed = List(ctx);
  if (base::Error ended = ctx.Err()) return {std::nullopt, ended};
  for (Entry& entry : listed.Value.Entries) {
    if (entry.ID == id) return {std::move(entry), listed.Err};
  }
  return {std::nullopt, NotFound(base::Errorf("plugin %q: %w", id, ErrNotInCatalog()), listed.Err)};
}

Lookup Service::FindByTabKind(const base::Context& ctx, std::string_view kind) const {
  ListResult listed = List(ctx);
  if (base::Error ended = ctx.Err()) return {std::nullopt, ended};
  Entry* choice = nullptr;
  for (Entry& entry : listed.Value.Entries) {
    if (entry.Incompatibility) continue;
    if (!entry.Contributes.HasTabKind(kind)) continue;
    // Entries come in ID order and a choice on disk is not replaced: with a available, b installed
    // and c installed, the choice moves from a to b and stays.
    if (choice == nullptr || (IsOnDisk(entry.State) && !IsOnDisk(choice->State))) choice = &entry;
  }
  if (choice == nullptr) {
    return {std::nullopt, NotFound(base::Errorf("tab kind %q: %w", kind, ErrNotInCatalog()), listed.Err)};
  }
  return {std::move(*choice), listed.Err};
}

base::Result<Entry> Service::PrepareInstall(const base::Context& ctx, std::string_view id) const {
  Lookup found = Get(ctx, id);
  // Only a missing entry fails here; when the plugin was found, errors of other sources do not
  // block it.
  if (!found.Value) return base::Fail(found.Err);
  // This test comes first, so a plugin that is both on disk and incompatible is reported as
  // already on disk.
  if (IsOnDisk(found.Value->State)) return base::Fail(base::Errorf("plugin %q: %w", id, ErrAlreadyOnDisk()));
  if (found.Value->Incompatibility) {
    // Wrapping with %w keeps the IncompatibleError in the tree, where base::As can reach it.
    return base::Fail(base::Errorf("plugin %q: %w", id,
                                   base::MakeError<manifest::IncompatibleError>(*found.Value->Incompatibility)));
  }
  return std::move(*found.Value);
}

}  // namespace quorl::plugin::catalog::catalog
