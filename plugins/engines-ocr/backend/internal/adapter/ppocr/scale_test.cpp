/*
 * Checks the two overloads of Scale against each other: under a context that has not ended their
 * pictures are equal, and under a cancelled one the call gives the context's own error.
 */
#include "engines-ocr/backend/internal/adapter/ppocr/scale.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {
namespace {

namespace scan = domain::scan;

scan::Image Stripes(int w, int h) {
  scan::Image img{w, h, {}};
  img.Pixels.resize(static_cast<size_t>(w) * h * 4);
  // Byte i belongs to pixel i / 4, so column 2 holds 14, 15, 16 and 17 in its four channels; from
  // column 37 on the cast wraps past 255.
  for (size_t i = 0; i < img.Pixels.size(); ++i) img.Pixels[i] = static_cast<uint8_t>((i / 4 % w) * 7 + i % 4);
  return img;
}

TEST(Scale, UnderALiveContextItIsThePlainScale) {
  const scan::Image page = Stripes(300, 200);
  for (auto [w, h] : {std::pair{100, 70}, std::pair{640, 480}, std::pair{1, 1}, std::pair{0, 5}}) {
    auto scaled = Scale(base::Context::Background(), page, w, h);
    ASSERT_TRUE(scaled) << scaled.error().Message();
    EXPECT_EQ(*scaled, Scale(page, w, h)) << w << " x " << h;
  }
}

TEST(Scale, AnEndedContextGivesItsError) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto scaled = Scale(ctx, Stripes(300, 200), 100, 70);
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error(), ctx.Err());
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
