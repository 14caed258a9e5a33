// Feeds arbitrary bytes to the PDF engine as the readers use it: open, title,
// outline, then the first pages' sizes, text and a small drawing. Besides
// crashes and leaks it stops on results that break the engine's promises: a
// page count below 0, a drawing of another size, a text character of value 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "shared/pdf/mupdf.h"

namespace {

namespace pdf = quorl::shared::pdf;

void Check(bool ok) {
  if (!ok) std::abort();
}

pdf::Engine& TheEngine() {
  // One engine for the whole run, as a worker serves one document after
  // another; smaller bounds than a worker's keep each input quick.
  static std::unique_ptr<pdf::Engine> engine = [] {
    pdf::EngineOptions options;
    options.MemoryCap = size_t{256} << 20;
    options.TimeLimit = std::chrono::seconds(2);
    auto made = pdf::Engine::New(options);
    Check(made.has_value());
    return std::move(*made);
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf::Engine& engine = TheEngine();
  auto doc = engine.Open(std::span<const uint8_t>(data, size));
  if (!doc) return 0;
  pdf::EngineDocument& d = **doc;
  Check(d.PageCount() >= 0);
  (void)d.Title();
  for (const pdf::OutlineEntry& entry : d.Outline(32, 1000)) Check(entry.Level >= 1 && entry.Level <= 32);
  for (int i = 0; i < d.PageCount() && i < 3; ++i) {
    auto measured = d.PageSize(i);
    if (measured) Check(measured->first > 0 && measured->second > 0);
    auto chars = d.ReadChars(i);
    if (chars) {
      for (const pdf::PageChar& c : chars->Chars) Check(c.Value != 0);
    }
    auto image = d.Render(i, 48, 64);
    if (image) Check(image->Width == 48 && image->Height == 64 && image->Pixels.size() == size_t{48} * 64 * 4);
  }
  return 0;
}
