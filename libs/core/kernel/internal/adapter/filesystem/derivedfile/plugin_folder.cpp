/*
 * Turns a plugin id and a plain file name into a key of a DerivedStore, and builds the reading and
 * writing of segment files on top of that. PluginStores checks the id and opens a store whose
 * single area is the plugin's folder; PluginFolder checks each file name in Key before the store
 * sees it. TextFiles opens the folder anew for each call, encodes or decodes the segments and
 * names a text by the hash of its bytes. DecodedTexts is the state that reads share, guarded by
 * its own mutex.
 */
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"

#include "base/format.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"
#include "shared/note/textfile/textfile.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {
namespace {

namespace vault = domain::vault;

// The id becomes one folder directly below the service folder, so it must be a single visible path
// part with a dot in it: "r.pdf" passes, while "noDot", ".lead.ing" and "a.b/c" are refused before
// the disk is touched.
base::Result<std::shared_ptr<DerivedStore>> OpenFolder(const Vault& vault, const Options& opts,
                                                       std::string_view plugin) {
  if (plugin.find('.') == std::string_view::npos || plugin.starts_with('.') ||
      plugin.find_first_of("/\\") != std::string_view::npos) {
    return base::Fail(base::Errorf("%q is not the identity of a plugin: %w", plugin, vault::ErrOutside()));
  }
  return OpenDerived(vault.Path, opts, {std::string(plugin)});
}

}  // namespace

// The methods that take a file name go through here, so a name cannot reach a deeper folder or a
// hidden file. In the folder "r.pdf", "v1.jsonl" becomes the key "r.pdf/v1.jsonl".
base::Result<std::string> PluginFolder::Key(std::string_view file) const {
  if (!shared::vaultpath::IsStoreFileName(file)) {
    return base::Fail(base::Errorf("%q is not a file of the folder: %w", file, vault::ErrOutside()));
  }
  return folder_ + "/" + std::string(file);
}

base::Result<std::vector<StoreFile>> PluginFolder::List(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto listed, store_->List(ctx, folder_));
  std::vector<StoreFile> out;
  out.reserve(listed.size());
  const std::string prefix = folder_ + "/";
  for (Listed& item : listed) {
    // The store lists names with their area in front, and callers must get back the plain name
    // that Key accepts: "r.pdf/v1.jsonl" becomes "v1.jsonl".
    std::string name = item.Name.starts_with(prefix) ? item.Name.substr(prefix.size()) : item.Name;
    // A name the plugin cannot give (an atomic write's temporary while it is
    // being written, or a leftover of one) is not a file of its store.
    if (name.starts_with('.')) continue;
    out.push_back(StoreFile{std::move(name), item.Size});
  }
  return out;
}

base::Result<std::string> PluginFolder::Read(const base::Context& ctx, std::string_view file) const {
  QUORL_ASSIGN_OR_RETURN(std::string key, Key(file));
  return store_->Read(ctx, key);
}

base::Result<Opened> PluginFolder::Open(const base::Context& ctx, std::string_view file) const {
  QUORL_ASSIGN_OR_RETURN(std::string key, Key(file));
  return store_->Open(ctx, key);
}

base::Result<void> PluginFolder::Write(const base::Context& ctx, std::string_view file, std::string_view bytes) const {
  QUORL_ASSIGN_OR_RETURN(std::string key, Key(file));
  return store_->Write(ctx, key, bytes);
}

base::Result<void> PluginFolder::Append(const base::Context& ctx, std::string_view file,
                                        std::string_view bytes) const {
  QUORL_ASSIGN_OR_RETURN(std::string key, Key(file));
  return store_->Append(ctx, key, bytes);
}

// A file that is not there counts as deleted, because the store's Remove passes over missing
// names.
base::Result<void> PluginFolder::Delete(const base::Context& ctx, std::string_view file) const {
  QUORL_ASSIGN_OR_RETURN(std::string key, Key(file));
  return store_->Remove(ctx, key);
}

