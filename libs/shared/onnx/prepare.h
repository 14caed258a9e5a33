// Model preparation: which files of a hub repository a graph needs, fetched
// one by one through the host (each by address and digest), each checked
// against its digest, and laid out beside the graph in a cache folder by hard
// links when the graph has external-data companions, because the runtime
// resolves those relative to the graph's folder.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::shared::onnx {

inline constexpr std::string_view kDefaultHub = "https://huggingface.co";

// The host's model-file fetch. Safe for concurrent calls.
class ModelFiles {
 public:
  virtual ~ModelFiles() = default;
  // The local path of the file at address, which must have the SHA-256
  // digest (64 lower-case hex digits, or empty when none is known).
  virtual base::Result<std::string> Fetch(const base::Context& ctx, const std::string& address,
                                          const std::string& sha256) const = 0;
};

struct RepositoryModel {
  std::string hub;         // empty: kDefaultHub
  std::string repository;  // owner/name
  std::string revision;    // branch, tag or commit; empty: "main"
  std::string graph;       // e.g. "onnx/model.onnx"
  std::map<std::string, std::string> pins;  // repository path -> SHA-256
  std::vector<std::string> shipped;         // a built-in's file list, sorted; empty: ask the hub
  std::function<bool(std::string_view path)> member;  // admits unpinned files; null admits all
};

struct PreparedModel {
  std::string graph;      // the path to open
  std::string tokenizer;  // empty when the repository has none selected
};

// How files reach the cache folder: the system's hard link and copy. Tests
// override them to see the copy path and its failures.
class Placing {
 public:
  virtual ~Placing() = default;
  virtual base::Result<void> Link(const std::string& from, const std::string& to) const;
  // Copies all of in_fd to out_fd.
  virtual base::Result<void> Copy(int in_fd, int out_fd) const;
};

base::Result<PreparedModel> PrepareModel(const base::Context& ctx, const std::string& cache_root,
                                         const ModelFiles& fetch, const RepositoryModel& model,
                                         const Placing& place = Placing());

// A valid slash-separated relative UTF-8 path: no empty, "." or ".." element,
// no leading or trailing slash, no backslash, "?" or "#".
bool IsRepositoryPath(std::string_view path);

// Whether the model needs path, given every path of the repository.
bool IsMember(const RepositoryModel& model, std::string_view path, const std::vector<std::string>& all);

// The selected files (path -> digest) and the commit of a hub listing.
struct Selection {
  std::map<std::string, std::string> files;
  std::string revision;
};
base::Result<Selection> ReadListing(const RepositoryModel& model, std::string_view listing);

// Checks path's SHA-256 against digest once per process per (device, inode,
// size, mtime): "model file %s does not match its digest".
base::Result<void> VerifyModelFile(const std::string& path, const std::string& digest);

// An exclusive lock of the first byte of path (made 0600 when missing),
// polled with back-off from 10 to 200 ms until it is ours or ctx ends. Other
// processes and other handles of this process wait alike. The release
// unlocks and closes.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { (void)Release(); }  // a failed unlock still closes, which unlocks
  base::Result<void> Release();

 private:
  friend base::Result<FileLock> LockFile(const base::Context& ctx, const std::string& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
base::Result<FileLock> LockFile(const base::Context& ctx, const std::string& path);

}  // namespace quorl::shared::onnx
