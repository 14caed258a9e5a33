// The links of a note, held compactly.
//
// A Link is seven texts (about 224 bytes before its characters), so a note
// of many short wikilinks held as a vector of them took many times its own
// size. A LinkList keeps the texts of all its links in one buffer and twelve
// bytes a link beside it; the common words (the "name" scheme, role "ref",
// no marker) take no bytes at all. Reading a link gives a Link value; the
// list reads like a vector of them and compares equal to one with the same
// links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "shared/note/domain/link.h"

namespace quorl::shared::note::domain {

// A link's texts as views into whatever holds them.
struct LinkView {
  std::string_view Scheme;
  std::string_view Value;
  std::string_view Role;
  std::string_view Type;
  std::string_view Why;
  std::string_view Label;
  std::string_view Marker;

  Link ToLink() const;
};

class LinkList {
 public:
  using value_type = Link;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const Link;
  using const_reference = const Link;

  // Reads links by place; what it gives is a value, not a reference into
  // the list.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Link;
    using difference_type = std::ptrdiff_t;
    using reference = const Link;
    using pointer = void;

    const_iterator() = default;
    const_iterator(const LinkList* list, size_t at) : list_(list), at_(at) {}

    const Link operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    const LinkList* list_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;

  LinkList() = default;
  LinkList(std::initializer_list<Link> links);
  // Implicit, so that a vector of links assigns and compares as a list.
  LinkList(const std::vector<Link>& links);  // NOLINT(google-explicit-constructor)

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  void reserve(size_t links) { entries_.reserve(links); }
  size_t capacity() const { return entries_.capacity(); }
  // Gives back room reserved beyond the links held.
  void shrink_to_fit();

  // The link at i, made from the list's texts. A value: to change a link,
  // Set it.
  const Link operator[](size_t i) const { return View(i).ToLink(); }
  const Link front() const { return (*this)[0]; }
  const Link back() const { return (*this)[size() - 1]; }
  // The link at i as views into the list, valid until the list changes.
  LinkView View(size_t i) const;
  // The target of the link at i, as views.
  std::string_view SchemeAt(size_t i) const;
  std::string_view ValueAt(size_t i) const;

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void push_back(const Link& link) { Append(LinkView{link.Target.Scheme, link.Target.Value, link.Role.view(), link.Type,
                                                      link.Why, link.Label, link.Marker.view()}); }
  void Append(const LinkView& link);
  // Links before pos, then [first, last), then the rest.
  template <typename It>
  void insert(const_iterator pos, It first, It last) {
    std::vector<Link> tail;
    for (size_t i = static_cast<size_t>(pos - begin()); i < size(); ++i) tail.push_back((*this)[i]);
    Truncate(static_cast<size_t>(pos - begin()));
    for (; first != last; ++first) push_back(*first);
    for (const Link& link : tail) push_back(link);
  }
  // Replaces the link at i.
  void Set(size_t i, const Link& link);

  std::vector<Link> ToVector() const { return std::vector<Link>(begin(), end()); }

  friend bool operator==(const LinkList& a, const LinkList& b);
  friend bool operator==(const LinkList& a, const std::vector<Link>& b);

 private:
  // A link: its value's bytes at at, then, each with its length before it,
  // the texts its flags name in the order scheme, role, type, why, label,
  // marker. A scheme, role or marker among the common words is a code
  // instead.
  struct Entry {
    uint32_t at = 0;
    uint32_t value = 0;
    uint8_t scheme = 0;  // 0: written; else kSchemes[code - 1]
    uint8_t role = 0;    // 0: written; else kRoles[code - 1]
    uint8_t marker = 0;  // 0: written; else kMarkers[code - 1]
    uint8_t written = 0;  // which texts follow the value
  };

  void Truncate(size_t n);

  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace quorl::shared::note::domain
