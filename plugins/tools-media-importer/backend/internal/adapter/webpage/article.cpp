/*
 * Turns a page's bytes into a trimmed title and prose. FetchArticle passes the error of a failed
 * fetch on unchanged and hands a fetched body to ExtractPageArticle, which decodes it, looks for
 * the article and fails when there is none or its text is blank.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/article.h"

#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"
#include "tools-media-importer/backend/internal/adapter/webpage/readability.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

QUORL_DEFINE_ERROR(ErrNotPublished, kNotFound, "nothing of the sort is published there")

namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  // Nothing but white space: substr would throw on a start of npos.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

base::Result<PageArticle> ExtractPageArticle(std::string_view bytes) {
  auto article = ExtractArticle(DecodePage(bytes).Text);
  if (!article) return base::Fail(ErrNotPublished());
  PageArticle out{std::string(TrimSpace(article->Title)), std::string(TrimSpace(article->TextContent))};
  // Tested after trimming, so that Prose is never empty; an empty title is let through.
  if (out.Prose.empty()) return base::Fail(ErrNotPublished());
  return out;
}

base::Result<PageArticle> FetchArticle(const base::Context& ctx, Web& web, std::string_view address) {
  auto page = web.Fetch(ctx, address);
  if (!page) return base::Fail(page.error());
  return ExtractPageArticle(page->Body);
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
