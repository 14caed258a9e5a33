/*
 * Parses the vocabulary file into a table indexed by id, and turns lists of ids back into text.
 * Read takes the file in blocks, cuts it into lines and hands each line to a local step that
 * splits it with Fields, checks the id and stores the piece once Spaced has replaced its
 * word-start marks. Since the stored pieces already hold their spaces, GetText only has to join
 * them and trim the ends.
 */
#include "engines-transcription/backend/internal/adapter/engine/tokens/tokens.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/format.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
// A vocabulary bigger than this is not a speech model's.
constexpr int64_t kMaxId = 1 << 24;
constexpr std::string_view kWordStart = "\xe2\x96\x81";  // U+2581

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t b = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

std::string Spaced(std::string_view piece) {
  std::string out;
  for (size_t i = 0; i < piece.size();) {
    // substr stops at the end of the piece, so a mark cut short there compares unequal and its
    // bytes are copied as they are.
    if (piece.substr(i, kWordStart.size()) == kWordStart) {
      out += ' ';
      i += kWordStart.size();
    } else {
      out += piece[i++];
    }
  }
  return out;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string Pieces::GetText(std::span<const int64_t> ids) const {
  std::string text;
  for (int64_t id : ids) {
    // The id is checked while still signed: −1 cast to size_t first would become a huge index.
    if (id >= 0 && id < static_cast<int64_t>(pieces_.size())) text += pieces_[static_cast<size_t>(id)];
  }
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Compares with the stored form, so a word-start mark in text must be given as a space. An empty
// text finds the first id that has no line.
int64_t Pieces::GetIndex(std::string_view text) const {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i] == text) return static_cast<int64_t>(i);
  }
  return -1;
}

base::Result<Pieces> Read(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return base::Fail(base::Errorf("open %s: %s", path, std::string(std::strerror(errno))));
  std::vector<std::string> pieces;
  bool counted = false;
  std::string line;
  auto take = [&]() -> base::Result<void> {
    if (line.size() > kMaxLine) return base::Fail(base::Errorf("read %s: a line is longer than 64 KiB", path));
    // The fields view the line: it is cleared only when they are done with.
    auto fields = Fields(line);
    if (fields.size() != 2) return base::Ok();
    int64_t id = -1;
    auto [end, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), id);
    // The number must fill the whole field: "12x" parses as 12 but leaves end before the x, so the
    // line is skipped. An overflowing number sets ec and is skipped too.
    if (ec != std::errc() || end != fields[1].data() + fields[1].size() || id < 0 || id > kMaxId) return base::Ok();
    // Ids may come in any order; the table grows to the largest so far. The kMaxId check above
    // bounds this resize, which one line could otherwise make enormous.
    if (static_cast<size_t>(id) >= pieces.size()) pieces.resize(static_cast<size_t>(id) + 1);
    pieces[static_cast<size_t>(id)] = Spaced(fields[0]);
    counted = true;
    return base::Ok();
  };
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (auto r = take(); !r) return base::Fail(r.error());
        line.clear();
      } else {
        line += buf[i];
        // Checked at each byte, so a file without line breaks fails early instead of filling
        // memory.
        if (line.size() > kMaxLine) return base::Fail(base::Errorf("read %s: a line is longer than 64 KiB", path));
      }
    }
  }
  if (std::ferror(f.get())) return base::Fail(base::Errorf("read %s: %s", path, std::string(std::strerror(errno))));
  // A last line without a newline still counts.
  if (!line.empty()) {
    if (auto r = take(); !r) return base::Fail(r.error());
  }
  if (!counted) return base::Fail(base::Errorf("%s names no pieces", path));
  return Pieces(std::move(pieces));
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens
