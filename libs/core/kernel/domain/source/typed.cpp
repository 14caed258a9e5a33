#include "core/kernel/domain/source/typed.h"

namespace quorl::core::kernel::domain::source {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view TypedText(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t words = 0;
  size_t end = 0;  // the end of the last whole word kept
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    size_t j = i;
    while (j < text.size() && !blank(text[j])) ++j;
    if (j > kMaxTypedBytes) {
      if (words > 0) break;
      // One word longer than the bound: its first whole characters.
      size_t cut = kMaxTypedBytes;
      while (cut > i && IsContinuationByte(text[cut])) --cut;
      return text.substr(0, cut);
    }
    end = j;
    if (++words == kMaxTypedWords) break;
    i = j;
  }
  return words == 0 ? text : text.substr(0, end);
}

}  // namespace quorl::core::kernel::domain::source
