// The EPUB reader's process: its JSON API over the book use cases and the
// route that serves archive entries to the reading view; the readers'
// program adds the command that extracts a book's text and the file-change
// event that keeps the text versions up to date.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/readers/service/service.h"
#include "plugin/sdk/server/server.h"
#include "readers-epub/backend/api/records.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/usecase/books/books.h"
#include "readers-epub/backend/usecase/texts/texts.h"

namespace quorl::plugins::readers_epub::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.readers.epub";

// The book as the view reads it: at most 1000 documents, parts and pages.
api::GetBookResponse ToGetBookResponse(const epub::Book& book);
// A use-case error as the API error of its kind; other errors unchanged.
base::Error ToAPIError(const base::Error& err);
// The entries route's baseline: none when the size is no decimal number;
// a time that is none compares the size alone.
std::optional<usecase::books::Baseline> ParseBaseline(std::string_view size, std::string_view mtime);
// The type an archive entry is served as: images, fonts, style sheets,
// audio and video, by the media type the manifest gives it when that is one
// of them, else by the name's extension; empty for anything else, which is
// served as an attachment that never runs in the view's origin.
std::string_view EntryContentType(std::string_view entry, std::string_view media_type = {});

// The reader's parts: the book use case, its API and the entries route.
class Parts {
 public:
  base::Result<plugin::readers::service::Composed> Compose(plugin::sdk::server::Server& s,
                                                           const plugin::readers::hostclient::Host& host);

 private:
  const plugin::readers::hostclient::StderrReports reports_{"readers-epub"};  // lent to the writer and upkeep
  std::unique_ptr<usecase::books::Reader> reader_;
};

}  // namespace quorl::plugins::readers_epub::backend::service
