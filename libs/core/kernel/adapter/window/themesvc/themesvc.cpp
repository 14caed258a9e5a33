/*
 * Each call first checks that its use case was handed in, then turns the request into domain
 * values, runs the use case and copies what comes back into the wire message. Failures take two
 * roads: ReadTheme and WatchThemes fail the RPC, while a refused WriteAppearance is a successful
 * answer with its error text set. WatchThemes alone starts a thread, whose beats share the stream
 * with the use case running on the calling thread. It must stop that thread before it returns,
 * because the thread works on the call's local variables.
 */
#include "core/kernel/adapter/window/themesvc/themesvc.h"

#include <mutex>
#include <optional>

#include "base/threads.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::themesvc {

namespace {

using Code = connect::Code;
namespace dt = domain::theme;

base::Error Absent(std::string_view method) {
  return connect::UnimplementedError(std::string("quorl.v1.ThemeService.") + std::string(method));
}

v1::Mode ModeOf(dt::ColorScheme mode) {
  switch (mode) {
    case dt::ColorScheme::kLight:
      return v1::MODE_LIGHT;
    case dt::ColorScheme::kDark:
      return v1::MODE_DARK;
    case dt::ColorScheme::kSystem:
      break;
  }
  return v1::MODE_SYSTEM;
}

// Whatever is neither light nor dark becomes kSystem, MODE_UNSPECIFIED included, so
// WriteAppearance has to turn that one away before it calls here.
dt::ColorScheme SchemeOf(v1::Mode mode) {
  if (mode == v1::MODE_LIGHT) return dt::ColorScheme::kLight;
  if (mode == v1::MODE_DARK) return dt::ColorScheme::kDark;
  return dt::ColorScheme::kSystem;
}

}  // namespace

// The match is exact and case-sensitive: "Preset" falls through to ORIGIN_UNSPECIFIED.
v1::Origin OriginOf(std::string_view origin) {
  if (origin == "preset") return v1::ORIGIN_PRESET;
  if (origin == "mine") return v1::ORIGIN_MINE;
  if (origin == "plugin") return v1::ORIGIN_PLUGIN;
  return v1::ORIGIN_UNSPECIFIED;
}

// Without a clock given, parts_.clock points at this object's own real_clock_, so the service has
// to stay where it was built.
Service::Service(ServiceParts parts) : parts_(std::move(parts)) {
  if (parts_.clock == nullptr) parts_.clock = &real_clock_;
}

base::Result<connect::Response<v1::ListThemesResponse>> Service::ListThemes(
    const base::Context&, const connect::Request<v1::ListThemesRequest>&) {
  if (parts_.uses.list == nullptr) return base::Fail(Absent("ListThemes"));
  const dt::Themes themes = parts_.uses.list->Execute();
  connect::Response<v1::ListThemesResponse> response;
  auto& msg = *response.mutable_msg();
  for (const auto& theme : themes.List) {
    v1::Theme& out = *msg.add_themes();
    out.set_name(theme.Name);
    out.set_title(theme.Title);
    out.set_origin(OriginOf(dt::OriginName(theme.Origin)));
    out.set_is_pinned(theme.IsPinned);
    out.set_plugin_id(theme.PluginID);
    out.set_appearance(theme.Appearance);
  }
  msg.set_applied(themes.Applied);
  msg.set_mode(ModeOf(themes.Appearance.Mode));
  msg.set_interface_scale(themes.Appearance.InterfaceScale);
  msg.set_text_scale(themes.Appearance.TextScale);
  msg.mutable_interface_scale_bounds()->set_min(themes.InterfaceScaleBounds.Min);
  msg.mutable_interface_scale_bounds()->set_max(themes.InterfaceScaleBounds.Max);
  msg.mutable_text_scale_bounds()->set_min(themes.TextScaleBounds.Min);
  msg.mutable_text_scale_bounds()->set_max(themes.TextScaleBounds.Max);
  return response;
}

