// Pictures from their bytes: PNG, JPEG, GIF (its first frame) and WebP, the
// format told by content. Sizes are checked in the headers before anything
// is decoded, and transparency is laid over white.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {

inline constexpr int64_t kMaxPixels = 50'000'000;

// "image is %dx%d pixels, over the limit" above max_pixels; a format that
// is none of the four, or damaged data, fails with the decoder's text.
base::Result<domain::scan::Image> DecodeImage(std::span<const uint8_t> bytes, int64_t max_pixels = kMaxPixels);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
