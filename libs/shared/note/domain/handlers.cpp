/*
 * Parses content types into lower-case form, matches them against masks and picks the handler that
 * opens a type by default. ParseContentType checks the text; ChooseHandler then filters handlers
 * by rank and by ContentType::Matches, and orders the remaining ones by how specific their type
 * is.
 */
#include "shared/note/domain/handlers.h"

#include <algorithm>
#include <tuple>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::shared::note::domain {

QUORL_DEFINE_ERROR(ErrInvalidContentType, kInvalidArgument, "invalid content type")

bool ContentType::IsMask() const { return view().ends_with("/*"); }

bool ContentType::Matches(const ContentType& type) const {
  if (*this == "*/*") return true;
  if (IsMask()) {
    const std::string_view prefix = view().substr(0, view().size() - 1);  // up to and including "/"
    return type.view().starts_with(prefix) && !type.IsMask();
  }
  return *this == type;
}

bool HandlerRank::IsValid() const { return *this == kRankDefault || *this == kRankAlternate; }

namespace {

// The punctuation is accepted only after the first character, so "-x" is no name while "x-y" is.
bool IsNameChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (first) return false;
  switch (c) {
    case '!': case '#': case '$': case '&': case '^': case '_': case '.': case '+': case '-':
      return true;
  }
  return false;
}

bool IsName(std::string_view s) {
  if (s.empty() || s.size() > 127) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsNameChar(s[i], i == 0)) return false;
  }
  return true;
}

int Specificity(const ContentType& type) {
  if (type == "*/*") return 2;
  return type.IsMask() ? 1 : 0;
}

}  // namespace

base::Result<ContentType> ParseContentType(std::string_view text) {
  const std::string lowered = base::ToLowerASCII(base::TrimSpace(text));
  if (lowered == "*/*") return ContentType(lowered);
  const size_t slash = lowered.find('/');
  if (slash != std::string::npos) {
    const std::string_view type = std::string_view(lowered).substr(0, slash);
    // The split is at the first slash; a second one stays in the subtype, where IsName refuses it,
    // as in "text/plain/x".
    const std::string_view subtype = std::string_view(lowered).substr(slash + 1);
    if (IsName(type) && (subtype == "*" || IsName(subtype))) return ContentType(lowered);
  }
  return base::Fail(base::Errorf("%w: %q", ErrInvalidContentType(), text));
}

std::pair<ContentHandler, bool> ChooseHandler(const ContentType& type, const std::vector<ContentHandler>& handlers) {
  const ContentHandler* best = nullptr;
  auto key = [](const ContentHandler& h) { return std::tuple(Specificity(h.Type), h.PluginID, h.ID); };
  for (const ContentHandler& h : handlers) {
    if (h.Rank != kRankDefault || !h.Type.Matches(type)) continue;
    // The strict comparison keeps the earlier handler when two keys are equal.
    if (best == nullptr || key(h) < key(*best)) best = &h;
  }
  if (best == nullptr) return {ContentHandler{}, false};
  return {*best, true};
}

}  // namespace quorl::shared::note::domain
