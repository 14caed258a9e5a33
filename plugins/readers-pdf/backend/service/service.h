// The PDF reader's process: the JSON API of the reader view, the page-image
// route and the host's pushes of the thread count; the readers' program
// adds the command that extracts a PDF's text layer and the file-change
// event.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/readers/service/service.h"
#include "plugin/sdk/server/server.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/usecase/document/document.h"

namespace quorl::plugins::readers_pdf::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.readers.pdf";

// The API error of a use-case failure (first match wins).
base::Error GetAPIError(const base::Error& err);
// The status of a failed page request.
int GetPageStatus(const base::Error& err);

// The reader's parts: the PDF workers, the document use case, its API and
// the page-image route, and the host's pushes of the thread count.
class Parts {
 public:
  base::Result<plugin::readers::service::Composed> Compose(plugin::sdk::server::Server& s,
                                                           const plugin::readers::hostclient::Host& host);

 private:
  const plugin::readers::hostclient::StderrReports reports_{"readers-pdf"};  // lent to the writer and upkeep
  std::unique_ptr<pdf::Workers> workers_;
  std::unique_ptr<usecase::document::Reader> reader_;
};

}  // namespace quorl::plugins::readers_pdf::backend::service
