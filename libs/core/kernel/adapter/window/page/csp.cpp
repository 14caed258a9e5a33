#include "core/kernel/adapter/window/page/page.h"

namespace quorl::core::kernel::adapter::window::page {

namespace {

std::string ListSources(const std::vector<std::string>& entries) {
  std::string out = "'self'";
  for (const auto& entry : entries) out += " " + entry;
  return out;
}

}  // namespace

std::string Policy(const Sources& sources) {
  return "default-src 'self'; img-src " + ListSources(sources.ImageSources) + "; media-src " +
         ListSources(sources.MediaSources) + "; frame-src " + ListSources(sources.FrameSources) +
         "; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src " + ListSources(sources.ConnectSources) +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

bool IsHttpsOrigin(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view rest = origin.substr(kScheme.size());
  std::string_view host = rest;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string WindowPolicy(const std::vector<std::string>& media_origins, const std::vector<std::string>& frame_origins) {
  Sources sources;
  sources.MediaSources = media_origins;
  sources.FrameSources = media_origins;
  // The window's media player cannot fetch the window's own scheme, so the
  // media viewer plays a vault file from memory, at a blob: address only a
  // script of the page itself can make.
  sources.MediaSources.push_back("blob:");
  for (const auto& origin : frame_origins) {
    // A declared origin that is not one plain HTTPS origin could smuggle
    // directives into the header ("https://a.example; script-src *").
    if (IsHttpsOrigin(origin)) sources.FrameSources.push_back(origin);
  }
  return Policy(sources);
}

std::string PluginFilePolicy(const std::vector<std::string>& frame_origins) {
  std::vector<std::string> frames;
  for (const auto& origin : frame_origins) {
    if (IsHttpsOrigin(origin)) frames.push_back(origin);
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src " +
         ListSources(frames) + "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace quorl::core::kernel::adapter::window::page
