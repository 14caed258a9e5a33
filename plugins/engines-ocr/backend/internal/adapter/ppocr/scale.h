// Resampling of pictures with a tent (bilinear) kernel whose support widens
// with the shrink factor, so that a page scaled far down still averages
// every source pixel instead of sampling a few.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {

// The whole picture into width x height (aspect ratio not kept).
domain::scan::Image Scale(const domain::scan::Image& src, int width, int height);
// The same, given up between rows once ctx ends (with ctx's error): a whole
// page takes far longer to scale than a model's kernel takes to run.
base::Result<domain::scan::Image> Scale(const base::Context& ctx, const domain::scan::Image& src, int width,
                                        int height);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
