// The stand-in for the video provider in tests of the whole program: fixed
// facts, captions and a silent WAV for every video-site address, with no
// outside program and no network.
#pragma once

#include <string>

#include "tools-media-importer/backend/usecase/download/download.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

class MockVideo final : public Provider, public Player {
 public:
  bool CanHandle(std::string_view address) const override;
  domain::fetch::Model GetDownloadModel(std::string_view address) const override;
  base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx, std::string_view address) const override;
  base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                            const domain::fetch::PreferredCaptions& captions) const override;
  base::Result<domain::fetch::Copy> Download(const base::Context& ctx, std::string_view address,
                                             const domain::fetch::Media& media,
                                             const ports::OutputSink& sink) const override;
  const Player* AsPlayer() const override { return this; }
};

// Three seconds of silence: 8000 unsigned 8-bit mono samples a second.
std::string WriteQuietWAV();

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
