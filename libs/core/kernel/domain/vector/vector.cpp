#include "core/kernel/domain/vector/vector.h"

#include <cmath>

namespace quorl::core::kernel::domain::vector {

int8_t Quantize(double x) {
  if (std::isnan(x)) return 0;
  // Divide first, then multiply: the stored bytes must not depend on how the
  // scale is folded.
  const double r = std::round(x / kScale * 127.0);  // halves away from zero
  if (r >= 127.0) return 127;
  if (r <= -127.0) return -127;
  return static_cast<int8_t>(r);
}

std::vector<int8_t> Bytes(std::span<const float> vector) {
  std::vector<int8_t> out;
  out.reserve(vector.size());
  for (float x : vector) out.push_back(Quantize(static_cast<double>(x)));
  return out;
}

std::vector<uint8_t> CoarseBits(std::span<const int8_t> quantized) {
  std::vector<uint8_t> out((quantized.size() + 7) / 8, 0);
  for (size_t k = 0; k < quantized.size(); ++k) {
    if (quantized[k] > 0) out[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
  }
  return out;
}

double SimilarityBytes(std::span<const float> query, std::span<const int8_t> stored) {
  if (query.size() != stored.size() || query.empty()) return 0;
  const size_t n = query.size();
  // Four lanes, so that the compiler can keep them in one vector register;
  // the sums of b*b stay exact in 32-bit integers up to 2^17 dimensions a lane.
  float dot[4] = {0, 0, 0, 0};
  float qq[4] = {0, 0, 0, 0};
  int32_t bb[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (size_t l = 0; l < 4; ++l) {
      const float q = query[i + l];
      const int32_t b = stored[i + l];
      dot[l] += q * static_cast<float>(b);
      qq[l] += q * q;
      bb[l] += b * b;
    }
  }
  double d = static_cast<double>((dot[0] + dot[1]) + (dot[2] + dot[3]));
  double q2 = static_cast<double>((qq[0] + qq[1]) + (qq[2] + qq[3]));
  double b2 = static_cast<double>((static_cast<int64_t>(bb[0]) + bb[1]) + (static_cast<int64_t>(bb[2]) + bb[3]));
  for (; i < n; ++i) {
    const double q = query[i];
    const double b = stored[i];
    d += q * b;
    q2 += q * q;
    b2 += b * b;
  }
  if (q2 == 0 || b2 == 0) return 0;
  return d / std::sqrt(q2 * b2);
}

}  // namespace quorl::core::kernel::domain::vector
