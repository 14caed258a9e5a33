/*
 * Builds the Content-Security-Policy texts for the window's own page, for a plugin's frame and for
 * a plugin's files. Each is joined from fixed directives and source lists, and declared frame
 * origins enter only if they pass IsHttpsOrigin. The window and the plugin frame have to agree:
 * the window's frame-src names the plugin hosts and the plugin's frame-ancestors names the app,
 * both worked out from the host.
 */
#include "core/kernel/adapter/window/page/page.h"

namespace quorl::core::kernel::adapter::window::page {

namespace {

// Starts with 'self', so an empty list still gives a valid directive; {"blob:"} gives "'self'
// blob:".
std::string ListSources(const std::vector<std::string>& entries) {
  std::string out = "'self'";
  for (const auto& entry : entries) out += " " + entry;
  return out;
}

}  // namespace

std::string Policy(const Sources& sources) {
  // Scripts have no directive here and fall back to default-src. base-uri, form-action and
  // frame-ancestors have no such fallback, so they must be spelled out.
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
  // Emptiness is tested first because front() on an empty view is undefined.
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The port of a host with one (":8080"), else "".
std::string_view PortOf(std::string_view host) {
  const size_t colon = host.rfind(':');
  // A closing bracket after the last colon means the colon belongs to an IPv6 address: "[::1]" has
  // no port, "[::1]:80" gives ":80".
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return {};
  return host.substr(colon);
}

bool IsPlainHost(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The app's origin seen from a plugin's host.
std::string AppOf(std::string_view host) {
  if (!IsPlainHost(host)) return "'none'";
  std::string_view name = host.substr(0, host.size() - PortOf(host).size());
  if (name.ends_with(".plugin")) return "quorl://app";
  const std::string port(PortOf(host));
  return "127.0.0.1" + port + " localhost" + port;
}

}  // namespace

std::string PluginHostSources(std::string_view host) {
  if (host == "app") return "quorl://*.plugin";
  if (host.empty() || !IsPlainHost(host)) return {};
  return "*.plugin.localhost" + std::string(PortOf(host));
}

std::string FramePolicy(std::string_view host, const std::vector<std::string>& media_origins,
                        const std::vector<std::string>& frame_origins) {
  std::vector<std::string> frames;
  for (const auto& origin : frame_origins) {
    if (IsHttpsOrigin(origin)) frames.push_back(origin);
  }
  // Copied so that blob: can be added without changing the caller's list.
  std::vector<std::string> media = media_origins;
  media.push_back("blob:");
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "font-src 'self' data:; media-src " + ListSources(media) + "; worker-src 'self' blob:; frame-src " +
         ListSources(frames) + " blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors " + AppOf(host);
}

std::string WindowPolicy(const std::vector<std::string>& media_origins, const std::vector<std::string>& frame_origins,
                         std::string_view host) {
  Sources sources;
  sources.MediaSources = media_origins;
  // Media origins may be framed as well. The copy is made before blob: joins the media list, which
  // keeps blob: out of frame-src, and before the plugin hosts are added, which it would otherwise
  // overwrite.
  sources.FrameSources = media_origins;
  if (std::string plugins = PluginHostSources(host); !plugins.empty()) sources.FrameSources.push_back(std::move(plugins));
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
  // Media and connections are not named, so they fall back to 'self'.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src " +
         ListSources(frames) + "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace quorl::core::kernel::adapter::window::page
