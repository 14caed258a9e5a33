// A vault, its note lookup and the plugin store in memory, for the link
// use case's tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link::testing {

namespace host = plugin::sdk::host;
namespace note = shared::note::domain;

// A vault of files in memory: reading, the shown vault and notes by type.
class MemoryVault final : public host::FileReader,
                          public host::VaultSelector,
                          public host::NoteLookup,
                          public host::FileWriter,
                          public host::StoreWriter {
 public:
  // Filled by the test directly. The interface methods are const and leave this map alone;
  // whatever they write goes to the mutable maps instead.
  std::map<std::string, std::string> files;
  // Independent of files: a path listed here without an entry there acts as a note that vanished
  // after the host listed it.
  std::vector<std::string> link_paths;  // what the host lists as type "link", in its order

  // Holds what the Write overload without a FileStat receives, by name, kept apart from vault
  // files so a test can inspect each.
  mutable std::map<std::string, std::string> store;
  mutable std::vector<std::string> scanned;

  // Fails with ErrAlreadyExists when either map has the path. A file made earlier keeps its first
  // content, because try_emplace never overwrites.
  base::Result<void> Create(const base::Context&, std::string_view path, std::string content) const override {
    if (!files_made.try_emplace(std::string(path), content).second || files.contains(std::string(path))) {
      return base::Fail(host::domain::ErrAlreadyExists());
    }
    return {};
  }
  // Hands out a default lock at once and keeps no record of it, so this vault makes nobody wait.
  base::Result<host::VaultLock> Lock(const base::Context&) const override {
    return host::VaultLock();
  }
  // Replaces or adds the entry in files_made whatever stat is passed, so no conflict with a
  // changed file is ever reported.
  base::Result<note::FileStat> Write(const base::Context&, std::string_view path, std::string content,
                                     const note::FileStat&) const override {
    files_made[std::string(path)] = std::move(content);
    return note::FileStat{};
  }
  // Append, Delete and Rename report success without touching either map; a test can't observe
  // their effect through Read.
  base::Result<void> Append(const base::Context&, std::string_view, std::string) const override { return {}; }
  base::Result<void> Delete(const base::Context&, std::string_view) const override { return {}; }
  base::Result<void> Rename(const base::Context&, std::string_view, std::string_view) const override { return {}; }
  // Told apart from the vault's Write by its parameters alone: no FileStat means the plugin store.
  base::Result<void> Write(const base::Context&, std::string_view name, std::string content) const override {
    store[std::string(name)] = std::move(content);
    return {};
  }
  // Files made through Create land here; Read sees both.
  mutable std::map<std::string, std::string> files_made;

  base::Result<host::FileContent> Read(const base::Context&, std::string_view path) const override {
    // The test's own files come first, so an entry in files hides one of the same path in
    // files_made. The returned stat is left at its defaults.
    if (auto it = files.find(std::string(path)); it != files.end()) return host::FileContent{it->second, {}};
    if (auto it = files_made.find(std::string(path)); it != files_made.end()) return host::FileContent{it->second, {}};
    return base::Fail(host::domain::ErrNotFound());
  }
  base::Result<host::FileRange> ReadRange(const base::Context&, std::string_view, int64_t, int64_t) const override {
    // Fails loudly, so code that starts to depend on this call shows up in a test instead of
    // working with made-up data.
    return base::Fail(base::NewError("unused"));
  }
  base::Result<note::FileStat> StatFile(const base::Context&, std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<note::Vault> GetVault(const base::Context&) const override {
    // The fixed ID "V1" is what tests expect to find in a link's Vault.
    return note::Vault{.ID = note::VaultID("V1"), .Name = "v", .Path = "/v"};
  }
  base::Result<std::vector<note::Vault>> GetVaults(const base::Context&) const override { return {}; }
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, std::string_view) const override {
    return {};
  }
  base::Result<std::map<std::string, note::NoteRef>> GetNotes(const base::Context&,
                                                              std::vector<std::string>) const override {
    return {};
  }
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context&, const note::NoteType& type) const override {
    // Any other type gets an empty list, not an error.
    if (!(type == "link")) return std::vector<std::string>{};
    return link_paths;
  }
  base::Result<std::map<std::string, note::NoteType>> GetTypes(const base::Context&,
                                                               std::vector<std::string>) const override {
    return {};
  }
};

// Bytes that count up from 1 across calls: identifiers that differ and
// repeat from run to run. Not for use by several threads at once.
class CountingEntropy final : public ports::Entropy {
 public:
  // Mutable because Fill is const in the interface; this is the state that several threads would
  // race on.
  mutable uint8_t next = 1;
  void Fill(std::span<uint8_t> buffer) const override {
    // Two fills of 16 bytes give 1 to 16, then 17 to 32. After 255 the counter wraps to 0, so
    // values repeat after 256 bytes.
    for (auto& b : buffer) b = next++;
  }
};

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link::testing
