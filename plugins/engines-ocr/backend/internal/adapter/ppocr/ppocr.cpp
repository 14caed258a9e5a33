/*
 * Finds the text lines of a picture with one model and reads them with another. Bind must have
 * stored a runtime before Create, which loads the dictionary and opens the sessions into Parts;
 * the const methods then only read Parts. Read passes the boxes from Detect to ReadLines, which
 * groups them with PlanBatches, fills the input with LineTensor, runs the batches as tasks and
 * turns each line's scores into text with DecodeLine. The tasks share the result vector, but each
 * writes only the slots of its own lines.
 */
#include "engines-ocr/backend/internal/adapter/ppocr/ppocr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <system_error>

#include "base/format.h"
#include "base/task_group.h"
#include "engines-ocr/backend/internal/adapter/ppocr/scale.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {

namespace scan = domain::scan;

namespace {

// ImageNet statistics, in the models' channel order (blue, green, red).
constexpr float kMean[3] = {0.485F, 0.456F, 0.406F};
constexpr float kStd[3] = {0.229F, 0.224F, 0.225F};
// A component whose mean probability is lower is noise, not a line.
constexpr float kBoxScore = 0.6F;
// Measured in pixels of the detection map, not of the picture, and needed both ways: a streak 40
// wide and 2 high is dropped.
constexpr int kMinComponentSide = 3;
// Lines whose tops differ by less are one row when ordering detections.
constexpr int kRowTolerance = 10;
// Lines per recognition run, and the narrowest and widest run width.
constexpr size_t kBatch = 6;
constexpr int kMinBatchWidth = 320;
// A longer line is squeezed, not cut: at Height 48 this starts when a line is about 67 times as
// wide as it is high.
constexpr int kMaxLineWidth = 3200;

// Borrowed, not owned: the runtime must live as long as Create may still load this pointer. Null
// means Bind has not run.
std::atomic<const shared::onnx::Engine*> g_bound{nullptr};

base::Result<void> CheckFile(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return base::Fail(base::Errorf("ppocr: open %s: %w", path, base::ErrNotExist()));
  }
  if (!std::filesystem::is_regular_file(status)) return base::Fail(base::Errorf("ppocr: %s is not a file", path));
  return {};
}

// The position of a line is its class: the first entry is class 1, after the blank. Empty lines
// are therefore kept as entries, since skipping one would shift every later character.
base::Result<std::vector<std::string>> ReadDictionary(const std::string& path) {
  QUORL_RETURN_IF_ERROR(CheckFile(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("ppocr: open %s: cannot read it", path));
  std::vector<std::string> entries;
  std::string line;
  while (std::getline(in, line)) {
    // In a file with CRLF ends, a left-over '\r' would get into the texts, and the last entry
    // would no longer equal " ".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entries.push_back(line);
  }
  // getline also ends the loop on a read error; without this test a half-read dictionary would
  // pass as a whole one.
  if (in.bad()) return base::Fail(base::Errorf("ppocr: read %s: failed", path));
  if (entries.empty()) return base::Fail(base::Errorf("ppocr: the dictionary %s is empty", path));
  return entries;
}

}  // namespace

struct Engine::Parts {
  const shared::onnx::Engine* runtime = nullptr;
  EngineOptions options;
  std::vector<std::string> dictionary;
  int64_t classes = 0;
  shared::onnx::Session detect;
  // Never empty once Create has succeeded; ReadLines takes batch numbers modulo its size.
  std::vector<shared::onnx::Session> recognize;
};

