#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <numeric>

#include "engines-transcription/backend/internal/adapter/engine/workers/workers.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample {
namespace {

constexpr int kStep = 512;     // table entries per input sample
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

// The weights of one output position among the p that repeat: output
// i = m·p + k weighs inputs m·q + lo … m·q + lo + w.size() − 1.
struct Phase {
  int64_t lo = 0;
  std::vector<double> w;
  double sum = 0;
};

struct Kernel {
  std::vector<double> values;
  int step = kStep;
  // When to ÷ from reduces to p ÷ q with p small, the weights repeat every
  // p outputs and are worked out once per call.
  int64_t p = 0, q = 0;
  std::vector<Phase> phases;
};

constexpr int64_t kMaxPhases = 8192;

double Weight(const Kernel& kernel, double distance) {
  double p = std::abs(distance) * kernel.step;
  auto k = static_cast<int64_t>(p);
  if (k + 1 >= static_cast<int64_t>(kernel.values.size())) return 0;
  double f = p - static_cast<double>(k);
  return (1 - f) * kernel.values[static_cast<size_t>(k)] + f * kernel.values[static_cast<size_t>(k + 1)];
}

Kernel BuildKernel(double scale, double half_width, int from_rate, int to_rate) {
  Kernel k;
  size_t n = static_cast<size_t>(kStep * half_width) + 2;
  k.values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(i) / kStep;
    k.values[i] = Sinc(scale * x) * GetBlackmanWindow(x / half_width);
  }
  const int64_t g = std::gcd(int64_t(from_rate), int64_t(to_rate));
  if (g > 0 && to_rate / g <= kMaxPhases) {
    k.p = to_rate / g;
    k.q = from_rate / g;
    k.phases.resize(static_cast<size_t>(k.p));
    for (int64_t ph = 0; ph < k.p; ++ph) {
      const double c = static_cast<double>(ph * k.q) / static_cast<double>(k.p);
      Phase& phase = k.phases[static_cast<size_t>(ph)];
      phase.lo = static_cast<int64_t>(std::ceil(c - half_width));
      const auto hi = static_cast<int64_t>(std::floor(c + half_width));
      for (int64_t j = phase.lo; j <= hi; ++j) {
        phase.w.push_back(Weight(k, c - static_cast<double>(j)));
        phase.sum += phase.w.back();
      }
    }
  }
  return k;
}

// Outputs [from, to): in holds the inputs from index base on; last is the
// largest input index that counts (the recording's last, or the last
// received while more may come).
void Fill(std::span<const float> in, int64_t base, int64_t last, double ratio, double half_width, const Kernel& kernel,
          size_t from, size_t to, float* out) {
  const auto entries = static_cast<int64_t>(kernel.values.size());
  for (size_t i = from; i < to; ++i) {
    if (kernel.p > 0) {
      // Away from both ends every weight is there: the phase's own table.
      const auto ii = static_cast<int64_t>(i);
      const Phase& phase = kernel.phases[static_cast<size_t>(ii % kernel.p)];
      const int64_t start = (ii / kernel.p) * kernel.q + phase.lo;
      if (start >= 0 && start + static_cast<int64_t>(phase.w.size()) - 1 <= last) {
        const float* x = in.data() + (start - base);
        double sum = 0;
        for (size_t t = 0; t < phase.w.size(); ++t) sum += static_cast<double>(x[t]) * phase.w[t];
        out[i] = phase.sum == 0 ? 0.0f : static_cast<float>(sum / phase.sum);
        continue;
      }
    }
    double c = static_cast<double>(i) / ratio;
    int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(c - half_width)));
    int64_t hi = std::min<int64_t>(last, static_cast<int64_t>(std::floor(c + half_width)));
    double sum = 0, weights = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      double p = std::abs(c - static_cast<double>(j)) * kernel.step;
      auto k = static_cast<int64_t>(p);
      if (k + 1 >= entries) continue;
      double f = p - static_cast<double>(k);
      double w = (1 - f) * kernel.values[static_cast<size_t>(k)] + f * kernel.values[static_cast<size_t>(k + 1)];
      sum += static_cast<double>(in[static_cast<size_t>(j - base)]) * w;
      weights += w;
    }
    out[i] = weights == 0 ? 0.0f : static_cast<float>(sum / weights);
  }
}

