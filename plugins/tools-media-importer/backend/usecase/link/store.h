// What a link keeps in the plugin's store: the player page of a video, the
// names of its media copies, and its fetched text as segments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/textversion.h"
#include "tools-media-importer/backend/domain/fetch/fetch.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// The page that embeds the player of a video address; empty when the
// address has no player. Every value is escaped for where it stands.
std::string RenderPlayerPage(std::string_view address);

// "5 MB" from 2^20 bytes on, else "12 bytes".
std::string GetSizeText(int64_t bytes);

// Whether a store file name is a finished media copy of the key.
bool IsCopyOf(std::string_view name, std::string_view key);

// One segment per cue (text and a line end, a time selector), or one
// segment of the prose as it stands.
base::Result<std::vector<shared::note::domain::TextSegment>> GetSegments(const domain::fetch::Text& text);

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
