// Each plugin's private, flat folder inside every vault's service folder,
// named by its plugin id, and the segment files of derived texts kept there.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"
#include "core/kernel/port/plugindata/plugindata.h"
#include "core/kernel/port/textversion/textversion.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {

using shared::note::domain::TextSegment;
using shared::note::domain::Vault;

// One file of a plugin folder: its plain name and size.
using StoreFile = port::plugindata::StoreFile;

// One plugin's folder in one vault. Files are named by plain names: no
// folders, nothing hidden (so temporary files of atomic writes stay out of reach).
// It is also the reader of the settings page's counts.
class PluginFolder final : public port::plugindata::PluginStoreReader {
 public:
  PluginFolder(std::shared_ptr<DerivedStore> store, std::string folder)
      : store_(std::move(store)), folder_(std::move(folder)) {}

  base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const override;
  base::Result<std::string> Read(const base::Context& ctx, std::string_view file) const;
  base::Result<Opened> Open(const base::Context& ctx, std::string_view file) const;
  base::Result<void> Write(const base::Context& ctx, std::string_view file, std::string_view bytes) const;
  base::Result<void> Append(const base::Context& ctx, std::string_view file, std::string_view bytes) const;
  base::Result<void> Delete(const base::Context& ctx, std::string_view file) const;
  base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const;

  const std::shared_ptr<DerivedStore>& store() const { return store_; }

 private:
  base::Result<std::string> Key(std::string_view file) const;

  std::shared_ptr<DerivedStore> store_;
  std::string folder_;
};

// Opens plugin folders of vaults with the vault options: the same folders
// as the settings page counts and deletes them.
class PluginStores final : public port::plugindata::PluginStores {
 public:
  explicit PluginStores(Options opts = {}) : opts_(std::move(opts)) {}

  // For reading (List, Open, Read) and for writing; each call opens the folder anew.
  base::Result<std::shared_ptr<const PluginFolder>> Open(const Vault& vault, std::string_view plugin) const;
  base::Result<std::shared_ptr<PluginFolder>> OpenWriter(const Vault& vault, std::string_view plugin) const;
  // Open's folder as the settings page lists it.
  base::Result<std::shared_ptr<const port::plugindata::PluginStoreReader>> OpenReader(
      const Vault& vault, std::string_view plugin) const override;
  // Removes the plugin's folder in the vault with everything in it.
  base::Result<void> DeleteFolder(const base::Context& ctx, const Vault& vault,
                                  std::string_view plugin) const override;

 private:
  Options opts_;
};

// Recently decoded segment files, keyed by the SHA-256 of their bytes, kept
// within a budget by an estimate of their size, least recently used first out.
class DecodedTexts {
 public:
  static constexpr int64_t kDefaultBudget = 64 * 1024 * 1024;

  explicit DecodedTexts(int64_t budget = kDefaultBudget) : budget_(budget) {}

  // The segments under hash, now the most recently used; null when absent.
  std::shared_ptr<const std::vector<TextSegment>> Get(const std::string& hash);
  // Keeps the segments unless they alone exceed the budget or the hash is held.
  void Add(const std::string& hash, std::shared_ptr<const std::vector<TextSegment>> segments);

  int64_t size() const;
  // The estimate of one entry: the texts', headings' and selectors' bytes plus 48 a segment.
  static int64_t Estimate(const std::vector<TextSegment>& segments);

 private:
  struct Entry {
    std::string hash;
    std::shared_ptr<const std::vector<TextSegment>> segments;
    int64_t size;
  };
  const int64_t budget_;
  mutable std::mutex mu_;
  int64_t size_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

// A read segment file: its segments and the lower-case hex SHA-256 of its bytes.
struct TextFile {
  std::shared_ptr<const std::vector<TextSegment>> Segments;
  std::string TextHash;
};

// The segment files of one vault.
class TextFiles {
 public:
  TextFiles(Vault vault, Options opts, std::shared_ptr<DecodedTexts> decoded)
      : vault_(std::move(vault)), stores_(std::move(opts)), decoded_(std::move(decoded)) {}

  base::Result<TextFile> ReadTextFile(const base::Context& ctx, std::string_view plugin, std::string_view file) const;
  // Gives the hash a later read of the file reports.
  base::Result<std::string> WriteTextFile(const base::Context& ctx, std::string_view plugin, std::string_view file,
                                          const std::vector<TextSegment>& segments) const;
  base::Result<void> DeleteTextFile(const base::Context& ctx, std::string_view plugin, std::string_view file) const;

 private:
  Vault vault_;
  PluginStores stores_;
  std::shared_ptr<DecodedTexts> decoded_;
};

// Opens the segment files of vaults; decoded may be null (every read decodes).
class TextStores {
 public:
  TextStores(Options opts, std::shared_ptr<DecodedTexts> decoded)
      : opts_(std::move(opts)), decoded_(std::move(decoded)) {}
  TextFiles Open(const Vault& vault) const { return TextFiles(vault, opts_, decoded_); }

 private:
  Options opts_;
  std::shared_ptr<DecodedTexts> decoded_;
};

// The segment files of vaults as the text-version use cases reach them.
class TextFileStores final : public port::textversion::TextFileStores {
 public:
  TextFileStores(Options opts, std::shared_ptr<DecodedTexts> decoded) : stores_(std::move(opts), std::move(decoded)) {}
  std::shared_ptr<const port::textversion::TextFiles> Open(const Vault& vault) const override;

 private:
  TextStores stores_;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