// Walks the frames once, holding back each gap until the next character shows that it lies between
// two. Three gap frames of blank 0.7 and " " 0.3 give 0.343 for all blank and 0.657 for at least
// one " ", so a space is read though the blank scores best in every frame.
Reading DecodeLine(std::span<const float> scores, int64_t steps, const std::vector<std::string>& dictionary) {
  const auto classes = static_cast<int64_t>(dictionary.size()) + 1;
  // Also keeps an empty dictionary away from back() below, which is undefined on an empty vector.
  if (classes < 2 || steps <= 0 || static_cast<int64_t>(scores.size()) < steps * classes) return {};
  // The class of " ", when the dictionary has it last; none: 0.
  const int64_t space = dictionary.back() == " " ? classes - 1 : 0;
  Reading out;
  double sum = 0;
  int kept = 0;
  int64_t prev = 0;
  // The frames since the last character that say nothing or " ": the
  // chance that all of them are blank, and that each is blank or " ".
  double only_blank = 1, blank_or_space = 1;
  bool in_gap = false;
  for (int64_t t = 0; t < steps; ++t) {
    const float* p = scores.data() + t * classes;
    const int64_t best = std::max_element(p, p + classes) - p;
    if (best == 0 || (space != 0 && best == space)) {
      if (space != 0) {
        only_blank *= p[0];
        // Other classes' scores enter neither product. Two frames of blank 0.6 and "b" 0.4 leave
        // both at 0.36, so nothing remains for a space.
        blank_or_space *= static_cast<double>(p[0]) + p[space];
        in_gap = true;
      }
      // A gap ends the run, so the same character after it is read again: a, blank, a gives "aa",
      // while a, a gives "a".
      prev = best;
      continue;
    }
    // A gap before the first character is dropped here; one after the last never gets here, as no
    // character follows it.
    if (in_gap && !out.Text.empty()) {
      // Taking the all-blank path from all paths over blank and " " leaves those with at least one
      // " ".
      const double through_space = blank_or_space - only_blank;
      if (through_space > only_blank) {
        out.Text += ' ';
        sum += through_space / blank_or_space;
        ++kept;
      }
    }
    only_blank = blank_or_space = 1;
    in_gap = false;
    // Only the first frame of a run adds to the mean score; later frames of the run, even better
    // ones, leave it as it is.
    if (best != prev) {
      out.Text += dictionary[static_cast<size_t>(best - 1)];
      sum += p[best];
      ++kept;
    }
    prev = best;
  }
  out.Score = kept > 0 ? static_cast<float>(sum / kept) : 0.0F;
  return out;
}

// A later call changes the runtime only for engines made after it; those already made keep the
// pointer in their Parts.
base::Result<void> Bind(const shared::onnx::Engine& runtime) {
  g_bound.store(&runtime);
  return {};
}

