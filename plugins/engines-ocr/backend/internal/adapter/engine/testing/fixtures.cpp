/*
 * Locates the test models, makes page images with ImageMagick and measures how far a read text is
 * from the expected one. RenderLines writes the drawing arguments, Convert runs them through
 * RunTool, and ParsePPM turns the output into RGBA pixels. A failure on that path gives an empty
 * image, not an error, so tests check Width before they use a page. Both distances share one edit
 * distance, over code points or over words.
 */
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/unicode.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine::testing {

namespace scan = domain::scan;

std::filesystem::path ModelsDir() { return QUORL_OCR_MODELS; }
std::filesystem::path DetectModel() { return ModelsDir() / "ch_PP-OCRv4_det_infer.onnx"; }
std::filesystem::path RecognizeModel() { return ModelsDir() / "ch_PP-OCRv4_rec_infer.onnx"; }
std::filesystem::path Keys() { return ModelsDir() / "ppocr_keys_v1.txt"; }
std::filesystem::path LayoutsDir() { return QUORL_OCR_LAYOUTS; }
// The variants share one file name, so the name picks the folder.
std::filesystem::path LayoutModel(std::string_view name) { return LayoutsDir() / name / "pp-doclayout.onnx"; }
std::filesystem::path SamplesDir() { return QUORL_OCR_SAMPLES; }

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The command goes through the shell, so arguments with free text need Quote. Only standard output
// is collected.
ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = ::pclose(pipe);
  // -1 when the tool did not exit by itself, such as after a signal.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

scan::Image ParsePPM(const std::string& bytes) {
  scan::Image img;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic;
  // Comments may stand between the header's fields.
  auto skip = [&] {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
  };
  skip();
  in >> img.Width;
  skip();
  in >> img.Height;
  skip();
  in >> maxval;
  // Exactly one byte parts the header from the pixels; skipping whitespace here would swallow
  // pixels of value 32.
  in.get();
  if (magic != "P6" || maxval != 255 || img.Width <= 0 || img.Height <= 0) return {};
  std::string rgb(static_cast<size_t>(img.Width) * img.Height * 3, '\0');
  in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  // A file cut short is refused whole.
  if (static_cast<size_t>(in.gcount()) != rgb.size()) return {};
  img.Pixels.resize(static_cast<size_t>(img.Width) * img.Height * 4);
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    img.Pixels[i * 4] = static_cast<uint8_t>(rgb[i * 3]);
    img.Pixels[i * 4 + 1] = static_cast<uint8_t>(rgb[i * 3 + 1]);
    img.Pixels[i * 4 + 2] = static_cast<uint8_t>(rgb[i * 3 + 2]);
    img.Pixels[i * 4 + 3] = 255;
  }
  return img;
}

}  // namespace

scan::Image ReadPPM(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParsePPM(bytes);
}

scan::Image Convert(const std::string& arguments) {
  ToolRun run = RunTool("convert " + arguments + " -depth 8 ppm:- 2>/dev/null");
  if (run.Status != 0) return {};
  return ParsePPM(run.Output);
}

// Baselines are two text heights apart: two lines at 32 pixels sit at y = 64 and 128 on a page 192
// high.
scan::Image RenderLines(const std::vector<std::string>& lines, int pixels, int width) {
  std::string draw;
  int y = pixels * 2;
  for (const auto& line : lines) {
    draw += " -annotate +" + std::to_string(pixels) + "+" + std::to_string(y) + " " + Quote(line);
    y += pixels * 2;
  }
  return Convert("-size " + std::to_string(width) + "x" + std::to_string(y) +
                 " xc:white -font DejaVu-Sans -pointsize " + std::to_string(pixels) + " -fill black" + draw);
}

namespace {

template <typename T>
size_t Levenshtein(const std::vector<T>& a, const std::vector<T>& b) {
  // Two rows are enough; after each swap prev holds the finished one, hence the result is read
  // from prev.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto d = base::DecodeRune(s, i);
    out.push_back(d.rune);
    // A step of at least one byte keeps the loop from standing still.
    i += d.size == 0 ? 1 : d.size;
  }
  return out;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

size_t CharDistance(std::string_view a, std::string_view b) { return Levenshtein(Runes(a), Runes(b)); }
size_t WordDistance(std::string_view a, std::string_view b) { return Levenshtein(Words(a), Words(b)); }

std::string Collapse(std::string_view text) {
  std::string out;
  for (const auto& w : Words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine::testing
