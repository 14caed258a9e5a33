// The sources whose cutting or embedding the user cancelled. The stages leave
// them alone until the source changes or its path is reported changed. One
// per indexing worker; paths are vault-relative, so a skip made in one vault
// applies to the same path in the next the window shows.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorl::core::kernel::domain::vaultreading {

class Skips {
 public:
  // Puts path on the vector skip list with no file hash yet; an empty path
  // changes nothing.
  void AddVectors(std::string_view path);
  // Puts path on the text skip list; an empty path changes nothing.
  void AddTexts(std::string_view path);

  // Whether the chunks of path get no vectors. The first test after
  // AddVectors records hash; a later test with another hash means the source
  // changed since it was cancelled, so the path leaves the list.
  bool IsVectorSkipped(std::string_view path, std::string_view hash);
  bool IsTextSkipped(std::string_view path) const;

  // Takes every path off both lists and forgets the skipped-chunk count, also
  // for an empty list.
  void Clear(std::span<const std::string> paths);

  // Raised at every change of the vector skip list.
  uint64_t GetGeneration() const;
  // How many chunks the last finished vector step skipped.
  int64_t GetSkippedChunks() const;
  // Stores count only when generation is still current: a count made while
  // the list changed no longer holds.
  void SetSkippedChunks(int64_t count, uint64_t generation);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  void ForgetChunks();  // under mu_

  mutable std::mutex mu_;
  // Path to the file hash the source had when the skip was first consulted.
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> vectors_;
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
  int64_t chunks_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace quorl::core::kernel::domain::vaultreading
