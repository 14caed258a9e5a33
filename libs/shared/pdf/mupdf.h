// The PDF engine behind the PDF reader and text recognition: MuPDF, hosted
// natively, one context per worker. Only this file and mupdf.cpp see MuPDF;
// everything above them sees these records, so the engine can change
// without its users.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::shared::pdf {

// Native MuPDF has no memory or time bound of its own, unlike a worker in a
// sandbox, so each worker gets them here.
struct EngineOptions {
  size_t MemoryCap = size_t{1} << 30;   // bytes the worker's context may hold at once
  size_t StoreCap = size_t{64} << 20;   // bytes of MuPDF's cache of decoded resources
  std::chrono::nanoseconds TimeLimit = std::chrono::seconds(60);  // one page's text or drawing

  friend bool operator==(const EngineOptions&, const EngineOptions&) = default;
};

// Why a document did not open, as the engine's last-error codes name it.
enum class OpenCode {
  kUnknown = 1,
  kFile = 2,
  kFormat = 3,
  kPassword = 4,
  kSecurity = 5,
};

struct OpenFailure {
  OpenCode Code = OpenCode::kUnknown;
  std::string Detail;  // MuPDF's own text, for the log
};

// "4: invalid password" and the rest of the engine's code texts.
std::string DescribeOpenCode(int code);

// One character of a page's text page. Boxes are in the page's own space:
// points, y up, origin at the lower left of the displayed box before its
// rotation, so that a page's rotation can be applied afterwards.
struct PageChar {
  uint32_t Value = 0;  // a Unicode value; 0 is never stored
  float Left = 0, Top = 0, Right = 0, Bottom = 0;  // all 0 for a line break the engine adds
};

struct PageChars {
  double Width = 0;   // the page's own extents (unrotated), points
  double Height = 0;
  int Rotation = 0;   // quarter turns clockwise, 0 to 3
  std::vector<PageChar> Chars;
};

struct RGBAImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4 bytes, rows top down

  friend bool operator==(const RGBAImage&, const RGBAImage&) = default;
};

// An outline entry as the walk finds it: depth first, parents first.
struct OutlineEntry {
  std::string Title;  // as MuPDF gives it, white space not yet normalised
  int Page = -1;      // the page it leads to; -1 when it leads nowhere
  int Level = 1;      // 1 for a top-level entry
};

class Engine;

// One document open on one engine. The bytes it was opened from must outlive
// it: MuPDF reads them in place.
class EngineDocument {
 public:
  ~EngineDocument();
  EngineDocument(const EngineDocument&) = delete;
  EngineDocument& operator=(const EngineDocument&) = delete;

  // The pages the page tree holds, whatever its count claims.
  int PageCount() const { return pages_; }
  // The "Title" metadata; empty when there is none.
  std::string Title();
  // The page's size as displayed (after its rotation), points.
  base::Result<std::pair<double, double>> PageSize(int index);
  // The page's characters from one text pass, a line break after each line;
  // characters wholly outside the displayed page box are left out.
  base::Result<PageChars> ReadChars(int index);
  // Draws the page's contents, without annotations or form fields, onto
  // opaque white at exactly width x height pixels.
  base::Result<RGBAImage> Render(int index, int width, int height);
  // The same, given up part-way once ctx ends (MuPDF looks between the
  // page's drawing operations), with ctx's error.
  base::Result<RGBAImage> Render(const base::Context& ctx, int index, int width, int height);
  // The outline, walked at most max_depth levels deep and cut after
  // max_entries entries.
  std::vector<OutlineEntry> Outline(int max_depth, size_t max_entries);

 private:
  friend class Engine;
  struct Handles;
  EngineDocument(Engine& engine, std::unique_ptr<Handles> handles, int pages);

  Engine& engine_;
  std::unique_ptr<Handles> handles_;
  int pages_ = 0;
};

// One MuPDF context with its allocator and its watchdog. Used by one thread
// at a time; engines share nothing.
class Engine {
 public:
  static base::Result<std::unique_ptr<Engine>> New(const EngineOptions& options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens a PDF from memory; the bytes must outlive the document.
  std::expected<std::unique_ptr<EngineDocument>, OpenFailure> Open(std::span<const uint8_t> bytes);

  // Bytes the context holds now, and the most it held.
  size_t MemoryInUse() const;
  size_t MemoryPeak() const;

  struct State;

 private:
  friend class EngineDocument;
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorl::shared::pdf
