// The update check plugin's mount: the JSON methods Check and GetStatus of
// the front-end, the settings of each Configure, and the release of the
// process after every check.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/process/process.h"
#include "plugin/sdk/server/server.h"
#include "shared/protocol/connect/http.h"
#include "tools-updater/backend/domain/signature/signature.h"
#include "tools-updater/backend/usecase/updates/updates.h"

namespace quorl::plugins::tools_updater::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.tools.updater";

// The publisher's key this build carries; none when it was built without.
std::optional<domain::signature::PublicKey> BuiltInKey();

// The API error of a failed check: failed_precondition before the first
// Configure, invalid_argument for the running program's platform or
// version, else the error as it is.
base::Error GetAPIError(const base::Error& err);

// The process's mount: the releaser of the hosts (none without an
// endpoint: the plugin still serves), the feed over HTTPS, the built-in key.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

// The same with its parts given; releaser may be null.
base::Result<void> MountWith(plugin::sdk::server::Server& server, std::unique_ptr<usecase::updates::Fetcher> fetcher,
                             std::unique_ptr<plugin::sdk::process::Releaser> releaser,
                             std::optional<domain::signature::PublicKey> key);

// The fetch of a feed's files through the feed client, over http.
std::unique_ptr<usecase::updates::Fetcher> NewFeedFetcher(
    std::shared_ptr<shared::protocol::connect::HttpClient> http);

}  // namespace quorl::plugins::tools_updater::backend::service
