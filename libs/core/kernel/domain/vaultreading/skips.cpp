/*
 * Keeps two lists of cancelled sources behind one mutex, together with a count of skipped chunks.
 * A change to the vector list zeroes the count and raises the generation, so a count begun under
 * an older generation is dropped when it is stored.
 */
#include "core/kernel/domain/vaultreading/skips.h"

namespace quorl::core::kernel::domain::vaultreading {

// Takes no lock itself, since the callers hold mu_ and std::mutex is not recursive.
void Skips::ForgetChunks() {
  chunks_ = 0;
  ++generation_;
}

void Skips::AddVectors(std::string_view path) {
  if (path.empty()) return;
  std::lock_guard lock(mu_);
  // Overwrites an existing entry, so that cancelling again discards the hash recorded earlier.
  vectors_.insert_or_assign(std::string(path), std::nullopt);
  ForgetChunks();
}

void Skips::AddTexts(std::string_view path) {
  if (path.empty()) return;
  std::lock_guard lock(mu_);
  texts_.emplace(path);
}

bool Skips::IsVectorSkipped(std::string_view path, std::string_view hash) {
  std::lock_guard lock(mu_);
  const auto it = vectors_.find(path);
  if (it == vectors_.end()) return false;
  if (!it->second) {
    it->second = std::string(hash);
    return true;
  }
  if (*it->second == hash) return true;
  vectors_.erase(it);
  ForgetChunks();
  return false;
}

bool Skips::IsTextSkipped(std::string_view path) const {
  std::lock_guard lock(mu_);
  return texts_.find(path) != texts_.end();
}

void Skips::Clear(std::span<const std::string> paths) {
  std::lock_guard lock(mu_);
  for (const std::string& p : paths) {
    vectors_.erase(p);
    texts_.erase(p);
  }
  // Runs even when no path was listed, so a count in progress is dropped too.
  ForgetChunks();
}

uint64_t Skips::GetGeneration() const {
  std::lock_guard lock(mu_);
  return generation_;
}

int64_t Skips::GetSkippedChunks() const {
  std::lock_guard lock(mu_);
  return chunks_;
}

void Skips::SetSkippedChunks(int64_t count, uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation == generation_) chunks_ = count;
}

}  // namespace quorl::core::kernel::domain::vaultreading