Engine::Engine(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Engine::~Engine() = default;

base::Result<std::unique_ptr<Engine>> Engine::Create(shared::onnx::Library* library, const EngineOptions& options) {
  const shared::onnx::Engine* runtime = g_bound.load();
  if (runtime == nullptr) return base::Fail(base::NewError("ppocr: the onnx runtime is not bound"));
  QUORL_RETURN_IF_ERROR(CheckFile(options.Detection));
  QUORL_RETURN_IF_ERROR(CheckFile(options.Recognition));
  auto parts = std::make_unique<Parts>();
  parts->runtime = runtime;
  parts->options = options;
  QUORL_ASSIGN_OR_RETURN(parts->dictionary, ReadDictionary(options.Dictionary));
  parts->classes = static_cast<int64_t>(parts->dictionary.size()) + 1;
  // Classes checks the dictionary and does not override it: with 99 entries, 100 passes and 99
  // fails. The model's own class count is compared only when ReadLines gets its first output.
  if (options.Classes > 0 && options.Classes != parts->classes) {
    return base::Fail(base::Errorf("ppocr: the dictionary gives %d classes, and %d were asked for", parts->classes,
                                   options.Classes));
  }
  if (library == nullptr) return base::Fail(base::NewError("ppocr: no runtime library to make sessions with"));
  QUORL_ASSIGN_OR_RETURN(shared::onnx::Provider provider, shared::onnx::ParseProvider(options.Provider));
  QUORL_ASSIGN_OR_RETURN(shared::onnx::AppliedOptions opts,
                         library->NewSessionOptions(*runtime, provider, std::max(1, options.Threads), ""));
  QUORL_ASSIGN_OR_RETURN(parts->detect, shared::onnx::NewSession(*runtime, options.Detection, opts.options));
  if (parts->detect.Inputs().empty() || parts->detect.Outputs().empty()) {
    return base::Fail(base::Errorf("ppocr: %s has no input or no output", options.Detection));
  }
  // Zero or fewer sessions asked for still makes one.
  for (int i = 0; i < std::max(1, options.Sessions); ++i) {
    QUORL_ASSIGN_OR_RETURN(shared::onnx::Session s, shared::onnx::NewSession(*runtime, options.Recognition, opts.options));
    if (s.Inputs().empty() || s.Outputs().empty()) {
      return base::Fail(base::Errorf("ppocr: %s has no input or no output", options.Recognition));
    }
    parts->recognize.push_back(std::move(s));
  }
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<Engine>(new Engine(std::move(parts)));
}

base::Result<std::vector<scan::Rect>> Engine::Detect(const base::Context& ctx, const scan::Image& image) const {
  const EngineOptions& o = parts_->options;
  if (image.Width <= 0 || image.Height <= 0) return std::vector<scan::Rect>{};
  double ratio = 1;
  int longest = std::max(image.Width, image.Height);
  if (longest > o.MaxSide) ratio = static_cast<double>(o.MaxSide) / longest;
  // Each side is rounded to the nearest multiple of 32 by itself, so the proportions may shift a
  // little; sx and sy undo this per axis. With MaxSide 1600, 2000 by 1000 becomes 1600 by 800, and
  // a side of 100 in a small picture becomes 96.
  auto side = [&](int n) { return std::max(32, static_cast<int>(std::lround(n * ratio / 32.0)) * 32); };
  const int w = side(image.Width), h = side(image.Height);
  QUORL_ASSIGN_OR_RETURN(scan::Image small, Scale(ctx, image, w, h));
  const size_t plane = static_cast<size_t>(w) * h;
  std::vector<float> input(plane * 3);
  for (size_t i = 0; i < plane; ++i) {
    const uint8_t* p = small.Pixels.data() + i * 4;
    // Turns interleaved pixels into three planes one after another, the third byte of a pixel
    // going to the first plane; the fourth byte is left out.
    for (int c = 0; c < 3; ++c) input[c * plane + i] = (p[2 - c] / 255.0F - kMean[c]) / kStd[c];
  }
  shared::onnx::FloatInput in{parts_->detect.Inputs()[0], input, {1, 3, h, w}};
  const std::string out_name = parts_->detect.Outputs()[0];
  QUORL_ASSIGN_OR_RETURN(auto outs, parts_->detect.RunFloat(ctx, std::span(&in, 1), std::span(&out_name, 1)));
  const auto& map = outs[0];
  // The search below indexes the map as h rows of w values, so any other size must stop here.
  if (map.data.size() != plane) {
    return base::Fail(base::Errorf("ppocr: the detection map holds %d values, not %d",
                                   static_cast<int64_t>(map.data.size()), static_cast<int64_t>(plane)));
  }
  // 8-connected components of the thresholded map.
  std::vector<int32_t> label(plane, -1);
  // An explicit stack, as recursion over a large component could exhaust the call stack.
  std::vector<size_t> stack;
  std::vector<scan::Rect> boxes;
  const double sx = static_cast<double>(image.Width) / w, sy = static_cast<double>(image.Height) / h;
  for (size_t start = 0; start < plane; ++start) {
    if (label[start] >= 0 || map.data[start] <= o.Threshold) continue;
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    double sum = 0;
    size_t count = 0;
    stack.assign(1, start);
    label[start] = 1;
    while (!stack.empty()) {
      size_t at = stack.back();
      stack.pop_back();
      int x = static_cast<int>(at % w), y = static_cast<int>(at / w);
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      sum += map.data[at];
      ++count;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          size_t n = static_cast<size_t>(ny) * w + nx;
          if (label[n] >= 0 || map.data[n] <= o.Threshold) continue;
          // Marked when pushed, not when popped, so that no pixel is stacked twice and counted
          // twice in sum and count.
          label[n] = 1;
          stack.push_back(n);
        }
      }
    }
    if (x1 - x0 + 1 < kMinComponentSide || y1 - y0 + 1 < kMinComponentSide) continue;
    // The mean covers only pixels above Threshold: 0.35, 0.5 and 0.6 average 0.48, and the
    // component is dropped.
    if (sum / count < kBoxScore) continue;
    // x1 and y1 are the last pixels inside, hence the + 1; floor and ceil round outwards. With sx
    // 1.25 and Expand 18, columns 100 to 199 become 107 to 268.
    scan::Rect r{{static_cast<int>(std::floor(x0 * sx)) - o.Expand, static_cast<int>(std::floor(y0 * sy)) - o.Expand},
                 {static_cast<int>(std::ceil((x1 + 1) * sx)) + o.Expand,
                  static_cast<int>(std::ceil((y1 + 1) * sy)) + o.Expand}};
    // Expand can push a box over the edge, and ReadLines refuses a line that is not wholly inside
    // the picture.
    r = r.Intersect(image.Bounds());
    if (!r.Empty()) boxes.push_back(r);
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const scan::Rect& a, const scan::Rect& b) {
    return a.Min.Y != b.Min.Y ? a.Min.Y < b.Min.Y : a.Min.X < b.Min.X;
  });
  // Lines of one row by their left edges, as a reader goes.
  for (size_t i = 1; i < boxes.size(); ++i) {
    // Tops 100 and 106 are one row, so a box at x 20 moves before one at x 300 even if its top is
    // lower. This can't be part of the sort's comparison: tops 0, 8 and 16 are near in pairs but
    // not from end to end, which breaks the ordering stable_sort requires.
    for (size_t j = i; j > 0; --j) {
      if (std::abs(boxes[j].Min.Y - boxes[j - 1].Min.Y) < kRowTolerance && boxes[j].Min.X < boxes[j - 1].Min.X) {
        std::swap(boxes[j], boxes[j - 1]);
      } else {
        break;
      }
    }
  }
  return boxes;
}

