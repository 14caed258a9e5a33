// The tag cache of each vault: in memory, in the store files "tags.json" and
// "tags.cursor.json", and followed through the host's change feed, so that
// after the first full read only notes whose frontmatter changed cost a
// host call. Operations on one vault run one at a time under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "tools-taxonomy/backend/domain/tags/tags.h"

namespace quorl::plugins::tools_taxonomy::backend::usecase::tagcache {

namespace sdk = ::quorl::plugin::sdk;

inline constexpr std::string_view kCacheFile = "tags.json";
inline constexpr std::string_view kCursorFile = "tags.cursor.json";
// The host's limit of paths in one frontmatter read.
inline constexpr size_t kBatch = 1000;

// The host ports of one vault, each bound to it.
struct Vault {
  sdk::host::Client Notes;       // frontmatter reads and writes, the change feed
  sdk::host::StoreClient Store;  // the plugin's store of the vault
};

using Open = std::function<Vault(const std::string& vault)>;

struct Note {
  std::string Path;
  std::vector<std::string> Tags;
};

struct Paths {
  std::vector<std::string> Paths;  // ascending byte order
  bool MayBeStale = false;
};

// The cache file's content and back; a file that does not decode, or is of
// another version, reads as none.
std::string EncodeFile(const std::map<int64_t, Note>& notes);
std::optional<std::map<int64_t, Note>> DecodeFile(std::string_view bytes);

class Caches {
 public:
  explicit Caches(Open open) : open_(std::move(open)) {}

  base::Result<domain::tags::TagMap> GetMap(const base::Context& ctx, const std::string& vault);
  base::Result<std::vector<domain::tags::Node>> GetTree(const base::Context& ctx, const std::string& vault,
                                                        std::string_view under);
  base::Result<void> UpdateVault(const base::Context& ctx, const std::string& vault);
  base::Result<Paths> ListTaggedPaths(const base::Context& ctx, const std::string& vault, std::string_view tag);
  base::Result<Paths> ListExactlyTaggedPaths(const base::Context& ctx, const std::string& vault,
                                             std::string_view tag);

 private:
  struct VaultTags {
    std::mutex mu;
    bool isLoaded = false;
    std::map<int64_t, Note> notes;
  };

  VaultTags& GetVault(const std::string& vault);
  base::Result<void> Update(const base::Context& ctx, const std::string& id, VaultTags& tags);
  base::Result<Paths> ListPaths(const base::Context& ctx, const std::string& vault,
                                const std::function<bool(const std::string& tag)>& match);

  Open open_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<VaultTags>> vaults_;
};

// The tags of the given notes (none: every note), read page by page; only
// notes with at least one tag are answered.
base::Result<std::map<int64_t, Note>> ReadTags(const base::Context& ctx, const sdk::host::Client& notes,
                                                std::vector<std::string> paths);

}  // namespace quorl::plugins::tools_taxonomy::backend::usecase::tagcache
