/*
 * Turns page settings into style elements and splices them into a page. Styles picks the scheme,
 * writes the scales as decimal text and hands each body to Element, which escapes it before
 * wrapping it. AddStyles inserts its text as it comes, so the escaping has to be done by then.
 */
#include "core/kernel/internal/adapter/appearance/appearance.h"

#include <charconv>
#include <vector>

namespace quorl::core::kernel::internal::adapter::appearance {
namespace {

// Copies text, with a "\" after the "<" of every "</style" in any case.
std::string EscapeClosingTags(std::string_view text) {
  static constexpr std::string_view kTag = "</style";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // Seven characters, counted from the "<", must be left, which keeps text[i + k] inside the
    // text.
    if (text[i] != '<' || text.size() - i < kTag.size()) continue;
    bool match = true;
    for (size_t k = 1; k < kTag.size() && match; ++k) {
      const char c = text[i + k];
      match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) == kTag[k];
    }
    // The "<" is already in out by now, so "a</STYLE>" becomes "a<\/STYLE>".
    if (match) out.push_back('\\');
  }
  return out;
}

std::string Element(std::string_view name, std::string_view text) {
  std::string out = "<style data-appearance=\"";
  out.append(name).append("\">").append(EscapeClosingTags(text)).append("</style>\n");
  return out;
}

}  // namespace

std::string FormatScale(double value) {
  // Tiny numbers need the most room: 5e-324 takes 326 characters, "0." and 324 decimals.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string Styles(const PageSettings& settings) {
  // Stands for kSystem and for any value that is neither kLight nor kDark.
  std::string_view scheme = "light dark";
  if (settings.Mode == ColorScheme::kLight) scheme = "light";
  if (settings.Mode == ColorScheme::kDark) scheme = "dark";
  std::string out = Element("mode", ":root { color-scheme: " + std::string(scheme) + "; }");
  if (!settings.ThemeText.empty()) out += Element("theme", settings.ThemeText);
  std::vector<std::string> parts;
  if (settings.InterfaceScale > 0) parts.push_back("--quorl-interface-scale: " + FormatScale(settings.InterfaceScale));
  if (settings.TextScale > 0) parts.push_back("--quorl-text-scale: " + FormatScale(settings.TextScale));
  if (!parts.empty()) {
    std::string text = ":root { ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
    out += Element("sizes", text + "; }");
  }
  return out;
}

std::string AddStyles(std::string_view page, std::string_view styles) {
  const size_t at = page.rfind("</head>");
  if (styles.empty() || at == std::string_view::npos) return std::string(page);
  std::string out;
  out.reserve(page.size() + styles.size());
  out.append(page.substr(0, at)).append(styles).append(page.substr(at));
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::appearance
