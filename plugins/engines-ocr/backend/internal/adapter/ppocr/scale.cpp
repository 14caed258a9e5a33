/*
 * Resizes pictures of four bytes a pixel with a tent filter, one axis at a time. Both forms of
 * Scale make the output with Blank and let Resample fill it, using the weights MakeTaps works out
 * once per axis. The form with a context can stop between rows; it then returns the context's
 * error and drops the part-filled picture.
 */
#include "engines-ocr/backend/internal/adapter/ppocr/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {

namespace {

// For each destination index, the first source index and its weights.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[i] per destination, packed
  // Where the weights of each destination index start; needed because counts differ near the
  // edges.
  std::vector<int> offset;
};

// Both sizes must be above zero. From 4 to 2, index 0 has its centre at 0.5 and a support of 2, so
// sources 0, 1 and 2 weigh 0.75, 0.75 and 0.25, stored as about 0.43, 0.43 and 0.14.
Taps MakeTaps(int src, int dst) {
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  double ratio = static_cast<double>(src) / dst;
  double support = std::max(1.0, ratio);  // tent of half-width 1, widened when shrinking
  for (int i = 0; i < dst; ++i) {
    // Pixel centres lie at half steps; without the two halves the picture would shift against its
    // source.
    double center = (i + 0.5) * ratio - 0.5;
    // The + 1 here and the - 1 below leave out sources exactly at the support's edge, whose weight
    // is zero.
    int lo = static_cast<int>(std::floor(center - support)) + 1;
    int hi = static_cast<int>(std::ceil(center + support)) - 1;
    lo = std::max(lo, 0);
    hi = std::min(hi, src - 1);
    if (hi < lo) hi = lo = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
    t.first[i] = lo;
    t.offset[i] = static_cast<int>(t.weights.size());
    double sum = 0;
    std::vector<double> w;
    for (int j = lo; j <= hi; ++j) {
      double x = std::abs(j - center) / support;
      double v = x < 1 ? 1 - x : 0;
      w.push_back(v);
      sum += v;
    }
    if (sum <= 0) {
      w.assign(w.size(), 0);
      w[0] = 1;
      sum = 1;
    }
    // Dividing by the sum of the weights left after clipping keeps borders as bright as the rest.
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    t.count[i] = static_cast<int>(w.size());
  }
  return t;
}

// Rows between two looks at the context: a few hundred microseconds of a page.
constexpr int kRowsPerLook = 32;

// Scale over a context that may be none; false once it has ended.
bool Resample(const base::Context* ctx, const domain::scan::Image& src, domain::scan::Image& out) {
  const int width = out.Width, height = out.Height;
  // Looks at rows 0, 32, 64 and so on, in both passes.
  const auto going = [ctx](int row) { return ctx == nullptr || row % kRowsPerLook != 0 || !ctx->Done(); };
  Taps xs = MakeTaps(src.Width, width);
  Taps ys = MakeTaps(src.Height, height);
  // Horizontal pass into floats, then vertical into bytes.
  std::vector<float> mid(static_cast<size_t>(width) * src.Height * 4);
  // Every source row is done before the vertical pass, which reads across rows. The floats take
  // room: 1600 columns by 3000 rows need about 77 MB.
  for (int y = 0; y < src.Height; ++y) {
    if (!going(y)) return false;
    const uint8_t* row = src.At(0, y);
    float* to = mid.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = xs.weights.data() + xs.offset[x];
      for (int k = 0; k < xs.count[x]; ++k) {
        const uint8_t* p = row + static_cast<size_t>(xs.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) to[x * 4 + c] = acc[c];
    }
  }
  for (int y = 0; y < height; ++y) {
    if (!going(y)) return false;
    const float* w = ys.weights.data() + ys.offset[y];
    uint8_t* to = out.Pixels.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < ys.count[y]; ++k) {
        const float* p = mid.data() + (static_cast<size_t>(ys.first[y] + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      // The only rounding to bytes, so errors don't add up over two passes; the clamp catches sums
      // that drift just outside the range.
      for (int c = 0; c < 4; ++c) to[x * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return true;
}

// All four channels are 255, and this is what the caller gets when the source is empty.
domain::scan::Image Blank(int width, int height) {
  domain::scan::Image out;
  out.Width = width;
  out.Height = height;
  out.Pixels.assign(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 4, 255);
  return out;
}

// Keeps zero sizes from MakeTaps, which divides by the destination size.
bool IsEmpty(const domain::scan::Image& src, int width, int height) {
  return width <= 0 || height <= 0 || src.Width <= 0 || src.Height <= 0;
}

}  // namespace

domain::scan::Image Scale(const domain::scan::Image& src, int width, int height) {
  domain::scan::Image out = Blank(width, height);
  // Without a context Resample cannot stop early, so its result says nothing.
  if (!IsEmpty(src, width, height)) (void)Resample(nullptr, src, out);
  return out;
}

base::Result<domain::scan::Image> Scale(const base::Context& ctx, const domain::scan::Image& src, int width,
                                        int height) {
  // Tested first so that an ended context fails even for an empty picture, which never reaches
  // Resample.
  if (ctx.Done()) return base::Fail(ctx.Err());
  domain::scan::Image out = Blank(width, height);
  if (!IsEmpty(src, width, height) && !Resample(&ctx, src, out)) return base::Fail(ctx.Err());
  return out;
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