// Fills outputs [from, to) on up to workers tasks, looking at ctx every
// kCheckEvery outputs of each; false when ctx ended.
bool FillParallel(const base::Context& ctx, std::span<const float> in, int64_t base, int64_t last, double ratio,
                  double half_width, const Kernel& kernel, size_t from, size_t to, int worker_count, float* out) {
  const size_t total = to - from;
  if (total == 0) return !ctx.Done();
  const size_t tasks =
      std::max<size_t>(1, std::min<size_t>(total, static_cast<size_t>(workers::Resolve(worker_count))));
  workers::RunTasks(static_cast<int>(tasks), [&](int t) {
    const size_t a = from + total * static_cast<size_t>(t) / tasks;
    const size_t b = from + total * (static_cast<size_t>(t) + 1) / tasks;
    for (size_t at = a; at < b; at += kCheckEvery) {
      if (ctx.Done()) return;
      Fill(in, base, last, ratio, half_width, kernel, at, std::min(b, at + kCheckEvery), out);
    }
  });
  return !ctx.Done();
}

}  // namespace

base::Result<std::vector<float>> Convert(const base::Context& ctx, std::vector<float> samples, int from_rate,
                                         int to_rate, int workers) {
  if (from_rate == to_rate || from_rate <= 0 || samples.empty()) return samples;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double scale = std::min(ratio, 1.0);
  const double half_width = kZeros / scale;
  const Kernel kernel = BuildKernel(scale, half_width, from_rate, to_rate);
  const auto total = static_cast<size_t>(static_cast<double>(samples.size()) * ratio);
  std::vector<float> out(total);
  if (!FillParallel(ctx, samples, 0, static_cast<int64_t>(samples.size()) - 1, ratio, half_width, kernel, 0, total,
                    workers, out.data())) {
    return base::Fail(ctx.Err());
  }
  return out;
}

struct Stream::State {
  bool passthrough = false;
  double ratio = 1, half_width = 0;
  Kernel kernel;
  int workers = 0;
  std::vector<float> in;  // inputs from index base on
  int64_t base = 0;
  int64_t received = 0;
  std::vector<float> out;

  // Outputs up to (not including) the first whose inputs are not all there,
  // and never beyond what the inputs so far make.
  size_t Ready() const {
    const auto cap = static_cast<size_t>(static_cast<double>(received) * ratio);
    size_t i = out.size();
    // A first guess below the bound, then up to it.
    const double guess = std::floor((static_cast<double>(received) - half_width - 2) * ratio);
    if (guess > static_cast<double>(i)) i = std::min(cap, static_cast<size_t>(guess));
    while (i < cap && static_cast<int64_t>(std::floor(static_cast<double>(i) / ratio + half_width)) < received) ++i;
    return i;
  }

  bool Emit(const base::Context& ctx, size_t to, int64_t last) {
    const size_t from = out.size();
    if (to <= from) return !ctx.Done();
    out.resize(to);
    if (!FillParallel(ctx, in, base, last, ratio, half_width, kernel, from, to, workers, out.data())) return false;
    // Drop the inputs no later output weighs.
    const auto keep =
        std::max<int64_t>(base, static_cast<int64_t>(std::ceil(static_cast<double>(to) / ratio - half_width)) - 1);
    if (keep - base > static_cast<int64_t>(in.size() / 2)) {
      in.erase(in.begin(), in.begin() + (keep - base));
      base = keep;
    }
    return true;
  }
};

Stream::Stream(int from_rate, int to_rate, int workers, size_t expected_inputs) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.workers = workers;
  s.passthrough = from_rate == to_rate || from_rate <= 0;
  if (s.passthrough) {
    s.out.reserve(expected_inputs);
    return;
  }
  s.ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double scale = std::min(s.ratio, 1.0);
  s.half_width = kZeros / scale;
  s.kernel = BuildKernel(scale, s.half_width, from_rate, to_rate);
  s.out.reserve(static_cast<size_t>(static_cast<double>(expected_inputs) * s.ratio) + 1);
}

Stream::~Stream() = default;

base::Result<void> Stream::Push(const base::Context& ctx, std::span<const float> block) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  State& s = *state_;
  if (s.passthrough) {
    s.out.insert(s.out.end(), block.begin(), block.end());
    return base::Ok();
  }
  s.in.insert(s.in.end(), block.begin(), block.end());
  s.received += static_cast<int64_t>(block.size());
  // Outputs are made in batches, so the workers have something to share.
  const size_t ready = s.Ready();
  if (ready - s.out.size() < kCheckEvery) return base::Ok();
  if (!s.Emit(ctx, ready, s.received - 1)) return base::Fail(ctx.Err());
  return base::Ok();
}

base::Result<std::vector<float>> Stream::Finish(const base::Context& ctx) {
  State& s = *state_;
  if (!s.passthrough) {
    const auto total = static_cast<size_t>(static_cast<double>(s.received) * s.ratio);
    if (!s.Emit(ctx, total, s.received - 1)) return base::Fail(ctx.Err());
    s.in = std::vector<float>();
  }
  if (ctx.Done()) return base::Fail(ctx.Err());
  return std::move(s.out);
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample
