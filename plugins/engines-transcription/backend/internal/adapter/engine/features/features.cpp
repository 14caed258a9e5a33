/*
 * Turns 16 kHz samples into log-mel features, one normalised row of frames per band. The samples
 * are pre-emphasised and mirrored at both ends, then a first round of tasks writes each frame's
 * power spectrum into a shared table. A second round reads that table band by band, so it can
 * start only when the first has finished. Tasks write to separate ranges, by frame and then by
 * band, and therefore need no lock.
 */
#include "engines-transcription/backend/internal/adapter/engine/features/features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "engines-transcription/backend/internal/adapter/engine/workers/workers.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features {
namespace {

constexpr int kRate = 16000;
constexpr int kWindow = 400;
// Half a transform on each side puts the centre of frame t on sample t * kHop.
constexpr int kPad = kFftSize / 2;
constexpr double kPreemphasis = 0.97;
// Keeps the logarithm finite for silent bands: an energy of 0 becomes about -16.64.
constexpr double kLogGuard = 5.960464477539063e-8;  // 2^-24
// Added to the deviation, so a band that never changes gives zeros instead of a division by zero.
constexpr double kNormGuard = 1e-5;

// Takes 0.97 of the previous sample from each one; the first is kept whole. 1, 1, 1 becomes 1,
// 0.03, 0.03.
std::vector<double> ApplyPreemphasis(std::span<const float> x) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = i == 0 ? double(x[0]) : double(x[i]) - kPreemphasis * double(x[i - 1]);
  }
  return y;
}

// Reflects without repeating the edge sample: for n = 4, index -1 gives 1 and index 4 gives 2.
// Working modulo the period also covers inputs shorter than the padding, which are reflected
// several times.
int64_t GetMirroredIndex(int64_t i, int64_t n) {
  // The period would be 0 here, and the remainder below undefined.
  if (n == 1) return 0;
  if (i >= 0 && i < n) return i;
  const int64_t period = 2 * n - 2;
  int64_t m = (period + (i % period)) % period;
  return m >= n ? period - m : m;
}

std::vector<double> PadReflect(const std::vector<double>& y) {
  const auto n = static_cast<int64_t>(y.size());
  std::vector<double> out(y.size() + 2 * kPad);
  for (int64_t i = 0; i < static_cast<int64_t>(out.size()); ++i) {
    out[static_cast<size_t>(i)] = y[static_cast<size_t>(GetMirroredIndex(i - kPad, n))];
  }
  return out;
}

std::vector<double> GetHannWindow() {
  std::vector<double> w(kFftSize, 0.0);
  const int offset = (kFftSize - kWindow) / 2;
  // Dividing by kWindow, not kWindow - 1, makes the window periodic: 0 at i = 0, 1 at i = 200. The
  // rest of the transform length stays zero on both sides.
  for (int i = 0; i < kWindow; ++i) w[offset + i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kWindow);
  return w;
}

std::vector<std::complex<double>> GetTwiddles() {
  std::vector<std::complex<double>> t(kFftSize / 2);
  for (int k = 0; k < kFftSize / 2; ++k) t[k] = std::polar(1.0, -2 * std::numbers::pi * k / kFftSize);
  return t;
}

// In place, radix 2: bit-reversal permutation, then the butterflies.
void Fft(std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& twiddles) {
  const size_t n = a.size();
  // j runs through the bit-reversed values of i (for n = 8: 4, 2, 6, 1 …), which requires n to be
  // a power of two. Swapping only when i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t stride = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = a[i + k];
        // One table serves all stages: a stage of length len uses every stride-th entry.
        std::complex<double> v = a[i + k + len / 2] * twiddles[k * stride];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

double GetMelStep() { return std::log(6.4) / 27.0; }
// Linear up to 1000 Hz, which is mel 15, and logarithmic above, where 27 mels span a factor of
// 6.4, so 6400 Hz is mel 42.
double HzToMel(double f) { return f < 1000 ? f / (200.0 / 3) : 15 + std::log(f / 1000) / GetMelStep(); }
double MelToHz(double m) { return m < 15 ? m * (200.0 / 3) : 1000 * std::exp((m - 15) * GetMelStep()); }

void Normalize(std::span<float> row, std::span<const double> values) {
  const auto t = static_cast<double>(values.size());
  double mean = 0;
  for (double x : values) mean += x;
  mean /= t;
  double var = 0;
  for (double x : values) var += (x - mean) * (x - mean);
  // Divides by the count, not the count less one, so a single frame is allowed and gives 0.
  const double sd = std::sqrt(var / t) + kNormGuard;
  for (size_t i = 0; i < values.size(); ++i) row[i] = static_cast<float>((values[i] - mean) / sd);
}

}  // namespace