// Both names are checked before anything moves, so a bad target leaves the source where it was.
base::Result<void> PluginFolder::Rename(const base::Context& ctx, std::string_view from, std::string_view to) const {
  QUORL_ASSIGN_OR_RETURN(std::string source, Key(from));
  QUORL_ASSIGN_OR_RETURN(std::string target, Key(to));
  return store_->Rename(ctx, source, target);
}

base::Result<std::shared_ptr<const PluginFolder>> PluginStores::Open(const Vault& vault,
                                                                     std::string_view plugin) const {
  QUORL_ASSIGN_OR_RETURN(auto folder, OpenWriter(vault, plugin));
  return std::shared_ptr<const PluginFolder>(std::move(folder));
}

base::Result<std::shared_ptr<const port::plugindata::PluginStoreReader>> PluginStores::OpenReader(
    const Vault& vault, std::string_view plugin) const {
  QUORL_ASSIGN_OR_RETURN(auto folder, Open(vault, plugin));
  return std::shared_ptr<const port::plugindata::PluginStoreReader>(std::move(folder));
}

base::Result<std::shared_ptr<PluginFolder>> PluginStores::OpenWriter(const Vault& vault,
                                                                     std::string_view plugin) const {
  QUORL_ASSIGN_OR_RETURN(auto store, OpenFolder(vault, opts_, plugin));
  // The folder name is the same string OpenFolder gave the store as its area; with another one the
  // store would refuse each key as outside.
  return std::make_shared<PluginFolder>(std::move(store), std::string(plugin));
}

base::Result<void> PluginStores::DeleteFolder(const base::Context& ctx, const Vault& vault,
                                              std::string_view plugin) const {
  QUORL_ASSIGN_OR_RETURN(auto store, OpenFolder(vault, opts_, plugin));
  // The plugin id is the area itself, so the whole folder goes. A plugin that never wrote has no
  // folder, and that is a success too.
  return store->RemoveAll(ctx, plugin);
}

// The fixed 48 a segment stands beside the text bytes, so many tiny segments still weigh
// something: two segments of 3 bytes each count as 6 + 96 = 102.
int64_t DecodedTexts::Estimate(const std::vector<TextSegment>& segments) {
  int64_t size = 0;
  for (const TextSegment& s : segments) {
    size += static_cast<int64_t>(s.Text.size() + s.Heading.size() + s.Selector.view().size()) + 48;
  }
  return size;
}

std::shared_ptr<const std::vector<TextSegment>> DecodedTexts::Get(const std::string& hash) {
  std::lock_guard guard(mu_);
  auto it = entries_.find(hash);
  if (it == entries_.end()) return nullptr;
  // Splicing moves the list node without copying it, so the iterator held in entries_ stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->segments;
}

void DecodedTexts::Add(const std::string& hash, std::shared_ptr<const std::vector<TextSegment>> segments) {
  const int64_t estimate = Estimate(*segments);
  // Turned away before the lock and before any eviction; otherwise one oversized text would push
  // out all the others and then itself.
  if (estimate > budget_) return;
  std::lock_guard guard(mu_);
  // Equal hashes mean equal bytes, so the held entry serves as well. It keeps its place in the
  // order, as only Get moves an entry to the front.
  if (entries_.contains(hash)) return;
  order_.push_front(Entry{hash, std::move(segments), estimate});
  entries_[hash] = order_.begin();
  size_ += estimate;
  // The new entry is at the front and fits the budget alone, so eviction from the back ends before
  // reaching it. The map entry is erased while the list node still exists, since its key is read
  // from that node.
  while (size_ > budget_ && !order_.empty()) {
    size_ -= order_.back().size;
    entries_.erase(order_.back().hash);
    order_.pop_back();
  }
}

int64_t DecodedTexts::size() const {
  std::lock_guard guard(mu_);
  return size_;
}

