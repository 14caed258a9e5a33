// The decoded frontmatter of a note, key by key: texts, numbers, booleans,
// lists, maps and null as the YAML reader gives them.
//
// Keys are unique and kept in byte order, as in a std::map, and the
// interface is a map's; the entries lie in one sorted list, since a tree
// node per key costs several times the key's own bytes in a note of many
// keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/note/yaml/value.h"

namespace quorl::shared::note::domain {

class Frontmatter {
 public:
  using key_type = std::string;
  using mapped_type = yaml::Value;
  using value_type = std::pair<std::string, yaml::Value>;
  using Entries = std::vector<value_type>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;
  using size_type = size_t;

  Frontmatter() = default;
  // Of a repeated key the first is kept, as a map keeps it.
  Frontmatter(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert(e);
  }
  // Implicit, so that a map of values passes where a frontmatter is read.
  Frontmatter(const std::map<std::string, yaml::Value>& values)  // NOLINT(google-explicit-constructor)
      : entries_(values.begin(), values.end()) {}

  // The members of a decoded mapping, whose keys are unique, sorted where
  // they lie.
  static Frontmatter FromUniqueKeys(yaml::Value::Members members) {
    Frontmatter out;
    out.entries_ = std::move(members);
    std::sort(out.entries_.begin(), out.entries_.end(),
              [](const value_type& a, const value_type& b) { return a.first < b.first; });
    return out;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  iterator find(std::string_view key) {
    auto it = LowerBound(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  const_iterator find(std::string_view key) const {
    auto it = LowerBound(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  // Throws std::out_of_range for a missing key, as a map does.
  const yaml::Value& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("frontmatter: no key " + std::string(key));
    return it->second;
  }
  yaml::Value& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("frontmatter: no key " + std::string(key));
    return it->second;
  }
  // The value of key, made null when absent.
  yaml::Value& operator[](std::string_view key) { return try_emplace(std::string(key)).first->second; }

  std::pair<iterator, bool> insert(value_type entry) {
    auto it = LowerBound(entry.first);
    if (it != entries_.end() && it->first == entry.first) return {it, false};
    return {entries_.insert(it, std::move(entry)), true};
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(value_type(std::forward<Args>(args)...));
  }
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(std::string key, Args&&... args) {
    auto it = LowerBound(key);
    if (it != entries_.end() && it->first == key) return {it, false};
    return {entries_.insert(it, value_type(std::move(key), yaml::Value(std::forward<Args>(args)...))), true};
  }
  std::pair<iterator, bool> insert_or_assign(std::string key, yaml::Value value) {
    auto [it, added] = try_emplace(std::move(key));
    it->second = std::move(value);
    return {it, added};
  }
  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }
  iterator erase(const_iterator at) { return entries_.erase(at); }

  friend bool operator==(const Frontmatter&, const Frontmatter&) = default;

 private:
  iterator LowerBound(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  const_iterator LowerBound(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }

  Entries entries_;
};

}  // namespace quorl::shared::note::domain
