// The PDF engine's records and engines, which moved to the shared PDF
// library, under the names this reader's code uses.
#pragma once

#include "shared/pdf/mupdf.h"

namespace quorl::plugins::readers_pdf::backend::pdf {

using shared::pdf::DescribeOpenCode;
using shared::pdf::Engine;
using shared::pdf::EngineDocument;
using shared::pdf::EngineOptions;
using shared::pdf::OpenCode;
using shared::pdf::OpenFailure;
using shared::pdf::OutlineEntry;
using shared::pdf::PageChar;
using shared::pdf::PageChars;
using shared::pdf::RGBAImage;

}  // namespace quorl::plugins::readers_pdf::backend::pdf
