// The window side of Client: focus a note or a file's passages, list the
// open tabs and bring one to the front.
#include <limits>
#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

// Used for both the list of tabs and the tab brought to the front, so the two results fill the
// same fields.
OpenTab ReadTab(const v1::OpenTab& tab) {
  return {.ID = tab.id(), .Kind = tab.kind(), .Path = tab.path(), .Title = tab.title(), .Place = tab.place()};
}

// Spans hold 64-bit numbers but the message takes 32-bit ones. Both limits are included:
// 2147483647 fits and 2147483648 does not. Negative values within the range pass.
bool Fits32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// The reply may come without a tab; the result then holds an empty OpenTab, while ActiveID is
// still taken from the reply.
base::Result<ActivatedTab> Client::ActivateTab(const base::Context& ctx, std::string_view tab_id) const {
  v1::ActivateTabRequest req;
  req.set_tab_id(std::string(tab_id));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kActivateTab, ctx, window_->ActivateTab(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kActivateTab, res.error()));
  return ActivatedTab{.Tab = res.has_tab() ? ReadTab(res.tab()) : OpenTab{}, .ActiveID = res.active_id()};
}

// The request goes out only after the loop, so one span out of range stops the whole call and the
// host sees none of them. With no spans the file is focused without passages.
base::Result<void> Client::FocusFile(const base::Context& ctx, std::string_view path,
                                     const std::vector<ByteSpan>& spans) const {
  v1::FocusFileRequest req;
  req.set_path(std::string(path));
  for (const ByteSpan& span : spans) {
    // Refused rather than clamped: a moved passage would mark the wrong text.
    if (!Fits32(span.Start) || !Fits32(span.Length)) {
      // Wrapping with %w keeps ErrSpanRange findable through base::Is, while the text names the
      // span at fault.
      return base::Fail(base::Errorf("passage at %d of length %d: %w", span.Start, span.Length, domain::ErrSpanRange()));
    }
    auto* wire = req.add_spans();
    wire->set_start(static_cast<int32_t>(span.Start));
    wire->set_length(static_cast<int32_t>(span.Length));
  }
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kWindow, ctx, window_->FocusFile(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kWindow, res.error());
}

// Path, title and ID all come from the host's reply; the path is not copied from the argument.
base::Result<FocusedNote> Client::FocusNote(const base::Context& ctx, std::string_view path) const {
  v1::FocusNoteRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kWindow, ctx, window_->FocusNote(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kWindow, res.error()));
  return FocusedNote{.Path = res.path(), .Title = res.title(), .ID = res.id()};
}

// Keeps the tabs in the order the host sent them. ActiveID can be empty even when tabs are listed.
base::Result<OpenTabs> Client::ReadOpenTabs(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(
      auto res, Answered(Service::kWindow, ctx,
                         window_->ReadOpenTabs(ctx, NewRequest(vault_.view(), v1::HostWindowServiceReadOpenTabsRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kWindow, res.error()));
  OpenTabs out;
  for (const auto& tab : res.tabs()) out.Tabs.push_back(ReadTab(tab));
  out.ActiveID = res.active_id();
  return out;
}

}  // namespace quorl::plugin::sdk::host