// The width that keeps the line's proportions at Height rows: 400 by 40 gives 480 at Height 48.
int Engine::LineWidth(const scan::Rect& line) const {
  const int height = parts_->options.Height;
  if (line.Height() <= 0) return 1;
  double w = std::ceil(static_cast<double>(height) * line.Width() / line.Height());
  return std::clamp(static_cast<int>(w), 1, kMaxLineWidth);
}

// Columns right of the line's own width stay 0, which is mid-grey on this scale of -1 to 1. A line
// of width 200 in a batch of 320 leaves columns 200 to 319 so.
std::vector<float> Engine::LineTensor(const scan::Image& image, const scan::Rect& line, int width) const {
  const int height = parts_->options.Height;
  const int own = std::min(width, LineWidth(line));
  scan::Image scaled = Scale(scan::Crop(image, line), own, height);
  std::vector<float> out(static_cast<size_t>(3) * height * width, 0.0F);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < own; ++x) {
      const uint8_t* p = scaled.At(x, y);
      for (int c = 0; c < 3; ++c) {
        out[(static_cast<size_t>(c) * height + y) * width + x] = (p[2 - c] / 255.0F - 0.5F) / 0.5F;
      }
    }
  }
  return out;
}

base::Result<std::vector<Found>> Engine::ReadLines(const base::Context& ctx, const scan::Image& image,
                                                   const std::vector<scan::Rect>& lines) const {
  // Sized before any task starts, so tasks can fill separate slots without a lock. Slot i belongs
  // to lines[i], whatever the batch order.
  std::vector<Found> found(lines.size());
  if (lines.empty()) return found;
  for (const auto& r : lines) {
    if (r.Empty() || r.Intersect(image.Bounds()) != r) {
      return base::Fail(base::NewError("ppocr: a line lies outside the picture"));
    }
  }
  const std::vector<Batch> plan = PlanBatches(lines);
  const int height = parts_->options.Height;
  const auto& dict = parts_->dictionary;
  const int64_t classes = parts_->classes;
  const size_t batches = plan.size();
  base::TaskGroup group(ctx, static_cast<int>(parts_->recognize.size()));
  for (size_t b = 0; b < batches; ++b) {
    // b is copied because the loop goes on changing it; everything else is captured by reference
    // and must outlive the tasks, so nothing may return between here and Wait.
    group.Go([&, b](const base::Context& task_ctx) -> base::Result<void> {
      if (task_ctx.Done()) return base::Fail(task_ctx.Err());
      const Batch& batch = plan[b];
      const size_t n = batch.lines.size();
      const int width = batch.width;
      const size_t item = static_cast<size_t>(3) * height * width;
      std::vector<float> input(item * n);
      for (size_t k = 0; k < n; ++k) {
        auto t = LineTensor(image, lines[batch.lines[k]], width);
        std::copy(t.begin(), t.end(), input.begin() + static_cast<std::ptrdiff_t>(k * item));
      }
      // Nothing reserves a session for a task: with four sessions, batches 0, 4 and 8 share the
      // first, so RunFloat must bear calls at the same time on one session.
      const auto& session = parts_->recognize[b % parts_->recognize.size()];
      shared::onnx::FloatInput in{session.Inputs()[0], input, {static_cast<int64_t>(n), 3, height, width}};
      const std::string out_name = session.Outputs()[0];
      QUORL_ASSIGN_OR_RETURN(auto outs, session.RunFloat(task_ctx, std::span(&in, 1), std::span(&out_name, 1)));
      const auto& out = outs[0];
      if (out.shape.size() != 3 || out.shape[0] != static_cast<int64_t>(n)) {
        return base::Fail(base::NewError("ppocr: the recognition model answered in an unknown shape"));
      }
      // With another class count, DecodeLine would step through the rows at the wrong stride and
      // read wrong characters.
      if (out.shape[2] != classes) {
        return base::Fail(base::Errorf("ppocr: the recognition model gives %d classes, and the dictionary %d",
                                       out.shape[2], classes));
      }
      const int64_t steps = out.shape[1];
      for (size_t k = 0; k < n; ++k) {
        Found f;
        const auto& r = lines[batch.lines[k]];
        f.X0 = r.Min.X, f.Y0 = r.Min.Y, f.X1 = r.Max.X, f.Y1 = r.Max.Y;
        const auto line_scores = std::span<const float>(out.data).subspan(
            static_cast<size_t>(static_cast<int64_t>(k) * steps * classes), static_cast<size_t>(steps * classes));
        Reading read = DecodeLine(line_scores, steps, dict);
        f.Text = std::move(read.Text);
        f.Score = read.Score;
        found[batch.lines[k]] = std::move(f);
      }
      return {};
    });
  }
  QUORL_RETURN_IF_ERROR(group.Wait());
  return found;
}

std::vector<Engine::Batch> Engine::PlanBatches(const std::vector<scan::Rect>& lines) const {
  std::vector<int> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i] = LineWidth(lines[i]);
  // Batches of lines of like width, in a fixed order: the same lines give
  // the same padding, and so the same texts, however many sessions run.
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return widths[a] < widths[b]; });
  std::vector<Batch> plan;
  for (size_t from = 0; from < order.size(); from += kBatch) {
    Batch batch;
    batch.width = kMinBatchWidth;
    for (size_t k = from; k < std::min(order.size(), from + kBatch); ++k) {
      batch.lines.push_back(order[k]);
      batch.width = std::max(batch.width, widths[order[k]]);
    }
    plan.push_back(std::move(batch));
  }
  return plan;
}

// A picture without lines gives an empty result, and no recognition run is made.
base::Result<std::vector<Found>> Engine::Read(const base::Context& ctx, const scan::Image& image) const {
  QUORL_ASSIGN_OR_RETURN(auto lines, Detect(ctx, image));
  return ReadLines(ctx, image, lines);
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
