/*
 * Turns a fetched web page into the title and prose of a link. GetText does the work and
 * GetMetadata goes through it, so both fail for the same reasons and a title alone costs a whole
 * page fetch.
 */
#include "tools-media-importer/backend/service/pages.h"

#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/internal/adapter/webpage/article.h"

namespace quorl::plugins::tools_media_importer::backend::service {

namespace webpage = internal::adapter::webpage;

bool PageProvider::CanHandle(std::string_view address) const { return !domain::address::IsVideoSite(address); }

domain::fetch::Model PageProvider::GetDownloadModel(std::string_view) const {
  return domain::fetch::Model{.Tool = "readability", .Version = "", .Producer = "article"};
}

base::Result<domain::fetch::Text> PageProvider::GetText(const base::Context& ctx, std::string_view address,
                                                        const domain::fetch::PreferredCaptions&) const {
  // An address that does not parse fails here, before the page client is used. The parsed form is
  // dropped: the fetch gets the address as it was written.
  if (auto parsed = domain::address::ParseRaw(address); !parsed) return base::Fail(parsed.error());
  auto article = webpage::FetchArticle(ctx, web_, address);
  if (!article) {
    // The page's own "nothing published" is the downloader's, by identity.
    if (base::Is(article.error(), webpage::ErrNotPublished())) return base::Fail(domain::fetch::ErrNotPublished());
    return base::Fail(article.error());
  }
  domain::fetch::Text text;
  text.Producer = "article";
  text.Prose = std::move(article->Prose);
  text.Title = std::move(article->Title);
  return text;
}

base::Result<domain::fetch::Metadata> PageProvider::GetMetadata(const base::Context& ctx,
                                                                std::string_view address) const {
  // No caption preferences are needed, since GetText ignores them for pages; the prose is dropped
  // with the local text.
  QUORL_ASSIGN_OR_RETURN(domain::fetch::Text text, GetText(ctx, address, {}));
  domain::fetch::Metadata metadata;
  metadata.Title = std::move(text.Title);
  return metadata;
}

}  // namespace quorl::plugins::tools_media_importer::backend::service
