/*
 * Stores a list of links compactly: one shared string holds their texts, and a small entry per
 * link holds offsets and codes. Append writes the value first, then the fields that have no code
 * or are not empty, each behind its length; View reads them back in that same order. Common
 * schemes, roles and markers take no text, only a code. The views handed out point into the shared
 * string, so they hold only until the list changes.
 */
#include "shared/note/domain/link_list.h"

#include <limits>
#include <stdexcept>

namespace quorl::shared::note::domain {
namespace {

// A word's code is its index here plus one, so "https" is 3. Append and View must read the same
// tables.
constexpr std::string_view kSchemes[] = {kSchemeName, kSchemeNote, "https", "http"};
// The empty role has a code of its own, 6, so a link without a role needs no text.
constexpr std::string_view kRoles[] = {kRoleRef, kRoleJump, kRoleParent, kRoleChild, kRoleAttachment, ""};
constexpr std::string_view kMarkers[] = {"", kMarkerArrow};

// Bits of Entry::written.
constexpr uint8_t kScheme = 1 << 0;
// A set bit means the field's text follows the value. For scheme, role and marker a clear bit
// means the entry holds a code instead; for the others it means empty.
constexpr uint8_t kRole = 1 << 1;
constexpr uint8_t kType = 1 << 2;
constexpr uint8_t kWhy = 1 << 3;
constexpr uint8_t kLabel = 1 << 4;
constexpr uint8_t kMarker = 1 << 5;

// Zero is kept for a word that is not in the table, which tells Append to write it out.
template <size_t N>
uint8_t CodeOf(const std::string_view (&words)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

// Writes seven bits a byte, lowest first, with the high bit set on each byte but the last: 300
// becomes 0xAC 0x02, and lengths under 128 take one byte.
void PutLength(std::string& out, size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Reads a length from PutLength and the text after it, and leaves at just past that text, ready
// for the next field. At must stand on the first byte of a length.
std::string_view TakeText(std::string_view text, size_t& at) {
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto c = static_cast<unsigned char>(text[at++]);
    n |= static_cast<size_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) break;
  }
  const std::string_view out = text.substr(at, n);
  at += n;
  return out;
}

}  // namespace

Link LinkView::ToLink() const {
  return Link{.Target = Address{std::string(Scheme), std::string(Value)},
              .Role = LinkRole(Role),
              .Type = std::string(Type),
              .Why = std::string(Why),
              .Label = std::string(Label),
              .Marker = LinkMarker(Marker)};
}

LinkList::LinkList(std::initializer_list<Link> links) {
  entries_.reserve(links.size());
  for (const Link& link : links) push_back(link);
}

LinkList::LinkList(const std::vector<Link>& links) {
  entries_.reserve(links.size());
  for (const Link& link : links) push_back(link);
}

void LinkList::clear() {
  text_.clear();
  entries_.clear();
}

void LinkList::shrink_to_fit() {
  text_.shrink_to_fit();
  entries_.shrink_to_fit();
}

void LinkList::Append(const LinkView& link) {
  Entry e;
  // Offsets are 32 bits wide. The extra 32 bytes cover the lengths: at most six, of up to five
  // bytes each. The check comes before anything is written, so a throw leaves the list as it was.
  if (text_.size() + link.Value.size() + link.Scheme.size() + link.Role.size() + link.Type.size() + link.Why.size() +
          link.Label.size() + link.Marker.size() + 32 >
      std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("the links of one list pass 4 GiB of text");
  }
  e.at = static_cast<uint32_t>(text_.size());
  e.value = static_cast<uint32_t>(link.Value.size());
  e.scheme = CodeOf(kSchemes, link.Scheme);
  e.role = CodeOf(kRoles, link.Role);
  e.marker = CodeOf(kMarkers, link.Marker);
  // The value has no length before it, because the entry holds its size; ValueAt can thus reach it
  // without decoding.
  text_ += link.Value;
  auto put = [&](uint8_t bit, std::string_view text) {
    e.written |= bit;
    PutLength(text_, text.size());
    text_ += text;
  };
  // The order of these six lines is the stored format, and View must take the fields in the same
  // one.
  if (e.scheme == 0) put(kScheme, link.Scheme);
  if (e.role == 0) put(kRole, link.Role);
  if (!link.Type.empty()) put(kType, link.Type);
  if (!link.Why.empty()) put(kWhy, link.Why);
  if (!link.Label.empty()) put(kLabel, link.Label);
  if (e.marker == 0) put(kMarker, link.Marker);
  entries_.push_back(e);
}

LinkView LinkList::View(size_t i) const {
  const Entry& e = entries_[i];
  const std::string_view text = text_;
  LinkView v;
  v.Value = text.substr(e.at, e.value);
  size_t at = e.at + e.value;
  // The code is used only when the bit is clear, so it is at least 1 here and the index cannot
  // fall below zero.
  v.Scheme = e.written & kScheme ? TakeText(text, at) : kSchemes[e.scheme - 1];
  v.Role = e.written & kRole ? TakeText(text, at) : kRoles[e.role - 1];
  if (e.written & kType) v.Type = TakeText(text, at);
  if (e.written & kWhy) v.Why = TakeText(text, at);
  if (e.written & kLabel) v.Label = TakeText(text, at);
  v.Marker = e.written & kMarker ? TakeText(text, at) : kMarkers[e.marker - 1];
  return v;
}

std::string_view LinkList::SchemeAt(size_t i) const {
  const Entry& e = entries_[i];
  if (!(e.written & kScheme)) return kSchemes[e.scheme - 1];
  // The scheme is the first field after the value, so no other field has to be skipped.
  size_t at = e.at + e.value;
  return TakeText(text_, at);
}

std::string_view LinkList::ValueAt(size_t i) const {
  const Entry& e = entries_[i];
  return std::string_view(text_).substr(e.at, e.value);
}

void LinkList::Set(size_t i, const Link& link) {
  // The new texts go to the end; the old ones stay unread.
  push_back(link);
  // Appending first means that a link too long to store throws before entry i is touched.
  entries_[i] = entries_.back();
  entries_.pop_back();
}

void LinkList::Truncate(size_t n) {
  // Dropping every link also frees the text for reuse; a partial cut drops entries only and leaves
  // their text in place.
  if (n == 0) {
    clear();
    return;
  }
  if (n < entries_.size()) entries_.resize(n);
}

namespace {

bool SameLink(const LinkView& a, const LinkView& b) {
  return a.Scheme == b.Scheme && a.Value == b.Value && a.Role == b.Role && a.Type == b.Type && a.Why == b.Why &&
         a.Label == b.Label && a.Marker == b.Marker;
}

}  // namespace

// Compares decoded links rather than the stored bytes, since Set and Truncate can leave unread
// text that differs between equal lists.
bool operator==(const LinkList& a, const LinkList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameLink(a.View(i), b.View(i))) return false;
  }
  return true;
}

bool operator==(const LinkList& a, const std::vector<Link>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Link& l = b[i];
    // The vector's link is wrapped in a view of its own strings, so comparing copies no text.
    if (!SameLink(a.View(i), LinkView{l.Target.Scheme, l.Target.Value, l.Role.view(), l.Type, l.Why, l.Label,
                                      l.Marker.view()})) {
      return false;
    }
  }
  return true;
}

}  // namespace quorl::shared::note::domain
