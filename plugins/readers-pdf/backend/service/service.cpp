/*
 * Puts the PDF reader together: Compose makes the workers, then the document reader that borrows
 * from them, and ties both to the server through the settings push, two JSON methods and the
 * page-image route. A request goes through the reader and comes back as records or as JPEG bytes.
 * Failures of the JSON methods pass through GetAPIError, those of the route through GetPageStatus.
 * The handlers hold bare pointers to objects that Parts owns, so Parts must live as long as the
 * server can call them.
 */
#include "readers-pdf/backend/service/service.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "plugin/sdk/server/routes.h"
#include "readers-pdf/backend/api/records.h"
#include "readers-pdf/backend/internal/adapter/clock/clock.h"
#include "readers-pdf/backend/internal/adapter/hostclient/hostclient.h"
#include "readers-pdf/backend/internal/adapter/pdfworkers/pdfworkers.h"
#include "readers-pdf/backend/usecase/extract/extract.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugins::readers_pdf::backend::service {

namespace {

namespace server = plugin::sdk::server;
namespace connect = shared::protocol::connect;
namespace document = usecase::document;
namespace hostdomain = plugin::sdk::host::domain;
using VaultID = shared::note::domain::VaultID;

// Gives an empty name when the context carries no headers. The JSON methods use this; the page
// route has the request itself and reads the header from there.
std::string RequestVault(const base::Context& ctx) {
  const connect::Headers* headers = server::GetHeader(ctx);
  return headers ? server::GetRequestVault(*headers) : std::string();
}

// Is looks through wrapped errors, so a refusal is also found under added text such as "read
// a.pdf: ...".
bool IsVaultRefusal(const base::Error& err) {
  return base::Is(err, hostdomain::ErrOutsideVault()) || base::Is(err, hostdomain::ErrNoVault());
}

void WritePlain(connect::ResponseWriter& response, int status, const std::string& text) {
  // Headers have to be set before WriteHeader, which sends them off with the status. The nosniff
  // header keeps a browser from taking the text for another type.
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(status);
  (void)response.Write(text + "\n");
}

}  // namespace

base::Error GetAPIError(const base::Error& err) {
  const std::string message = err.Message();
  // The order decides when an error matches twice: one that carries both ErrReadPDF and a vault
  // refusal gives failed_precondition, because the refusal is tested later. The message goes out
  // unchanged in each case, and what matches nothing becomes not_found.
  if (base::As<document::RangeError>(err)) return server::NewAPIError("invalid_argument", message);
  if (base::Is(err, document::ErrReadPDF())) return server::NewAPIError("failed_precondition", message);
  if (base::Is(err, document::ErrPageSize()) || base::Is(err, document::ErrClosePDF())) {
    return server::NewAPIError("internal", message);
  }
  if (base::Is(err, document::ErrReadText())) return server::NewAPIError("unavailable", message);
  if (IsVaultRefusal(err)) return server::NewAPIError("permission_denied", message);
  return server::NewAPIError("not_found", message);
}

int GetPageStatus(const base::Error& err) {
  // Tested before the vault refusals, so a RenderError that wraps ErrOutsideVault answers 422 and
  // not 403.
  if (base::As<document::RenderError>(err)) return 422;
  if (base::As<document::GaveUpError>(err)) return 408;
  if (IsVaultRefusal(err)) return 403;
  return 404;
}

