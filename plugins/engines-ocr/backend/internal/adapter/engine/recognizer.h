// The page recogniser: opened from the OCR settings (model files found or
// fetched, the runtime loaded and bound, the layout and the line reader
// made), it reads a rendered page into blocks of text, one per region of a
// body kind, in reading order, with the boxes of their lines.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "engines-ocr/backend/domain/settings/settings.h"
#include "engines-ocr/backend/internal/adapter/engine/layout.h"
#include "engines-ocr/backend/internal/adapter/ppocr/ppocr.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

// The host's model download: (context, address, SHA-256) → local path.
using FetchModelFile =
    std::function<base::Result<std::string>(const base::Context&, std::string_view, std::string_view)>;

// What the user should know of how a recogniser reads: a short text and
// its cause; empty when it reads as configured.
struct Notice {
  std::string Text;
  std::string Detail;
  friend bool operator==(const Notice&, const Notice&) = default;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual domain::scan::Model GetRecognitionModel() const = 0;
  virtual base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context& ctx,
                                                                   const domain::scan::Image& page) = 0;
  // Releases the models; never fails.
  virtual base::Result<void> Close() = 0;
  // A model it does without, and why.
  virtual Notice GetNotice() const { return {}; }
};

// What a page recogniser is made of; the functions let tests stand in for
// the models. Both are given the page's context: its end stops a model's
// run part-way.
struct RecognizerParts {
  std::unique_ptr<Layout> shape;
  std::unique_ptr<ppocr::Engine> lines;
  std::function<base::Result<std::vector<Region>>(const base::Context&, const domain::scan::Image&)> layout;
  std::function<base::Result<std::vector<ppocr::Found>>(const base::Context&, const domain::scan::Image&)> read;
  std::set<std::string> body;
  std::map<std::string, int> head;
  int margin = domain::settings::kDefaultMargin;
  int jobs = domain::settings::kDefaultJobs;
  domain::scan::Model model;
  engine::Notice notice;
};

class PageRecognizer final : public Recognizer {
 public:
  explicit PageRecognizer(RecognizerParts parts);
  ~PageRecognizer() override;

  domain::scan::Model GetRecognitionModel() const override { return parts_.model; }
  base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context& ctx,
                                                           const domain::scan::Image& page) override;
  base::Result<void> Close() override;
  Notice GetNotice() const override { return parts_.notice; }

 private:
  RecognizerParts parts_;
};

// The canned recogniser of test runs: one block a page, without models.
class MockRecognizer final : public Recognizer {
 public:
  static constexpr std::string_view kText =
      "Mock recognized text. Regenerative braking recovers kinetic energy, a flywheel keeps it in a rotor spinning "
      "in a vacuum, and pumped storage lifts water to an upper reservoir.";
  domain::scan::Model GetRecognitionModel() const override { return {"mock", "mock", 72, "mock"}; }
  base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context& ctx,
                                                           const domain::scan::Image& page) override;
  base::Result<void> Close() override { return {}; }
};

// Ties the line reader to the runtime the library loaded: the library's hook.
// Probes the binding by making an engine of files that do not exist in a
// fresh folder; only "does not exist" counts as bound.
base::Result<void> BindRuntime(const shared::onnx::Engine& runtime, const std::string& library_path);

// The layout of a recogniser without a layout model: the whole page as one
// region of a body kind ("text" when body has it).
inline constexpr std::string_view kWholePage = "whole-page";
inline constexpr std::string_view kNoLayoutNotice = "No page layout model: each page is read as one block of text";
std::function<base::Result<std::vector<Region>>(const base::Context&, const domain::scan::Image&)> WholePage(
    const std::set<std::string>& body);

// A file name without its folder and extension.
std::string FileStem(std::string_view path);

// The class count of a dictionary text and its entries with " " appended.
struct Alphabet {
  std::vector<std::string> entries;
  int64_t classes = 0;
};
Alphabet ParseAlphabet(std::string_view text);

// One model file: the configured path, else the default name in the models
// folder (pinned digests only, in a shared folder), else fetched by address.
base::Result<std::string> LocateModel(const base::Context& ctx, const domain::settings::Config& cfg,
                                      const FetchModelFile& fetch, const std::string& name, const std::string& path,
                                      std::string_view file_name);

// Opens a recogniser; every failure leaves nothing open.
base::Result<std::unique_ptr<Recognizer>> Open(const base::Context& ctx, shared::onnx::Library& library,
                                               const FetchModelFile& fetch, const domain::settings::Config& cfg);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
