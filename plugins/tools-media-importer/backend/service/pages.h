// The provider of every address off the video site: the page is fetched
// and its readable article becomes the link's text. Pages are never copied.
#pragma once

#include "tools-media-importer/backend/internal/adapter/webpage/client.h"
#include "tools-media-importer/backend/usecase/download/download.h"

namespace quorl::plugins::tools_media_importer::backend::service {

class PageProvider final : public usecase::download::Provider {
 public:
  // web is the process's one page client; it outlives every downloader.
  explicit PageProvider(internal::adapter::webpage::Web& web) : web_(web) {}

  bool CanHandle(std::string_view address) const override;
  domain::fetch::Model GetDownloadModel(std::string_view address) const override;
  base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx, std::string_view address) const override;
  base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                            const domain::fetch::PreferredCaptions& captions) const override;

 private:
  internal::adapter::webpage::Web& web_;
};

}  // namespace quorl::plugins::tools_media_importer::backend::service
