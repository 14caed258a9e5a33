// Derived-data stores: what the host and the plugins make from a vault and
// keep beside it, in areas under the vault's service folder ("core" for the
// host, a plugin id for each plugin).
//
// Every operation names a file by a "/"-separated name whose first element is
// an area of the store, and the store checks, each time, that the name stays
// inside its area also through links, and that the folder still holds the
// vault the store was opened on. File access goes through a handle rooted at
// the service folder. Claims are exclusive holds on names across processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/locked_shared.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "core/kernel/port/vault/vectors.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {

using vaultconfig::Options;

// One file of a listing: its full store name (area first) and size.
struct Listed {
  std::string Name;
  int64_t Size = 0;

  friend bool operator==(const Listed&, const Listed&) = default;
};

// An open file and its size; the caller closes the stream.
struct Opened {
  std::unique_ptr<base::ReadSeekCloser> Stream;
  int64_t Size = 0;
};

// "short write": an append that the system took only in part, without saying why.
const base::Error& ErrShortWrite();

class IndexClaim;

// The system call that appends, as write(2) answers; a test lends one that
// writes short.
class FileAppend {
 public:
  virtual ~FileAppend() = default;
  virtual ssize_t Append(int fd, const char* data, size_t size) const = 0;
};

class DerivedStore : public std::enable_shared_from_this<DerivedStore> {
 public:
  // The store's first area.
  const std::string& Area() const { return areas_.front(); }

  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const;
  base::Result<Opened> Open(const base::Context& ctx, std::string_view name) const;
  // Replaces the file atomically.
  base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string_view bytes) const;
  base::Result<int64_t> WriteStream(const base::Context& ctx, std::string_view name, base::Reader& content) const;
  // Appends; an append that fails part way is rolled back.
  base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string_view bytes) const;
  // The files directly in a folder, sorted by name; a missing folder lists empty.
  base::Result<std::vector<Listed>> List(const base::Context& ctx, std::string_view name) const;
  // Removes the file and its claim file; absent ones are no error.
  base::Result<void> Remove(const base::Context& ctx, std::string_view name) const;
  // Removes the file or folder with everything below it; absent is no error.
  base::Result<void> RemoveAll(const base::Context& ctx, std::string_view name) const;
  base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const;
  // Holds the name (a lock on the name's ".claim" file) until released or the
  // process ends; a second claim, from this process or another, fails at once.
  base::Result<port::vault::HeldClaim> ClaimName(const base::Context& ctx, std::string_view name) const;
  IndexClaim NewIndexClaim(std::string name) const;

  // append is lent: it outlives the store's appends.
  void SetWriteForTest(const FileAppend& append) { append_ = &append; }

  // Internal: made by OpenDerived.
  struct FileInfo {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_ns;
  };
  struct Places {
    std::string root;
    std::map<std::string, std::string, std::less<>> areas;
  };
  DerivedStore(std::string vault, std::string service, std::string id, std::vector<std::string> areas,
               std::optional<FileInfo> last);

 private:
  friend base::Result<std::shared_ptr<DerivedStore>> OpenDerived(const std::string&, const Options&,
                                                                 const std::vector<std::string>&);
  struct Path {
    std::string cleaned;  // also the name below the service folder
    std::string joined;   // absolute, links not resolved
  };
  base::Result<Path> GetPath(std::string_view name) const;
  base::Result<void> CheckVaultIdentity() const;
  base::Result<bool> IsEnclosedBy(const std::string& resolved, const std::string& area) const;
  base::Result<std::shared_ptr<const Places>> Locate() const;
  base::Result<platform::RootedFolder> OpenRoot() const;
  base::Result<platform::RootedFolder> CreateRoot() const;

  std::string vault_;
  vaultconfig::VaultRoot vault_root_;
  std::string service_;
  std::string id_;
  std::string root_;
  std::vector<std::string> areas_;
  mutable base::LockedShared<const std::optional<FileInfo>> last_;
  mutable base::LockedShared<const Places> where_;
  const FileAppend* append_;
};

// Opens a store on the vault folder for one or more areas (empty names are
// skipped; the first is the store's own).
base::Result<std::shared_ptr<DerivedStore>> OpenDerived(const std::string& vault, const Options& opts,
                                                        const std::vector<std::string>& areas);

// A claim name bound to a store: the embedding pipeline's index claim.
class IndexClaim final : public port::vault::IndexClaim {
 public:
  IndexClaim(std::shared_ptr<const DerivedStore> store, std::string name)
      : store_(std::move(store)), name_(std::move(name)) {}
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context& ctx) const override {
    return store_->ClaimName(ctx, name_);
  }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<const DerivedStore> store_;
  std::string name_;
};

// The claim that only one running program embeds a vault at a time.
inline constexpr std::string_view kIndexingClaim = "core/indexing";

}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
