/*
 * Runs the layout model on a page and turns its answer into regions in reading order. Regions
 * squeezes the page to the model's square input, runs the session, and hands the output to
 * DecodeRows, which discards unusable rows, and then to Distinct, which removes overlaps and
 * sorts. OpenLayout must have set the session, labels and thresholds first. Calls to Regions on
 * one Layout take turns, as they share the input buffer.
 */
#include "engines-ocr/backend/internal/adapter/engine/layout.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "engines-ocr/backend/internal/adapter/ppocr/scale.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

namespace scan = domain::scan;

namespace {

constexpr std::string_view kLayoutOutput = "fetch_name_0";
constexpr double kInsideShare = 0.9;

double IntersectionOverUnion(const scan::Rect& a, const scan::Rect& b) {
  double inter = static_cast<double>(a.Intersect(b).Area());
  if (inter <= 0) return 0;
  double denominator = static_cast<double>(a.Area()) + static_cast<double>(b.Area()) - inter;
  return denominator > 0 ? inter / denominator : 0;
}

}  // namespace

std::vector<Region> Distinct(std::vector<Region> regions, double overlap) {
  // Strongest first, so that each region is compared only with stronger or equally strong ones
  // already kept. NaN is sorted last by hand, since comparing it with > would break the ordering
  // the sort relies on.
  std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    if (std::isnan(a.Score)) return false;
    if (std::isnan(b.Score)) return true;
    return a.Score > b.Score;
  });
  std::vector<Region> kept;
  for (auto& r : regions) {
    bool drop = false;
    for (const auto& k : kept) {
      double inter = static_cast<double>(r.Rect.Intersect(k.Rect).Area());
      // The second test measures against the weaker region's own area, so it works one way only. A
      // weak 1000 x 1000 region around a strong 50 x 50 one shares 2500 of 1000000 and stays; with
      // the scores swapped the small one goes.
      if (IntersectionOverUnion(r.Rect, k.Rect) > overlap || inter > kInsideShare * static_cast<double>(r.Rect.Area())) {
        drop = true;
        break;
      }
    }
    if (!drop) kept.push_back(std::move(r));
  }
  // Stable, so regions with equal order numbers keep the strongest-first order of the first sort.
  std::stable_sort(kept.begin(), kept.end(), [](const Region& a, const Region& b) { return a.Order < b.Order; });
  return kept;
}

std::vector<Region> DecodeRows(std::span<const float> rows, const std::vector<std::string>& labels, float minimum,
                               const scan::Rect& bounds) {
  std::vector<Region> out;
  // Clamped before the cast, because converting a float that does not fit the integer type is
  // undefined. The limit of 1e9 also fits the int the callers narrow to.
  auto truncate = [](float v) -> int64_t {
    if (std::isnan(v)) return 0;
    double t = std::trunc(static_cast<double>(v));
    return static_cast<int64_t>(std::clamp(t, -1e9, 1e9));
  };
  for (size_t i = 0; i + 7 <= rows.size(); i += 7) {
    const float* row = rows.data() + i;
    // Must come before truncate, which would turn NaN into class 0, a real label.
    if (std::isnan(row[0])) continue;
    int64_t cls = truncate(row[0]);
    if (cls < 0 || cls >= static_cast<int64_t>(labels.size())) continue;
    float score = row[1];
    // NaN is never smaller than anything, so the first comparison alone would let it through.
    if (minimum > score || std::isnan(score)) continue;
    scan::Rect r = scan::MakeRect(static_cast<int>(truncate(row[2])), static_cast<int>(truncate(row[3])),
                                  static_cast<int>(truncate(row[4])), static_cast<int>(truncate(row[5])));
    // Cut to the page before the emptiness check, so a region wholly outside it is dropped as
    // well.
    r = r.Intersect(bounds);
    if (r.Empty()) continue;
    out.push_back({labels[static_cast<size_t>(cls)], score, r, static_cast<int>(truncate(row[6]))});
  }
  return out;
}

Layout::~Layout() { Close(); }

void Layout::Close() { session_.reset(); }

base::Result<std::vector<Region>> Layout::Regions(const base::Context& ctx, const scan::Image& page) {
  // Held through the whole run, as flat_ is the model's input until RunFloat returns.
  std::lock_guard lock(mu_);
  // Also keeps the scale factors below from dividing by zero.
  if (page.Width <= 0 || page.Height <= 0) return std::vector<Region>{};
  if (!session_) return base::Fail(base::NewError("the layout model is closed"));
  const auto& outputs = session_->Outputs();
  if (std::find(outputs.begin(), outputs.end(), kLayoutOutput) == outputs.end()) {
    return base::Fail(base::Errorf("the layout model answered with %v and not %s", outputs, kLayoutOutput));
  }
  constexpr size_t kPlane = static_cast<size_t>(kLayoutSide) * kLayoutSide;
  flat_.resize(kPlane * 3);
  QUORL_ASSIGN_OR_RETURN(scan::Image small, ppocr::Scale(ctx, page, kLayoutSide, kLayoutSide));
  for (size_t i = 0; i < kPlane; ++i) {
    const uint8_t* p = small.Pixels.data() + i * 4;
    // Pixels come interleaved and the model takes one plane after another: the second channel of
    // pixel 5 lands at 640000 + 5. The fourth byte is left out.
    for (size_t c = 0; c < 3; ++c) flat_[c * kPlane + i] = p[c] / 255.0F;
  }
  const float shape[2] = {static_cast<float>(kLayoutSide), static_cast<float>(kLayoutSide)};
  // Height first, then width: a page 1000 wide and 2000 high gives 0.4 and 0.8.
  const float factor[2] = {static_cast<float>(kLayoutSide) / static_cast<float>(page.Height),
                           static_cast<float>(kLayoutSide) / static_cast<float>(page.Width)};
  const shared::onnx::FloatInput inputs[] = {
      {"im_shape", shape, {1, 2}},
      {"image", flat_, {1, 3, kLayoutSide, kLayoutSide}},
      {"scale_factor", factor, {1, 2}},
  };
  const std::string out_name(kLayoutOutput);
  QUORL_ASSIGN_OR_RETURN(auto outs, session_->RunFloat(ctx, inputs, std::span(&out_name, 1)));
  return Distinct(DecodeRows(outs[0].data, labels_, minimum_, page.Bounds()), overlap_);
}

base::Result<std::unique_ptr<Layout>> OpenLayout(const shared::onnx::Engine& runtime, const std::string& cache_dir,
                                                 const std::string& model_path,
                                                 const shared::onnx::SessionOptions& options,
                                                 const domain::settings::LayoutModel& settings) {
  (void)cache_dir;  // compiled-model caches are the execution provider's; the CPU keeps none
  auto session = shared::onnx::NewSession(runtime, model_path, options);
  if (!session) return base::Fail(base::Errorf("layout model %s: %w", model_path, session.error()));
  // The constructor is private and open to this friend only, so make_unique cannot be used.
  std::unique_ptr<Layout> layout(new Layout());
  layout->session_ = std::make_unique<shared::onnx::Session>(std::move(*session));
  layout->labels_ = settings.GetLabels();
  // Zero or less counts as not set and takes the default.
  layout->minimum_ = settings.Minimum > 0 ? settings.Minimum : kDefaultLayoutMinimum;
  layout->overlap_ = settings.Overlap > 0 ? settings.Overlap : kDefaultOverlap;
  return layout;
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
