/*
 * Decodes percent-escapes, judges whether a path stays inside its folder, and lets a string be
 * read like a file. The two path functions are separate steps: decoding can produce slashes, dots
 * and NUL bytes, so a check made before it would judge different text from the one that is used.
 */
#include "core/kernel/adapter/window/page/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "base/format.h"

namespace quorl::core::kernel::adapter::window::page {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares only what stands before the first dot, without trailing spaces and in upper case: "nul
// .txt" becomes "NUL" and is reserved. "com1.log" is caught by the digit rule below, while "COM10"
// has five characters and passes.
bool IsReservedName(std::string_view part) {
  // The device names that Windows keeps in every folder, with any extension.
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : kNames) {
    if (base == name) return true;
  }
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' && base[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> UnescapeSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%2" has size 2, so 0 + 2 >= 2 refuses it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the digits, so decoded output is never decoded again: "%252F" gives "%2F".
    i += 2;
  }
  return out;
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // a drive letter
  // Depth counts the folders entered so far and may never drop below zero, even briefly: "a/../b"
  // goes 1, 0, 1 and passes, "a/../../b" reaches -1 and fails.
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      if (IsReservedName(part)) return false;
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

base::Result<size_t> StringContent::Read(char* buffer, size_t max) {
  const size_t n = std::min(max, data_.size() - std::min(at_, data_.size()));
  data_.copy(buffer, n, at_);
  at_ += n;
  return n;
}

// The new position counts from the start, the current position or, for any other whence, the end:
// -3 from the end of 10 bytes gives 7.
base::Result<int64_t> StringContent::Seek(int64_t offset, int whence) {
  int64_t base_at = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(at_) : static_cast<int64_t>(data_.size());
  const int64_t to = base_at + offset;
  if (to < 0) return base::Fail(base::NewError("seek before the start"));
  at_ = static_cast<size_t>(to);
  return to;
}

}  // namespace quorl::core::kernel::adapter::window::page
