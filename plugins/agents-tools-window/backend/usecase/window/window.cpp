/*
 * Lists, activates and focuses what the host's window shows, through a port that may be null. Each
 * method handles the null port first or skips the host. Listing treats a missing window as an
 * empty list, while the actions return an error, and ActivateTab also rewrites some host errors
 * into messages that name the tab.
 */
#include "agents-tools-window/backend/usecase/window/window.h"

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::window {
namespace {

namespace hostdomain = plugin::sdk::host::domain;

std::string_view LastElement(std::string_view path) {
  // Trailing slashes are dropped first, so "a/b/" gives "b" and not an empty name; "/" alone gives
  // an empty one.
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsNote(std::string_view path) {
  const std::string_view name = LastElement(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  std::string ext(name.substr(dot));
  // tolower is undefined for negative values, so the character is taken as unsigned. "A.MD" thus
  // counts as a note.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".md";
}

base::Error NoTab(std::string_view id) {
  return base::NewError(base::ErrorCode::kNotFound, base::Sprintf("no open tab has id %q", id));
}

// Not-found can arrive as the host's own error or as a plain error code, and both count.
bool IsNotFound(const base::Error& err) {
  return base::Is(err, hostdomain::ErrNotFound()) || err.Code() == base::ErrorCode::kNotFound;
}

}  // namespace

// Only the last extension goes: "notes/a.b.md" gives "a.b", and a name without a dot is kept
// whole.
std::string TitleOf(std::string_view path) {
  const std::string_view name = LastElement(path);
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

base::Result<TabList> Control::ListTabs(const base::Context& ctx, std::string_view focus) const {
  TabList list;
  if (port_) {
    auto tabs = port_->ReadOpenTabs(ctx);
    if (tabs) {
      list.Tabs = std::move(tabs->Tabs);
      list.ActiveID = std::move(tabs->ActiveID);
    } else if (!base::Is(tabs.error(), hostdomain::ErrNoWindow())) {
      return std::unexpected(tabs.error());
    }
  }
  // Reached with no port, no window or no open tabs alike; other read errors have already
  // returned.
  if (list.Tabs.empty() && !focus.empty()) {
    list.Tabs.push_back({.ID = kFrontTabID, .Kind = "", .Path = std::string(focus), .Title = TitleOf(focus), .Place = ""});
    list.ActiveID = kFrontTabID;
  }
  return list;
}

base::Result<host::ActivatedTab> Control::ActivateTab(const base::Context& ctx, std::string_view tab_id) const {
  if (tab_id.empty()) {
    return std::unexpected(base::NewError(base::ErrorCode::kInvalidArgument, "tabId is required"));
  }
  if (!port_) {
    return std::unexpected(hostdomain::ErrNoWindow());
  }
  QUORL_ASSIGN_OR_RETURN(host::OpenTabs open, port_->ReadOpenTabs(ctx));
  const bool listed =
      std::any_of(open.Tabs.begin(), open.Tabs.end(), [&](const host::OpenTab& t) { return t.ID == tab_id; });
  if (!listed) {
    return std::unexpected(NoTab(tab_id));
  }
  auto activated = port_->ActivateTab(ctx, tab_id);
  if (!activated) {
    if (base::Is(activated.error(), hostdomain::ErrTabTimeout())) {
      return std::unexpected(
          base::NewError(base::ErrorCode::kDeadlineExceeded,
                         base::Sprintf("the window did not show tab %q within %s", tab_id, "2 s")));
    }
    // The tab can close between the listing above and this call, so the host's not-found gets the
    // same answer as an unlisted id.
    if (IsNotFound(activated.error())) {
      return std::unexpected(NoTab(tab_id));
    }
    return std::unexpected(activated.error());
  }
  return activated;
}

base::Result<host::FocusedNote> Control::FocusNote(const base::Context& ctx, std::string_view path) const {
  if (!port_) {
    return std::unexpected(hostdomain::ErrNoWindow());
  }
  return port_->FocusNote(ctx, path);
}

base::Result<Focused> Control::FocusFile(const base::Context& ctx, std::string_view path,
                                         const std::vector<host::ByteSpan>& spans) const {
  if (!port_) {
    return std::unexpected(hostdomain::ErrNoWindow());
  }
  QUORL_RETURN_IF_ERROR(port_->FocusFile(ctx, path, spans));
  // For a path that is not a note, the count is the number of spans requested, not a figure
  // reported by the host.
  return Focused{std::string(path), IsNote(path) ? 0 : static_cast<int>(spans.size())};
}

}  // namespace quorl::plugins::agents_tools_window::backend::usecase::window
