/*
 * Records, edits and deletes the derived text versions of a vault, keeping the version records and
 * their segment files in step. PutVersion and CreateEdit each build a TextVersion and pass it to
 * Save, which checks it against the versions already stored for the path, hashes the file and
 * writes the record. The deleting methods remove records first and then name the affected paths.
 * Report comes last in each flow, once the store has accepted a change. Versions holds no state of
 * its own beyond its ports, and opens readers, writers and file stores per call.
 */
#include "core/kernel/usecase/textversion/versions.h"

#include <algorithm>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"

namespace quorl::core::kernel::usecase::textversion {
namespace {

namespace vaulterr = kernel::domain::vault;

// A segment file is named by a plain name inside the plugin's store area:
// nothing that could reach another plugin's area or the vault's notes.
bool IsPlainName(std::string_view name) {
  // The explicit length 3 matters: built from the bare literal, the view would stop at the NUL and
  // the search would no longer look for that character. "edit-1.jsonl" passes, while "..", "a/b"
  // and the empty name do not.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsAtOrUnder(std::string_view path, std::string_view folder) {
  // The character after the folder must be a slash, so "a/bc" is not taken as lying under "a/b",
  // while "a/b" itself and "a/b/c" are.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

// Digits come out lowest first and are reversed at the end. For 36 the loop pushes '0', then '1',
// giving "10". The do-while runs once even for 0, so the result is "0" and never empty.
std::string Base36(uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  std::ranges::reverse(out);
  return out;
}

void Versions::Report(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  if (p_.changes) p_.changes->Report(ctx, vault, path);
}

base::Result<TextVersion> Versions::PutVersion(const base::Context& ctx, const Vault& vault,
                                               std::string_view plugin_id, const TextPut& put) const {
  // A missing plugin port counts as no plugin being enabled, so the put is refused before anything
  // is read or written.
  if (!p_.plugins || !p_.plugins->IsEnabled(plugin_id)) {
    return base::Fail(base::Errorf("%w: %s", ErrNoTextPlugin(), plugin_id));
  }
  TextVersion version;
  version.Path = put.path;
  version.PluginID = std::string(plugin_id);
  version.Key = put.key;
  version.Source = put.source;
  version.SourceProperty = put.source_property;
  version.Kind = put.kind;
  version.File = put.file;
  version.InputHash = put.input_hash;
  return Save(ctx, vault, std::move(version));
}

// Shared last step of PutVersion and CreateEdit. The segment file must already exist, because it
// is read here; all checks run before the writer is opened, so a refused version leaves the store
// as it was.
base::Result<TextVersion> Versions::Save(const base::Context& ctx, const Vault& vault, TextVersion version) const {
  if (version.Path.empty() || version.Key.empty() || version.Kind.empty() || version.File.empty()) {
    return base::Fail(base::Errorf("%w: path %q, key %q, kind %q, file %q", ErrInvalidVersion(), version.Path,
                                   version.Key, version.Kind.str(), version.File));
  }
  // The name is checked before it reaches ReadTextFile, which gets it together with the plugin's
  // ID.
  if (!IsPlainName(version.File)) {
    return base::Fail(base::Errorf("%w: the file %q is not a plain file name", ErrInvalidVersion(), version.File));
  }
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.stores->OpenVersionReader(vault));
  // This list serves twice: to look up the named source and to find an earlier record with the
  // same ID.
  QUORL_ASSIGN_OR_RETURN(auto versions, reader->GetVersions(ctx, version.Path));
  const TextVersionID id = version.GetID();
  // A version has at most one origin. One made from a note property may name neither a source
  // version nor an input hash; one with neither property nor source passes as well.
  if (!version.SourceProperty.Key.empty()) {
    if (!version.Source.empty() || !version.InputHash.empty()) {
      return base::Fail(base::Errorf("%w: a version made from the property %s of %s has another source",
                                     ErrInvalidVersion(), version.SourceProperty.Key, version.Path));
    }
  } else if (!version.Source.empty()) {
    // The source has to be stored already under the same path, and it must differ from the version
    // being saved. The second test matters on a repeated save, when the version's own ID is in the
    // list and would otherwise count as known.
    const bool known = std::ranges::any_of(versions, [&](const TextVersion& v) { return v.GetID() == version.Source; });
    if (version.Source == id || !known) {
      return base::Fail(
          base::Errorf("%w: %s is no other version of %s", ErrInvalidVersion(), version.Source.str(), version.Path));
    }
  }
  auto file = p_.files->Open(vault)->ReadTextFile(ctx, version.PluginID, version.File);
  if (!file) {
    return base::Fail(base::Errorf("%w: file %s of %s: %w", ErrInvalidVersion(), version.File, version.PluginID,
                                   file.error()));
  }
  // The hash is taken from the file as read, not from the caller, and later becomes the InputHash
  // of edits made from this version.
  version.TextHash = file->TextHash;
  version.CreateTime = p_.clock ? p_.clock->Now() : base::Time::Now();
  // Saving again under an existing ID keeps the first creation time; only a new ID gets the
  // current one.
  for (const TextVersion& v : versions) {
    if (v.GetID() == id) version.CreateTime = v.CreateTime;
  }
  QUORL_ASSIGN_OR_RETURN(auto writer, p_.stores->OpenVersionWriter(vault));
  if (auto saved = writer->SaveVersion(ctx, version); !saved) {
    return base::Fail(base::Errorf("save version %s of %s: %w", id.str(), version.Path, saved.error()));
  }
  Report(ctx, vault, version.Path);
  return version;
}

base::Result<TextVersion> Versions::CreateEdit(const base::Context& ctx, const Vault& vault,
                                               const TextEdit& edit) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.stores->OpenVersionReader(vault));
  QUORL_ASSIGN_OR_RETURN(auto versions, reader->GetVersions(ctx, edit.Path));
  // An edit needs a stored version to start from, and its kind and hash are copied from that one
  // below.
  auto source = std::ranges::find_if(versions, [&](const TextVersion& v) { return v.GetID() == edit.Source; });
  if (source == versions.end()) {
    return base::Fail(base::Errorf("%w: version %s of %s", vaulterr::ErrNoSuchText(), edit.Source.str(), edit.Path));
  }
  const auto files = p_.files->Open(vault);
  const base::Time now = p_.clock ? p_.clock->Now() : base::Time::Now();
  // The key comes from the clock, so edits made at different nanoseconds get different keys and
  // files, and an earlier edit is not overwritten.
  const std::string key = "edit-" + Base36(static_cast<uint64_t>(now.UnixNanos()));
  const std::string file = key + ".jsonl";
  // The file has to be written before Save, which reads it back to compute the text hash.
  if (auto written = files->WriteTextFile(ctx, edit.PluginID, file, edit.Segments); !written) {
    return base::Fail(base::Errorf("write edit of %s: %w", edit.Path, written.error()));
  }
  TextVersion version;
  version.Path = edit.Path;
  version.PluginID = edit.PluginID;
  version.Key = key;
  version.Source = source->GetID();
  version.Kind = source->Kind;
  version.File = file;
  // Ties the edit to the exact text it started from: comparing this with the source's current
  // TextHash shows whether the source has changed since.
  version.InputHash = source->TextHash;
  return Save(ctx, vault, std::move(version));
}