base::Result<connect::Response<v1::ReadThemeResponse>> Service::ReadTheme(
    const base::Context&, const connect::Request<v1::ReadThemeRequest>& request) {
  if (parts_.uses.sheets == nullptr) return base::Fail(Absent("ReadTheme"));
  auto css = parts_.uses.sheets->Execute(request.msg().name());
  if (!css) return base::Fail(connect::WrapError(Code::kInternal, css.error()));
  connect::Response<v1::ReadThemeResponse> response;
  response.mutable_msg()->set_css(std::move(*css));
  return response;
}

base::Result<connect::Response<v1::WriteAppearanceResponse>> Service::WriteAppearance(
    const base::Context&, const connect::Request<v1::WriteAppearanceRequest>& request) {
  if (parts_.uses.appearance == nullptr) return base::Fail(Absent("WriteAppearance"));
  const auto& msg = request.msg();
  connect::Response<v1::WriteAppearanceResponse> response;
  // Refused before the use case runs, so nothing is stored; the page gets the reason as an answer,
  // not as an RPC error.
  if (msg.mode() == v1::MODE_UNSPECIFIED) {
    response.mutable_msg()->set_error(msg.name() + ": which half of a pair to read was not said");
    return response;
  }
  // A scale the request leaves out goes in as 0, which stands for "not given": after a write of
  // 1.25, a write without a scale leaves 1.25 stored. A 0 that was really sent looks the same from
  // here on.
  dt::Appearance appearance{.ThemeName = msg.name(),
                            .Mode = SchemeOf(msg.mode()),
                            .InterfaceScale = msg.has_interface_scale() ? msg.interface_scale() : 0,
                            .TextScale = msg.has_text_scale() ? msg.text_scale() : 0};
  if (auto written = parts_.uses.appearance->Execute(appearance); !written) {
    response.mutable_msg()->set_error(written.error().Message());
  }
  return response;
}

base::Result<void> Service::WatchThemes(const base::Context& ctx, const connect::Request<v1::WatchThemesRequest>&,
                                        connect::ServerStream<v1::WatchThemesResponse>& stream) {
  if (parts_.uses.changes == nullptr) return base::Fail(Absent("WatchThemes"));
  // The use case and the heartbeat both run under own, so either the caller's context or end()
  // stops the two together.
  auto [own, end] = base::WithCancel(ctx);
  // Two senders share the stream: the lock keeps their messages whole, and
  // the closed flag, set before the heartbeat is waited for, keeps any
  // message from leaving after the call returned.
  std::mutex mu;
  bool closed = false;
  std::optional<base::Error> beat_failure;
  // An empty list of names is a valid message: it is the heartbeat.
  const port::theme::ThemeChanges::Send send = [&](const std::vector<std::string>& names) -> base::Result<void> {
    std::lock_guard lock(mu);
    if (closed) return base::Fail(base::ErrCanceled());
    v1::WatchThemesResponse msg;
    for (const auto& name : names) msg.add_names(name);
    return stream.Send(msg);
  };
  base::Threads beat;
  beat.Go([&, own = own, end = end](const base::Context& stop) {
    for (;;) {
      auto timer = parts_.clock->After(parts_.keepalive);
      // The wait must end for two reasons, own ending or the thread being told to stop. A child of
      // own, also ended by stop, joins them; done() releases it each round so that children do not
      // pile up on a long watch.
      auto [either, done] = base::WithCancel(own);
      auto reg = stop.OnDone(done);
      const bool fired = static_cast<bool>(timer.Wait(either));
      done();
      if (!fired) return;
      if (auto sent = send({}); !sent) {
        {
          std::lock_guard lock(mu);
          beat_failure = sent.error();
        }
        // Ends the use case too, which otherwise would go on watching for a page that can no
        // longer be reached.
        end();
        return;
      }
    }
  });
  base::Result<void> watched = parts_.uses.changes->Execute(own, send);
  // Wakes a heartbeat still waiting on its timer, so that Close below need not sit out the
  // interval.
  end();
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  beat.Close();
  // The beat's failure comes first: it is what ended own, and the use case's result is then only a
  // consequence. No lock is needed, as the thread has finished.
  if (beat_failure) return base::Fail(*beat_failure);
  if (!watched) {
    if (base::Is(watched.error(), dt::ErrThemesNotWatchable())) {
      return base::Fail(connect::WrapError(Code::kUnavailable, watched.error()));
    }
    return watched;
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::window::themesvc
