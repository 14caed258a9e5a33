#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "engines-transcription/backend/internal/adapter/engine/workers/workers.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample {
namespace {

constexpr int kStep = 512;      // table entries per input sample
constexpr double kZeros = 16;  // half-width in samples of the lower rate
constexpr size_t kCheckEvery = 65536;

double GetBlackmanWindow(double u) {
  if (u < -1 || u > 1) return 0;
  return 0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2 * std::numbers::pi * u);
}

double Sinc(double t) {
  if (t == 0) return 1;
  double x = std::numbers::pi * t;
  return std::sin(x) / x;
}

struct Kernel {
  std::vector<double> values;
  int step = kStep;
};

Kernel BuildKernel(double scale, double half_width) {
  Kernel k;
  size_t n = static_cast<size_t>(kStep * half_width) + 2;
  k.values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(i) / kStep;
    k.values[i] = Sinc(scale * x) * GetBlackmanWindow(x / half_width);
  }
  return k;
}

void Fill(const std::vector<float>& in, double ratio, double half_width, const Kernel& kernel, size_t from,
          size_t to, std::vector<float>& out) {
  const auto n = static_cast<int64_t>(in.size());
  const auto entries = static_cast<int64_t>(kernel.values.size());
  for (size_t i = from; i < to; ++i) {
    double c = static_cast<double>(i) / ratio;
    int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(c - half_width)));
    int64_t hi = std::min<int64_t>(n - 1, static_cast<int64_t>(std::floor(c + half_width)));
    double sum = 0, weights = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      double p = std::abs(c - static_cast<double>(j)) * kernel.step;
      auto k = static_cast<int64_t>(p);
      if (k + 1 >= entries) continue;
      double f = p - static_cast<double>(k);
      double w = (1 - f) * kernel.values[static_cast<size_t>(k)] + f * kernel.values[static_cast<size_t>(k + 1)];
      sum += static_cast<double>(in[static_cast<size_t>(j)]) * w;
      weights += w;
    }
    out[i] = weights == 0 ? 0.0f : static_cast<float>(sum / weights);
  }
}

}  // namespace

base::Result<std::vector<float>> Convert(const base::Context& ctx, std::vector<float> samples, int from_rate,
                                         int to_rate, int workers) {
  if (from_rate == to_rate || from_rate <= 0 || samples.empty()) return samples;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double scale = std::min(ratio, 1.0);
  const double half_width = kZeros / scale;
  const Kernel kernel = BuildKernel(scale, half_width);
  const auto total = static_cast<size_t>(static_cast<double>(samples.size()) * ratio);
  std::vector<float> out(total);
  const size_t tasks = std::max<size_t>(1, std::min<size_t>(total, static_cast<size_t>(workers::Resolve(workers))));
  workers::RunTasks(static_cast<int>(tasks), [&](int t) {
    const size_t from = total * static_cast<size_t>(t) / tasks;
    const size_t to = total * (static_cast<size_t>(t) + 1) / tasks;
    for (size_t at = from; at < to; at += kCheckEvery) {
      if (ctx.Done()) return;
      Fill(samples, ratio, half_width, kernel, at, std::min(to, at + kCheckEvery), out);
    }
  });
  if (ctx.Done()) return base::Fail(ctx.Err());
  return out;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample
