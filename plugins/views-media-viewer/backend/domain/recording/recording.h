// Where a captured recording is stored: a name made from the moment the
// capture started, in the folder the page asked for.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quorl::plugins::views_media_viewer::backend::domain::recording {

// "invalid recording folder"
const base::Error& ErrInvalidFolder();
// "unsupported audio recording format"
const base::Error& ErrUnsupportedFormat();

// The extension of a captured audio type (".wav", ".webm", ".m4a", ".ogg"). Type
// and subtype compare in lower case; parameters are ignored. A malformed
// type fails with the parser's message.
base::Result<std::string> GetExtension(std::string_view media_type);

// "Recording YYYY-MM-DD hh-mm-ss.mmm<ext>" of the start time in UTC, under
// folder ("" for the vault's top folder).
base::Result<std::string> GetPath(std::string_view folder, std::string_view media_type, std::string_view started_at);

}  // namespace quorl::plugins::views_media_viewer::backend::domain::recording
