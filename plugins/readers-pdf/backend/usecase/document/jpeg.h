// Baseline JPEG of a drawn page.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "readers-pdf/backend/pdf/mupdf.h"

namespace quorl::plugins::readers_pdf::backend::usecase::document {

// The colour channels of the image at quality 1 to 100; alpha is dropped.
base::Result<std::string> EncodeJPEG(const pdf::RGBAImage& image, int quality);

}  // namespace quorl::plugins::readers_pdf::backend::usecase::document
