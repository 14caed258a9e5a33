/*
 * Offers the book use cases in two ways: as JSON API methods and as an HTTP route for single
 * archive entries. Parts::Compose creates the one Reader behind both, mounts the methods, then the
 * route, and returns the writer and command texts for the readers' program. Each request has its
 * vault put into the context before the Reader is asked. Failures pass through ToAPIError, so a
 * use-case error gets the same code either way; the route then turns that code into an HTTP
 * status.
 */
#include "readers-epub/backend/service/service.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/server/api.h"
#include "plugin/sdk/server/routes.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugins::readers_epub::backend::service {

namespace {

namespace server = plugin::sdk::server;
namespace connect = shared::protocol::connect;
namespace books = usecase::books;
namespace hostclient = plugin::readers::hostclient;

void ReportError(std::string_view what, const base::Error& err) { hostclient::Report("readers-epub", what, err); }

// Applies to documents, parts and pages separately, so one answer lists at most 3000 items.
constexpr size_t kMostListed = 1000;

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// kind added later; at run time such a kind becomes "internal".
std::string_view CodeOf(books::Kind kind) {
  switch (kind) {
    case books::Kind::kInvalidArgument: return "invalid_argument";
    case books::Kind::kNotFound: return "not_found";
    case books::Kind::kPermissionDenied: return "permission_denied";
    case books::Kind::kFailedPrecondition: return "failed_precondition";
    case books::Kind::kUnavailable: return "unavailable";
  }
  return "internal";
}

// Works on the code rather than on books::Kind, because an error from outside the use cases has no
// kind. Codes not listed, "internal" among them, give 500.
int RouteStatus(std::string_view code) {
  if (code == "invalid_argument") return 400;
  if (code == "permission_denied") return 403;
  if (code == "not_found") return 404;
  if (code == "failed_precondition" || code == "already_exists") return 409;
  if (code == "unavailable") return 503;
  return 500;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t n = 0;
  // from_chars stops at the first character it can't use: "12px" yields 12, but end falls short of
  // the text's end, so the result is none. A leading space or plus sign fails, a minus sign is
  // accepted, and a number beyond int64_t sets ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

base::Context WithRequestVault(const base::Context& ctx) {
  const connect::Headers* headers = server::GetHeader(ctx);
  const std::string vault = headers ? server::GetRequestVault(*headers) : std::string();
  return books::WithVault(ctx, books::VaultID(vault));
}

std::optional<books::Baseline> BaselineOf(const std::optional<api::FileStat>& stat) {
  if (!stat) return std::nullopt;
  return books::Baseline{.Size = stat->Size, .ModTime = stat->ModTime};
}

// Mounts one method whose use case reads the vault from the request.
template <typename Req, typename Res>
void Method(server::API& api, std::string_view name,
            std::function<base::Result<Res>(const base::Context&, const Req&)> fn) {
  // The handler owns fn and runs after Compose has returned, so whatever fn captures by pointer
  // must live as long as requests are served.
  server::Handle<Req, Res>(api, name, [fn = std::move(fn)](const base::Context& ctx, const Req& req) -> base::Result<Res> {
    auto answer = fn(WithRequestVault(ctx), req);
    if (!answer) return base::Fail(ToAPIError(answer.error()));
    return answer;
  });
}

void WriteRouteFailure(connect::ResponseWriter& response, const base::Error& err) {
  // Two functions of the same name are chained: the inner one gives a book error its code, the
  // server's one makes an APIError of whatever comes out, so a code and a message are there for
  // other errors too.
  const server::APIError api = server::ToAPIError(ToAPIError(err));
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(RouteStatus(api.code()));
  (void)response.Write(api.code() + ": " + api.message() + "\n");
}

}  // namespace

api::GetBookResponse ToGetBookResponse(const epub::Book& book) {
  api::GetBookResponse r;
  r.Title = book.Title();
  const auto& documents = book.Documents();
  for (size_t i = 0; i < std::min(documents.size(), kMostListed); ++i) {
    r.Documents.push_back({.Path = documents[i].Path, .Offset = documents[i].Offset, .Length = documents[i].Length});
  }
  const auto& parts = book.Parts();
  for (size_t i = 0; i < std::min(parts.size(), kMostListed); ++i) {
    r.Parts.push_back({.Title = parts[i].Title, .Offset = parts[i].Offset, .Level = parts[i].Level});
  }
  const auto& pages = book.Pages();
  for (size_t i = 0; i < std::min(pages.size(), kMostListed); ++i) {
    r.PrintedPages.push_back({.Label = pages[i].Label, .Offset = pages[i].Offset});
  }
  // Taken from the book itself, so the cut lists above don't affect these numbers.
  r.TextBytes = static_cast<int64_t>(book.Text().size());
  r.PageBytes = book.PageBytes();
  r.PageCount = book.PageCount();
  r.Problems = book.Problems();
  return r;
}

base::Error ToAPIError(const base::Error& err) {
  if (const auto* e = base::As<books::Error>(err)) return server::NewAPIError(std::string(CodeOf(e->kind())), e->Message());
  return err;
}

std::optional<books::Baseline> ParseBaseline(std::string_view size, std::string_view mtime) {
  const auto bytes = ParseInt(size);
  if (!bytes) return std::nullopt;
  // The size alone makes a baseline: "10" with an unreadable time gives {10, 0}, while an
  // unreadable size gives none whatever the time is.
  return books::Baseline{.Size = *bytes, .ModTime = ParseInt(mtime).value_or(0)};
}

// Looks up the manifest's type first and falls back to the extension when that type is not listed:
// "IMAGE/PNG; q=1" gives image/png whatever the name, and an unlisted type on "a.mp3" gives
// audio/mpeg. The result is a literal from one of the tables, never text from the book, so the
// view stays valid and the book can't put words of its own into the header.
std::string_view EntryContentType(std::string_view entry, std::string_view media_type) {
  // The manifest's type, without parameters; SVG and markup are not on the list.
  std::string declared(media_type.substr(0, media_type.find(';')));
  while (!declared.empty() && (declared.back() == ' ' || declared.back() == '\t')) declared.pop_back();
  while (!declared.empty() && (declared.front() == ' ' || declared.front() == '\t')) declared.erase(0, 1);
  // Only ASCII letters are folded, so the match does not depend on the locale as tolower would.
  for (char& c : declared) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
      {"image/png", "image/png"},
      {"image/jpeg", "image/jpeg"},
      {"image/gif", "image/gif"},
      {"image/webp", "image/webp"},
      {"image/avif", "image/avif"},
      {"image/bmp", "image/bmp"},
      {"text/css", "text/css; charset=utf-8"},
      {"font/woff", "font/woff"},
      {"font/woff2", "font/woff2"},
      {"font/ttf", "font/ttf"},
      {"font/otf", "font/otf"},
      {"application/font-woff", "font/woff"},
      {"application/font-sfnt", "font/ttf"},
      {"application/vnd.ms-opentype", "font/otf"},
      {"audio/mpeg", "audio/mpeg"},
      {"audio/mp4", "audio/mp4"},
      {"audio/ogg", "audio/ogg"},
      {"audio/wav", "audio/wav"},
      {"video/mp4", "video/mp4"},
      {"video/webm", "video/webm"},
      {"video/ogg", "video/ogg"},
  };
  for (const auto& [known, type] : kMediaTypes) {
    if (declared == known) return type;
  }
  // Only the last path segment is searched, so a dot in a directory name does not count:
  // "v1.2/cover" has no extension.
  const size_t slash = entry.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // SVG is left out: it can carry script.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},     {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
      {"webp", "image/webp"},   {"avif", "image/avif"},  {"bmp", "image/bmp"},    {"css", "text/css; charset=utf-8"},
      {"woff", "font/woff"},    {"woff2", "font/woff2"}, {"ttf", "font/ttf"},     {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},    {"m4a", "audio/mp4"},    {"oga", "audio/ogg"},    {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},    {"wav", "audio/wav"},    {"mp4", "video/mp4"},    {"m4v", "video/mp4"},
      {"webm", "video/webm"},   {"ogv", "video/ogg"},
  };
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return {};
}

