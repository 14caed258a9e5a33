// A link's text from its web page: the page fetched, its bytes decoded and
// its readable article found ("extract an article").
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

// "nothing of the sort is published there": no article, or one without text.
const base::Error& ErrNotPublished();

struct PageArticle {
  std::string Title;  // trimmed
  std::string Prose;  // the article's text, trimmed; never empty
};

// The article of a page's bytes: the character set told from the bytes,
// decoded, composed, parsed and the article found.
base::Result<PageArticle> ExtractPageArticle(std::string_view bytes);

// Fetches the address through web and extracts its article.
base::Result<PageArticle> FetchArticle(const base::Context& ctx, Web& web, std::string_view address);

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
