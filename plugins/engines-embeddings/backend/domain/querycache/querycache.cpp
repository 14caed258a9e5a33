/*
 * Keeps vectors in a list ordered by use, with a map from key to list node for lookup. Both change
 * under one mutex and hold the same keys.
 */
#include "engines-embeddings/backend/domain/querycache/querycache.h"

namespace quorl::plugins::engines_embeddings::backend::domain::querycache {

// The recipe's length in front keeps ("a|b", "c") apart from ("a", "b|c").
std::string Cache::Key(const std::string& recipe, const std::string& query) {
  return std::to_string(recipe.size()) + ":" + recipe + query;
}

std::optional<std::vector<float>> Cache::Get(const std::string& recipe, const std::string& query) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key(recipe, query));
  if (it == entries_.end()) return std::nullopt;
  // Splicing moves the node without copying it and keeps its iterator valid, so the map needs no
  // update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->vector;
}

void Cache::Put(const std::string& recipe, const std::string& query, std::vector<float> vector) {
  if (vector.empty()) return;
  std::string key = Key(recipe, query);
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second->vector = std::move(vector);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (entries_.size() >= capacity_) {
    // The map entry goes first because its key is read from the node that pop_back destroys.
    // Capacity is at least 1, so a full cache has a last node.
    entries_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front({.key = key, .vector = std::move(vector)});
  entries_.emplace(std::move(key), order_.begin());
}

size_t Cache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace quorl::plugins::engines_embeddings::backend::domain::querycache
