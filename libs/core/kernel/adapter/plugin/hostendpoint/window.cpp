/*
 * Serves plugin calls that show notes, files and tabs in the host's window. Each call takes the
 * current lent snapshot, answers NO_WINDOW when it has no window control, borrows the window's
 * share and then runs one operation of that control. Failures travel two ways: states a plugin can
 * expect come back as a code inside a successful reply, through Coded, while others fail the RPC.
 * Failed makes that choice for errors of the window control.
 */
#include "core/kernel/adapter/plugin/hostendpoint/window.h"

#include <limits>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

namespace {

template <typename T>
using WindowReply = base::Result<connect::Response<T>>;

// The RPC succeeds and the plugin finds the failure in the reply's error field; the other fields
// keep their defaults.
template <typename Res>
WindowReply<Res> Coded(v1::HostWindowErrorCode code) {
  connect::Response<Res> response;
  response.mutable_msg()->set_error(code);
  return response;
}

// A failure of the window as the reply's code, or the call's RPC error.
template <typename Res>
WindowReply<Res> Failed(const base::Context& ctx, const base::Error& err) {
  // The sentinels are tested before the context, so a recognized failure keeps its own answer even
  // if the call was canceled meanwhile. An error that matches none of them reads as canceled when
  // the context has ended, and as internal otherwise.
  if (base::Is(err, domain::window::ErrNoHostWindow())) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
  if (base::Is(err, base::ErrNotExist())) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
  // A tab that did not show is reported as a passed deadline, not as a code in the reply.
  if (base::Is(err, domain::window::ErrTabNotShown())) {
    return base::Fail(connect::WrapError(connect::Code::kDeadlineExceeded, err));
  }
  if (base::Is(err, domain::plugin::ErrInvalidFocusTarget())) {
    return base::Fail(connect::WrapError(connect::Code::kInvalidArgument, err));
  }
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

// Shared by ReadOpenTabs and ActivateTab, so a tab looks the same in both replies.
void DescribeTab(const domain::window::Tab& tab, v1::OpenTab* out) {
  out->set_id(tab.ID);
  out->set_kind(tab.Kind);
  out->set_path(tab.Path);
  out->set_title(tab.Title);
  out->set_place(tab.Place);
}

// Holds no state between calls besides the lender, and asks it anew in each method, so a change in
// what is lent is picked up by the next call. The local snapshot keeps one call on the same window
// control from check to use.
class WindowService final : public v1::quorlv1connect::HostWindowServiceHandler {
 public:
  explicit WindowService(const Lender* lent) : lent_(lent) {}

  WindowReply<v1::FocusNoteResponse> FocusNote(const base::Context& ctx,
                                               const connect::Request<v1::FocusNoteRequest>& request) override {
    using Res = v1::FocusNoteResponse;
    auto lent = lent_->Get();
    // Checked before borrowing, so a host without a window gives the plugin a code, whereas a
    // refused borrow fails the RPC as unavailable.
    if (lent->Window == nullptr) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    // The pass must stay in scope until the method returns, as it keeps the window's share lent
    // while the control works.
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    auto shown = lent->Window->FocusNote(ctx, request.msg().path());
    if (!shown) return Failed<Res>(ctx, shown.error());
    connect::Response<Res> response;
    // Path, title and id come from what the window reports as shown, not from the request.
    response.mutable_msg()->set_path(shown->Path);
    response.mutable_msg()->set_title(shown->Title);
    response.mutable_msg()->set_id(shown->ID);
    return response;
  }

  WindowReply<v1::FocusFileResponse> FocusFile(const base::Context& ctx,
                                               const connect::Request<v1::FocusFileRequest>& request) override {
    using Res = v1::FocusFileResponse;
    // Every span is checked before anything is shown.
    std::vector<shared::note::domain::ByteRange> ranges;
    ranges.reserve(request.msg().spans_size());
    for (const auto& span : request.msg().spans()) {
      // Widened before adding, because the sum can leave the 32-bit range: start 2147483647 with
      // length 1 gives 2147483648, which the next test rejects. An end of exactly 2147483647 is
      // still accepted.
      const int64_t end = int64_t{span.start()} + span.length();
      if (end > std::numeric_limits<int32_t>::max()) {
        return base::Fail(connect::NewError(
            connect::Code::kInvalidArgument,
            base::Sprintf("the passage at %d with length %d exceeds the 32-bit offsets of the window", span.start(),
                          span.length())));
      }
      // The upper bound alone lets negative values through: start -5 with length 3 ends at -2.
      // Start and length are therefore tested separately. A length of zero passes.
      if (span.start() < 0 || span.length() < 0) {
        return base::Fail(connect::NewError(
            connect::Code::kInvalidArgument,
            base::Sprintf("the passage at %d with length %d is no passage of a file", span.start(), span.length())));
      }
      // The request gives a start and a length, the window takes a start and an end: start 10 with
      // length 5 becomes 10 and 15.
      ranges.push_back({span.start(), end});
    }
    auto lent = lent_->Get();
    if (lent->Window == nullptr) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    // A request without spans reaches the window with an empty list of ranges.
    if (auto shown = lent->Window->FocusFile(ctx, request.msg().path(), ranges); !shown) {
      return Failed<Res>(ctx, shown.error());
    }
    return connect::Response<Res>();
  }

  WindowReply<v1::HostWindowServiceReadOpenTabsResponse> ReadOpenTabs(
      const base::Context& ctx, const connect::Request<v1::HostWindowServiceReadOpenTabsRequest>&) override {
    using Res = v1::HostWindowServiceReadOpenTabsResponse;
    auto lent = lent_->Get();
    if (lent->Window == nullptr) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    auto open = lent->Window->ReadOpenTabs(ctx);
    if (!open) return Failed<Res>(ctx, open.error());
    connect::Response<Res> response;
    for (const auto& tab : open->Tabs) DescribeTab(tab, response.mutable_msg()->add_tabs());
    // The active tab is named by id beside the list, so no single tab entry carries a mark for it.
    response.mutable_msg()->set_active_id(open->ActiveID);
    return response;
  }

  WindowReply<v1::ActivateTabResponse> ActivateTab(const base::Context& ctx,
                                                   const connect::Request<v1::ActivateTabRequest>& request) override {
    using Res = v1::ActivateTabResponse;
    auto lent = lent_->Get();
    if (lent->Window == nullptr) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    auto open = lent->Window->ActivateTab(ctx, request.msg().tab_id());
    if (!open) return Failed<Res>(ctx, open.error());
    for (const auto& tab : open->Tabs) {
      // The control answers with the open tabs as a whole, so the activated one is picked out by
      // its id.
      if (tab.ID != request.msg().tab_id()) continue;
      connect::Response<Res> response;
      DescribeTab(tab, response.mutable_msg()->mutable_tab());
      response.mutable_msg()->set_active_id(open->ActiveID);
      return response;
    }
    // Reached when the control reported success but its list does not hold the requested tab; the
    // plugin gets the same code as for a tab that does not exist.
    return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
  }

 private:
  const Lender* lent_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::HostWindowServiceHandler> NewWindowService(const Lender* lent) {
  return std::make_shared<WindowService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
