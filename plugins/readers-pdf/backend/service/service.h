// The PDF reader's process: the JSON API of the reader view, the page-image
// route, the command that extracts a PDF's text layer, the file-change
// event and the host's pushes of the thread count.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/server/server.h"
#include "../internal/adapter/hostclient/hostclient.h"
#include "../pdf/workers.h"
#include "../usecase/document/document.h"
#include "../usecase/extract/extract.h"

namespace quorl::plugins::readers_pdf::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.readers.pdf";

// The API error of a use-case failure (first match wins).
base::Error GetAPIError(const base::Error& err);
// The status of a failed page request.
int GetPageStatus(const base::Error& err);

class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  base::Result<void> Mount(plugin::sdk::server::Server& server);
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  std::unique_ptr<internal::adapter::hostclient::Host> host_;
  std::unique_ptr<pdf::Workers> workers_;
  std::unique_ptr<usecase::document::Reader> reader_;
  std::unique_ptr<usecase::extract::Writer> writer_;
  std::unique_ptr<usecase::extract::Follower> follower_;
  base::Threads shown_;  // last: the shown-vault lookup
};

}  // namespace quorl::plugins::readers_pdf::backend::service