base::Result<void> Versions::DeleteVersion(const base::Context& ctx, const Vault& vault, std::string_view path,
                                           const TextVersionID& id) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.stores->OpenVersionReader(vault));
  QUORL_ASSIGN_OR_RETURN(auto versions, reader->GetVersions(ctx, path));
  auto found = std::ranges::find_if(versions, [&](const TextVersion& v) { return v.GetID() == id; });
  if (found == versions.end()) {
    return base::Fail(base::Errorf("%w: %s has no version %s", ErrInvalidVersion(), path, id.str()));
  }
  QUORL_ASSIGN_OR_RETURN(auto writer, p_.stores->OpenVersionWriter(vault));
  // The record goes before the file. If its removal fails, the method returns with the file
  // untouched, so the remaining record still has its segments.
  if (auto removed = writer->RemoveVersion(ctx, path, id); !removed) {
    return base::Fail(base::Errorf("remove version %s of %s: %w", id.str(), path, removed.error()));
  }
  if (auto deleted = p_.files->Open(vault)->DeleteTextFile(ctx, found->PluginID, found->File); !deleted) {
    return base::Fail(base::Errorf("delete the file %s of %s: %w", found->File, found->PluginID, deleted.error()));
  }
  Report(ctx, vault, std::string(path));
  return base::Ok();
}

base::Result<void> Versions::DeletePluginVersions(const base::Context& ctx, const Vault& vault,
                                                  std::string_view plugin_id) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, p_.stores->OpenVersionWriter(vault));
  auto removed = writer->RemovePluginVersions(ctx, plugin_id);
  if (!removed) return base::Fail(base::Errorf("remove the versions of %s: %w", plugin_id, removed.error()));
  std::vector<std::string> paths;
  // Several versions may share one path, so the paths are gathered without duplicates and each is
  // reported once.
  for (const TextVersion& v : *removed) {
    if (std::ranges::find(paths, v.Path) == paths.end()) paths.push_back(v.Path);
  }
  for (const std::string& path : paths) Report(ctx, vault, path);
  return base::Ok();
}

// Works through the whole list even when single deletions fail, collecting the errors and
// returning them joined at the end.
base::Result<void> Versions::DeleteUnder(const base::Context& ctx, const Vault& vault, std::string_view prefix,
                                         const std::vector<std::string>& keep) {
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.stores->OpenVersionReader(vault));
  QUORL_ASSIGN_OR_RETURN(auto versions, reader->GetVersionsUnder(ctx, prefix));
  QUORL_ASSIGN_OR_RETURN(auto writer, p_.stores->OpenVersionWriter(vault));
  const auto files = p_.files->Open(vault);
  std::vector<base::Error> errors;
  std::vector<std::string> paths;
  for (const TextVersion& v : versions) {
    // With prefix "t/a" and a keep entry "t/a/b", the version of "t/a/c" is deleted, while those
    // of "t/a/b/d" and "t/ab" stay.
    if (!IsAtOrUnder(v.Path, prefix)) continue;
    if (std::ranges::any_of(keep, [&](const std::string& k) { return IsAtOrUnder(v.Path, k); })) continue;
    const TextVersionID id = v.GetID();
    if (auto removed = writer->RemoveVersion(ctx, v.Path, id); !removed) {
      errors.push_back(base::Errorf("remove version %s of %s: %w", id.str(), v.Path, removed.error()));
      // While the record remains, its file must remain too, so the file deletion is skipped.
      continue;
    }
    if (auto deleted = files->DeleteTextFile(ctx, v.PluginID, v.File); !deleted) {
      errors.push_back(base::Errorf("delete the file %s of %s: %w", v.File, v.PluginID, deleted.error()));
    }
    // Reached even when the file could not be deleted, since the record is gone by then and the
    // path has changed.
    if (std::ranges::find(paths, v.Path) == paths.end()) paths.push_back(v.Path);
  }
  for (const std::string& path : paths) Report(ctx, vault, path);
  if (base::Error err = base::Join(std::move(errors))) return base::Fail(err);
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::textversion
