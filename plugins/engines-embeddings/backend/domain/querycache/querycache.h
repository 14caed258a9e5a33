// The vectors of recent queries, least recently used first out. The recipe
// is part of the key, so vectors of different models never mix; the cache
// is never cleared.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorl::plugins::engines_embeddings::backend::domain::querycache {

inline constexpr size_t kCapacity = 256;

class Cache {
 public:
  explicit Cache(size_t capacity = kCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A hit counts as use.
  std::optional<std::vector<float>> Get(const std::string& recipe, const std::string& query);
  // An empty vector is not stored.
  void Put(const std::string& recipe, const std::string& query, std::vector<float> vector);
  size_t Size() const;

 private:
  struct Entry {
    std::string key;
    std::vector<float> vector;
  };
  static std::string Key(const std::string& recipe, const std::string& query);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // front: most recently used
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

}  // namespace quorl::plugins::engines_embeddings::backend::domain::querycache