// Call this once per Parts and keep the Parts alive while requests are served: the handlers hold a
// plain pointer to the Reader, and a second call would replace reader_ and leave the earlier
// handlers with a dangling one. The factory below refers to host, which must therefore outlive the
// Reader.
base::Result<plugin::readers::service::Composed> Parts::Compose(server::Server& s, const hostclient::Host& host) {
  reader_ = std::make_unique<books::Reader>(
      [&host](const books::VaultID& v) { return std::make_unique<plugin::sdk::host::Client>(host.Files(v)); });
  // Closed after the text upkeep's writes.
  s.OnClose([this]() -> base::Result<void> {
    // The Reader is closed but not freed, so the handlers' pointers stay valid until the Parts
    // goes.
    reader_->Close();
    return base::Ok();
  });

  const books::Reader* reader = reader_.get();
  auto api = s.NewAPI(kServiceName);
  Method<api::GetBookRequest, api::GetBookResponse>(
      api, "GetBook", [reader](const base::Context& ctx, const api::GetBookRequest& req) -> base::Result<api::GetBookResponse> {
        QUORL_ASSIGN_OR_RETURN(auto book, reader->GetBook(ctx, req.Path));
        return ToGetBookResponse(*book);
      });
  Method<api::ReadBookMarkupRequest, api::ReadBookMarkupResponse>(
      api, "ReadBookMarkup",
      [reader](const base::Context& ctx, const api::ReadBookMarkupRequest& req) -> base::Result<api::ReadBookMarkupResponse> {
        QUORL_ASSIGN_OR_RETURN(std::string markup, reader->ReadBookMarkup(ctx, req.Path, req.Document));
        return api::ReadBookMarkupResponse{.Markup = std::move(markup)};
      });
  Method<api::ReadBookEntryRequest, api::ReadBookEntryResponse>(
      api, "ReadBookEntry",
      [reader](const base::Context& ctx, const api::ReadBookEntryRequest& req) -> base::Result<api::ReadBookEntryResponse> {
        QUORL_ASSIGN_OR_RETURN(books::Entry found, reader->ReadBookEntry(ctx, req.Path, req.Entry, BaselineOf(req.Baseline)));
        return api::ReadBookEntryResponse{.Body = std::move(found.Bytes)};
      });
  Method<api::GetCfiRequest, api::GetCfiResponse>(
      api, "GetCfi", [reader](const base::Context& ctx, const api::GetCfiRequest& req) -> base::Result<api::GetCfiResponse> {
        QUORL_ASSIGN_OR_RETURN(std::string cfi, reader->GetCfi(ctx, req.Path, req.Offset));
        return api::GetCfiResponse{.Cfi = std::move(cfi)};
      });
  Method<api::FindOffsetRequest, api::FindOffsetResponse>(
      api, "FindOffset",
      [reader](const base::Context& ctx, const api::FindOffsetRequest& req) -> base::Result<api::FindOffsetResponse> {
        QUORL_ASSIGN_OR_RETURN(int64_t offset, reader->FindOffset(ctx, req.Path, req.Cfi));
        return api::FindOffsetResponse{.Offset = offset};
      });
  // The methods above are mounted without a check after each; a failure among them ends Compose
  // here, before the route is registered.
  QUORL_RETURN_IF_ERROR(api.Err());

  // The route does not go through Method, so it attaches the vault and translates failures itself.
  s.RegisterRoute("entries/{entry...}",
                  connect::HandlerFunc([reader](connect::HttpRequest& request, connect::ResponseWriter& response) {
                    const std::string path = server::QueryValue(request, "path").value_or("");
                    const std::string entry = server::PathValue(request, "entry").value_or("");
                    // Missing parameters become empty strings, which ParseBaseline takes as no
                    // baseline or, for the time alone, as 0.
                    const auto baseline = ParseBaseline(server::QueryValue(request, "size").value_or(""),
                                                        server::QueryValue(request, "mtime").value_or(""));
                    const base::Context ctx =
                        books::WithVault(request.context, books::VaultID(server::GetRequestVault(request.header)));
                    auto body = reader->ReadBookEntry(ctx, path, entry, baseline);
                    if (!body) {
                      WriteRouteFailure(response, body.error());
                      return;
                    }
                    // The type comes from an allow-list, never from sniffing: a
                    // book's page or script must not run with the view's origin.
                    response.header().Set("X-Content-Type-Options", "nosniff");
                    const std::string_view type = EntryContentType(entry, body->MediaType);
                    // An entry whose type is in neither table is offered as a download. Should a
                    // browser open it all the same, the sandbox policy denies it scripts and the
                    // origin of the view.
                    if (type.empty()) {
                      response.header().Set("Content-Type", "application/octet-stream");
                      response.header().Set("Content-Security-Policy", "sandbox");
                      response.header().Set("Content-Disposition", "attachment");
                    } else {
                      response.header().Set("Content-Type", std::string(type));
                    }
                    // The age is 365 days, and immutable tells the browser not to ask again
                    // meanwhile. A changed book is fetched anew only under a different URL, which
                    // the size and mtime parameters bring about when the caller sends them.
                    response.header().Set("Cache-Control", "public, max-age=31536000, immutable");
                    response.WriteHeader(200);
                    // The status 200 is already set, so a failed write can't become an error
                    // response any more and is only reported.
                    if (auto written = response.Write(body->Bytes); !written) {
                      ReportError("write the entry " + entry, written.error());
                    }
                  }));

  // Report points at a member of this Parts, and the writer's ports are given the same pointer, so
  // the Parts must outlive what is returned here.
  return plugin::readers::service::Composed{
      .Writer = std::make_unique<usecase::texts::Writer>(host.WriterPorts(&reports_)),
      .Report = &reports_,
      .Command = {.NoPath = "the text is extracted from a book", .Extracting = "Extracting the text of "}};
}

}  // namespace quorl::plugins::readers_epub::backend::service