base::Result<TextFile> TextFiles::ReadTextFile(const base::Context& ctx, std::string_view plugin,
                                               std::string_view file) const {
  QUORL_ASSIGN_OR_RETURN(auto folder, stores_.Open(vault_, plugin));
  auto bytes = folder->Read(ctx, file);
  if (!bytes) {
    // Only a missing file becomes ErrNoSuchText; other failures keep their own error, so a caller
    // does not take an unreadable text for an absent one.
    if (base::Is(bytes.error(), platform::ErrNotExist())) {
      return base::Fail(base::Errorf("%w: %s/%s", vault::ErrNoSuchText(), plugin, file));
    }
    return base::Fail(bytes.error());
  }
  // Texts go to pages and plugins as they are: a file must be UTF-8 throughout.
  if (!base::IsValidUTF8(*bytes)) return base::Fail(base::Errorf("%s/%s: the file is not UTF-8", plugin, file));
  TextFile out;
  // The hash is taken from the bytes just read, so a file changed on disk misses the cache by
  // itself and no write has to invalidate anything. The file is read each time; a hit saves the
  // decoding only.
  out.TextHash = base::Sha256Hex(*bytes);
  if (decoded_) {
    if (auto cached = decoded_->Get(out.TextHash)) {
      out.Segments = std::move(cached);
      return out;
    }
  }
  auto segments = shared::note::textfile::Decode(*bytes);
  if (!segments) return base::Fail(base::Errorf("%s/%s: %w", plugin, file, segments.error()));
  out.Segments = std::make_shared<const std::vector<TextSegment>>(std::move(*segments));
  // Two readers that miss together both decode. Add keeps the first result, and the other reader
  // goes on with its own equal copy.
  if (decoded_) decoded_->Add(out.TextHash, out.Segments);
  return out;
}

base::Result<std::string> TextFiles::WriteTextFile(const base::Context& ctx, std::string_view plugin,
                                                   std::string_view file,
                                                   const std::vector<TextSegment>& segments) const {
  // Encoding comes before the folder is opened, so segments that cannot be encoded leave an
  // existing file as it was.
  QUORL_ASSIGN_OR_RETURN(std::string bytes, shared::note::textfile::Encode(segments));
  QUORL_ASSIGN_OR_RETURN(auto folder, stores_.OpenWriter(vault_, plugin));
  QUORL_RETURN_IF_ERROR(folder->Write(ctx, file, bytes));
  return base::Sha256Hex(bytes);
}

base::Result<void> TextFiles::DeleteTextFile(const base::Context& ctx, std::string_view plugin,
                                             std::string_view file) const {
  QUORL_ASSIGN_OR_RETURN(auto folder, stores_.OpenWriter(vault_, plugin));
  return folder->Delete(ctx, file);
}

namespace {

// Fits the segment files of one vault to the port's interface; the read result is moved into the
// port's own type, the other calls pass straight through.
class PortTextFiles final : public port::textversion::TextFiles {
 public:
  // The namespace is spelled out because inside this class the bare name TextFiles means the base
  // class.
  explicit PortTextFiles(derivedfile::TextFiles files) : files_(std::move(files)) {}
  base::Result<port::textversion::SegmentFile> ReadTextFile(const base::Context& ctx, std::string_view plugin,
                                                            std::string_view file) const override {
    QUORL_ASSIGN_OR_RETURN(TextFile read, files_.ReadTextFile(ctx, plugin, file));
    return port::textversion::SegmentFile{std::move(read.Segments), std::move(read.TextHash)};
  }
  base::Result<std::string> WriteTextFile(const base::Context& ctx, std::string_view plugin, std::string_view file,
                                          const std::vector<TextSegment>& segments) const override {
    return files_.WriteTextFile(ctx, plugin, file, segments);
  }
  base::Result<void> DeleteTextFile(const base::Context& ctx, std::string_view plugin,
                                    std::string_view file) const override {
    return files_.DeleteTextFile(ctx, plugin, file);
  }

 private:
  derivedfile::TextFiles files_;
};

}  // namespace

std::shared_ptr<const port::textversion::TextFiles> TextFileStores::Open(const Vault& vault) const {
  // Nothing is opened on disk here, so a vault that is gone shows up at the first read, write or
  // delete.
  return std::make_shared<PortTextFiles>(stores_.Open(vault));
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
