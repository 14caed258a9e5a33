// Word<Tag>: a text type of its own, so that one kind of word (a vault id, a
// note type, a link role) cannot be passed where another, or a plain path, is
// expected. It converts to and from text only explicitly.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quorl::shared::note::domain {

template <typename Tag>
class Word {
 public:
  Word() = default;
  explicit Word(std::string text) : text_(std::move(text)) {}
  explicit Word(std::string_view text) : text_(text) {}
  explicit Word(const char* text) : text_(text) {}

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Word& a, const Word& b) = default;
  friend std::strong_ordering operator<=>(const Word& a, const Word& b) { return a.text_ <=> b.text_; }
  // Comparing with a literal word ("parent") reads better than wrapping it.
  friend bool operator==(const Word& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace quorl::shared::note::domain

template <typename Tag>
struct std::hash<quorl::shared::note::domain::Word<Tag>> {
  size_t operator()(const quorl::shared::note::domain::Word<Tag>& w) const noexcept {
    return std::hash<std::string_view>()(w.view());
  }
};
