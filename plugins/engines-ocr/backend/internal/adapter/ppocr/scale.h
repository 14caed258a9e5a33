// Resampling of pictures with a tent (bilinear) kernel whose support widens
// with the shrink factor, so that a page scaled far down still averages
// every source pixel instead of sampling a few.
#pragma once

#include <vector>

#include "engines-ocr/backend/domain/scan/scan.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {

// The whole picture into width x height (aspect ratio not kept).
domain::scan::Image Scale(const domain::scan::Image& src, int width, int height);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
