// Our text-line reader over PP-OCR models: a DB detector finds the lines of
// a picture, a CTC recogniser reads each line with a character dictionary.
//
// Detection: the picture scaled so its longest side is at most MaxSide,
// both sides multiples of 32, ImageNet mean and deviation; the probability
// map thresholded, its 8-connected components taken as axis-aligned boxes,
// each widened by Expand pixels. Recognition: each line scaled to Height
// rows, (x/255 - 0.5)/0.5, batched, run over several sessions at once,
// decoded greedily (blank 0, then the dictionary, then " "). Input and
// output names are read from the models.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr {

struct EngineOptions {
  std::string Detection;    // model file
  std::string Recognition;  // model file
  std::string Dictionary;   // one entry a line, " " included
  int Threads = 1;          // intra-op threads of every session
  int Sessions = 4;         // recognition sessions: runs at once
  int MaxSide = 1600;
  int Expand = 18;
  int Height = 48;
  int64_t Classes = 0;  // 0: the dictionary's entries plus the blank
  float Threshold = 0.3F;
  std::string Provider = "cpu";
};

// One line found in a picture, in the picture's own pixels.
struct Found {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  std::string Text;
  float Score = 0;
};

// One line's text from the recogniser's scores: steps rows of one score a
// class (the blank 0, then the dictionary's entries), with the mean score of
// what was read. A character is read where it scores best, and once for a
// run of frames. The model often spreads a word gap over frames where the
// blank scores best and " " (the dictionary's last entry) second; a gap
// between two characters reads as " " when its frames more likely say " "
// than say nothing, summing the paths through them as CTC does.
struct Reading {
  std::string Text;
  float Score = 0;
};
Reading DecodeLine(std::span<const float> scores, int64_t steps, const std::vector<std::string>& dictionary);

// Ties the reader to the loaded runtime: the runtime library's hook, run once
// right after the load. Engines made later use this runtime.
base::Result<void> Bind(const shared::onnx::Engine& runtime);

class Engine {
 public:
  // Fails with "ppocr: the onnx runtime is not bound" before Bind, and with
  // the file's error (a base::ErrNotExist) when a model or the dictionary is missing.
  // The library makes the sessions' options; null only for probes, which
  // fail on their missing files first.
  static base::Result<std::unique_ptr<Engine>> Create(shared::onnx::Library* library, const EngineOptions& options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Every line of the picture in detection order (top to bottom, then left
  // to right). Safe to call from several tasks at once.
  base::Result<std::vector<Found>> Read(const base::Context& ctx, const domain::scan::Image& image) const;

  // The line boxes alone, in the picture's pixels. Here and in ReadLines,
  // ctx's end stops a model's run part-way with ctx's error.
  base::Result<std::vector<domain::scan::Rect>> Detect(const base::Context& ctx,
                                                       const domain::scan::Image& image) const;
  // The texts of the given lines; the same lines give the same texts
  // whatever the number of sessions.
  base::Result<std::vector<Found>> ReadLines(const base::Context& ctx, const domain::scan::Image& image,
                                             const std::vector<domain::scan::Rect>& lines) const;

  // How lines are run: batches of up to six lines of like width, in a fixed
  // order, each padded to its widest line (at least 320).
  struct Batch {
    std::vector<size_t> lines;  // indices into the lines given
    int width = 0;
  };
  std::vector<Batch> PlanBatches(const std::vector<domain::scan::Rect>& lines) const;

  // The planes a line is fed as, [3][Height][width]: exposed for comparisons.
  std::vector<float> LineTensor(const domain::scan::Image& image, const domain::scan::Rect& line, int width) const;
  int LineWidth(const domain::scan::Rect& line) const;

  struct Parts;

 private:
  explicit Engine(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::ppocr