base::Result<plugin::readers::service::Composed> Parts::Compose(server::Server& s,
                                                               const plugin::readers::hostclient::Host& host) {
  // Made first, because the reader and the writer below both take a reference to the workers. A
  // second Compose on the same Parts would replace them under the handlers of the first, so call
  // it once.
  workers_ = internal::adapter::pdfworkers::New(internal::adapter::clock::AfterFunc);
  pdf::Workers* workers = workers_.get();
  // Each push is read by itself: one without a thread count sets one worker.
  s.SetConfigure([workers](const base::Context&, const server::ConfigValues& values) -> base::Result<void> {
    internal::adapter::pdfworkers::Configure(*workers, values);
    return base::Ok();
  });
  // Closed last of all, after every piece of work that borrows a worker.
  s.OnClose([workers]() { return workers->Close(); });

  namespace hostclient = internal::adapter::hostclient;
  // The two functions take the vault with each call, so one reader can serve several vaults. They
  // hold the host by reference, and it must therefore outlive the reader's work.
  reader_ = std::make_unique<document::Reader>(
      [&host](std::string_view vault) { return hostclient::OpenDocumentFiles(host, VaultID(vault)); },
      [&host](std::string_view vault) { return hostclient::OpenLiveTexts(host, VaultID(vault)); }, *workers);
  document::Reader* reader = reader_.get();
  auto api = s.NewAPI(kServiceName);
  server::Handle<api::GetDocumentRequest, api::GetDocumentResponse>(
      api, "GetDocument",
      [reader](const base::Context& ctx, const api::GetDocumentRequest& req) -> base::Result<api::GetDocumentResponse> {
        // An empty path is refused here, before the reader is asked, so it is told apart from a
        // file that is not found.
        if (req.Path.empty()) return base::Fail(server::NewAPIError("invalid_argument", "path required"));
        auto pages = reader->GetPages(ctx, RequestVault(ctx), req.Path);
        if (!pages) return base::Fail(GetAPIError(pages.error()));
        api::GetDocumentResponse out;
        for (const document::Page& p : pages->List) out.Pages.push_back({.Width = p.Width, .Height = p.Height});
        // The hash leaves as the document's version, by which a view can tell a changed file from
        // the one it has shown.
        out.Version = std::move(pages->Hash);
        return out;
      });
  server::Handle<api::GetHighlightsRequest, api::GetHighlightsResponse>(
      api, "GetHighlights",
      [reader](const base::Context& ctx,
               const api::GetHighlightsRequest& req) -> base::Result<api::GetHighlightsResponse> {
        if (req.Path.empty()) return base::Fail(server::NewAPIError("invalid_argument", "path required"));
        std::vector<document::Range> ranges;
        // The ranges are passed on as they came; when the reader refuses them with a RangeError,
        // the view gets invalid_argument.
        for (const api::Range& r : req.Ranges) ranges.push_back({.Start = r.Start, .End = r.End});
        auto runs = reader->GetHighlights(ctx, RequestVault(ctx), req.Path, ranges);
        if (!runs) return base::Fail(GetAPIError(runs.error()));
        api::GetHighlightsResponse out;
        // A run without places still gets its entry, so the positions in Runs stay those of the
        // reader's list.
        for (const auto& places : *runs) {
          api::DocumentRun run;
          for (const document::Place& place : places) {
            api::DocumentPlace p{.Page = place.Page, .Rects = {}};
            for (const pdf::Rect& rect : place.Rects) {
              p.Rects.push_back({.MinX = rect.MinX, .MinY = rect.MinY, .MaxX = rect.MaxX, .MaxY = rect.MaxY});
            }
            run.Places.push_back(std::move(p));
          }
          out.Runs.push_back(std::move(run));
        }
        return out;
      });
  // An error kept by api ends Compose here, before the page route is registered.
  QUORL_RETURN_IF_ERROR(api.Err());

  // Extra query keys are ignored, so a view may add a version key of its own.
  s.RegisterRoute("pages/{page}", connect::HandlerFunc([reader](connect::HttpRequest& request,
                                                                connect::ResponseWriter& response) {
                    // A missing value becomes an empty text, so ParsePageRequest alone judges both
                    // cases, and what it refuses is answered with 400 and its message.
                    auto parsed = document::ParsePageRequest(server::PathValue(request, "page").value_or(""),
                                                             server::QueryValue(request, "path").value_or(""),
                                                             server::QueryValue(request, "wide").value_or(""));
                    if (!parsed) {
                      WritePlain(response, 400, parsed.error().Message());
                      return;
                    }
                    const std::string vault = server::GetRequestVault(request.header);
                    auto jpeg = reader->RenderPage(request.context, vault, parsed->Path, parsed->Page, parsed->Wide);
                    if (!jpeg) {
                      WritePlain(response, GetPageStatus(jpeg.error()), jpeg.error().Message());
                      return;
                    }
                    response.header().Set("Content-Type", "image/jpeg");
                    // The age is 365 × 24 × 3600 = 31536000 seconds, and immutable tells the
                    // browser not to ask again meanwhile. A changed PDF therefore shows up only
                    // under a different address, which a version key in the query provides.
                    response.header().Set("Cache-Control", "public, max-age=31536000, immutable");
                    response.WriteHeader(200);
                    // The status has already been sent, so a failed write can no longer change the
                    // answer and is only reported.
                    if (auto written = response.Write(*jpeg); !written) {
                      internal::adapter::pdfworkers::ReportError(
                          base::Sprintf("write the page %d of %s", static_cast<int64_t>(parsed->Page), parsed->Path),
                          written.error());
                    }
                  }));

  // The caller owns the writer, but the writer works with workers_ and reports_, which stay here:
  // Parts has to outlive what is returned.
  return plugin::readers::service::Composed{
      .Writer = std::make_unique<usecase::extract::Writer>(host.WriterPorts(&reports_), *workers),
      .Report = &reports_,
      .Command = {.NoPath = "the text layer is extracted from a file", .Extracting = "Extracting the text layer of "}};
}

}  // namespace quorl::plugins::readers_pdf::backend::service