std::vector<MelFilter> GetMelBank() {
  const double lo = HzToMel(0), hi = HzToMel(kRate / 2.0);
  std::vector<double> edges(kBands + 2);
  for (int j = 0; j < kBands + 2; ++j) edges[j] = MelToHz(lo + j * (hi - lo) / (kBands + 1));
  std::vector<MelFilter> bank(kBands);
  for (int m = 0; m < kBands; ++m) {
    const double l = edges[m], c = edges[m + 1], u = edges[m + 2];
    MelFilter& f = bank[m];
    bool started = false;
    for (int k = 0; k < kBins; ++k) {
      const double fk = double(k) * kRate / kFftSize;
      const double r = std::min((fk - l) / (c - l), (u - fk) / (u - c));
      // The positive bins of a triangle are contiguous, so first_bin and the weights describe the
      // whole filter.
      if (r <= 0) continue;
      if (!started) f.first_bin = k;
      started = true;
      f.weights.push_back(r * 2 / (u - l));
    }
  }
  return bank;
}

LogMel GetLogMel(std::span<const float> samples, int worker_count) {
  LogMel out;
  if (samples.empty()) return out;
  const int workers = workers::Resolve(worker_count);
  // The last frame starts at most samples.size() into the padded signal, which leaves a full
  // transform length to read.
  const auto frames = static_cast<int64_t>(samples.size() / kHop + 1);
  out.frames = frames;
  out.values.resize(static_cast<size_t>(kBands * frames));
  const std::vector<double> padded = PadReflect(ApplyPreemphasis(samples));
  const std::vector<double> window = GetHannWindow();
  const auto twiddles = GetTwiddles();
  const std::vector<MelFilter> bank = GetMelBank();
  std::vector<double> power(static_cast<size_t>(frames) * kBins);

  const int64_t k1 = std::max<int64_t>(1, std::min<int64_t>(frames, workers));
  workers::RunTasks(static_cast<int>(k1), [&](int i) {
    std::vector<std::complex<double>> scratch(kFftSize);
    // Covers all frames without gap or overlap: 10 frames on 3 tasks give 0–3, 3–6 and 6–10.
    const int64_t from = frames * i / k1, to = frames * (i + 1) / k1;
    for (int64_t t = from; t < to; ++t) {
      const double* x = padded.data() + t * kHop;
      for (int j = 0; j < kFftSize; ++j) scratch[j] = {x[j] * window[j], 0.0};
      Fft(scratch, twiddles);
      double* p = power.data() + t * kBins;
      for (int k = 0; k < kBins; ++k) p[k] = std::norm(scratch[k]);
    }
  });

  const int k2 = std::max(1, std::min(workers, kBands));
  workers::RunTasks(k2, [&](int i) {
    std::vector<double> row(static_cast<size_t>(frames));
    const int from = kBands * i / k2, to = kBands * (i + 1) / k2;
    for (int m = from; m < to; ++m) {
      const MelFilter& f = bank[m];
      for (int64_t t = 0; t < frames; ++t) {
        const double* p = power.data() + t * kBins + f.first_bin;
        double e = 0;
        for (size_t j = 0; j < f.weights.size(); ++j) e += f.weights[j] * p[j];
        // Stored as float32 first, as the band energies are, then normalised.
        row[static_cast<size_t>(t)] = static_cast<float>(std::log(e + kLogGuard));
      }
      Normalize(std::span<float>(out.values).subspan(static_cast<size_t>(m * frames), static_cast<size_t>(frames)),
                row);
    }
  });
  return out;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::features
