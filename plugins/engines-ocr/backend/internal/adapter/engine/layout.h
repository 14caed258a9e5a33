// The first stage of reading a page: a document-layout model divides the
// page into regions (body text, titles, tables, pictures, ...), duplicates
// and nested detections are removed, and the regions come in the model's
// reading order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "engines-ocr/backend/domain/settings/settings.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

struct Region {
  std::string Label;
  float Score = 0;
  domain::scan::Rect Rect;  // inside the page, never empty
  int Order = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

inline constexpr int kLayoutSide = 800;
inline constexpr double kDefaultOverlap = 0.6;
inline constexpr float kDefaultLayoutMinimum = 0.4F;

// Drops every region that overlaps a stronger kept one by more than the
// threshold (intersection over union), or lies more than nine tenths inside
// one; the rest by their order numbers, ties strongest first.
std::vector<Region> Distinct(std::vector<Region> regions, double overlap);

// Decodes the model's rows of 7 (class, score, x1, y1, x2, y2, order) into
// regions of a page of the given bounds, before Distinct.
std::vector<Region> DecodeRows(std::span<const float> rows, const std::vector<std::string>& labels, float minimum,
                               const domain::scan::Rect& bounds);

class Layout {
 public:
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // The page's regions in reading order; none for an empty page. ctx's end
  // stops the model's run part-way, which then fails with ctx's error.
  base::Result<std::vector<Region>> Regions(const base::Context& ctx, const domain::scan::Image& page);
  // Releases the session; a second call does nothing.
  void Close();

 private:
  friend base::Result<std::unique_ptr<Layout>> OpenLayout(const shared::onnx::Engine&, const std::string&,
                                                          const std::string&, const shared::onnx::SessionOptions&,
                                                          const domain::settings::LayoutModel&);
  Layout() = default;

  std::unique_ptr<shared::onnx::Session> session_;
  std::vector<std::string> labels_;
  float minimum_ = kDefaultLayoutMinimum;
  double overlap_ = kDefaultOverlap;
  std::mutex mu_;
  std::vector<float> flat_;  // 3 x 800 x 800, made at the first call
};

// "layout model %s: %w" when the session does not open.
base::Result<std::unique_ptr<Layout>> OpenLayout(const shared::onnx::Engine& runtime, const std::string& cache_dir,
                                                 const std::string& model_path,
                                                 const shared::onnx::SessionOptions& options,
                                                 const domain::settings::LayoutModel& settings);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
