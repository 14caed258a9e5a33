// The window's ThemeService: the theme list with the applied theme and the
// appearance, one theme's style sheet, writing the appearance, and a watch
// of themes that change on disk or come and go with plugins, kept open by a
// heartbeat so that a page that went away is noticed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/theme/theme.h"
#include "core/kernel/port/theme/page_themes.h"
#include "quorl/v1/quorlv1connect/theme.connect.h"

namespace quorl::core::kernel::adapter::window::themesvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// The theme use cases the service calls; each absent one answers
// unimplemented. Lent: they outlive the service.
struct ThemeUses {
  const port::theme::ThemeList* list = nullptr;
  const port::theme::ThemeSheets* sheets = nullptr;
  const port::theme::AppearanceChange* appearance = nullptr;
  const port::theme::ThemeChanges* changes = nullptr;
};

struct ServiceParts {
  ThemeUses uses;
  std::chrono::nanoseconds keepalive = std::chrono::seconds(1);
  base::Clock* clock = nullptr;  // the heartbeat's; null: the machine's
};

// The wire origin of a theme origin's name; ORIGIN_UNSPECIFIED for others.
v1::Origin OriginOf(std::string_view origin);

class Service final : public v1::quorlv1connect::ThemeServiceHandler {
 public:
  explicit Service(ServiceParts parts);

  base::Result<connect::Response<v1::ListThemesResponse>> ListThemes(
      const base::Context& ctx, const connect::Request<v1::ListThemesRequest>& request) override;
  base::Result<connect::Response<v1::ReadThemeResponse>> ReadTheme(
      const base::Context& ctx, const connect::Request<v1::ReadThemeRequest>& request) override;
  base::Result<connect::Response<v1::WriteAppearanceResponse>> WriteAppearance(
      const base::Context& ctx, const connect::Request<v1::WriteAppearanceRequest>& request) override;
  base::Result<void> WatchThemes(const base::Context& ctx, const connect::Request<v1::WatchThemesRequest>& request,
                                 connect::ServerStream<v1::WatchThemesResponse>& stream) override;

 private:
  ServiceParts parts_;
  base::RealClock real_clock_;
};

}  // namespace quorl::core::kernel::adapter::window::themesvc
