/*
 * Runs command-line tools through the shell, passes signals to and from them as raw bytes, and
 * measures how far two signals differ. Problems are recorded as non-fatal expectations, so a
 * helper goes on and its caller may get empty or partial data in a test already marked failed. The
 * helpers that take a dir write fixed file names there, so a second call with the same dir
 * overwrites the first one's files.
 */
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::testing {

// Existence is not checked here; callers that can do without the file test for it.
std::filesystem::path Sample(const std::string& name) { return std::filesystem::path(QUORL_SAMPLES_DIR) / name; }

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. Output
// is read to its end before pclose, so the command is never stuck on a full pipe. Standard error
// is not captured.
std::string Shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return "";
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string Quote(const std::filesystem::path& path) {
  std::string s = "'";
  // A single quote can't stand inside single quotes, so it closes them, adds an escaped one and
  // reopens: it's becomes 'it'\''s'.
  for (char c : path.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

std::vector<float> Floats(std::string_view bytes) {
  // Bytes after the last whole float are dropped: 10 bytes give 2 floats. The copy avoids reading
  // floats from an unaligned address.
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

double SnrDb(std::span<const float> ref, std::span<const float> got) {
  size_t n = std::min(ref.size(), got.size());
  double s = 0, e = 0;
  for (size_t i = 0; i < n; ++i) {
    s += double(ref[i]) * ref[i];
    double d = double(ref[i]) - got[i];
    e += d * d;
  }
  // Equal signals, or nothing to compare, would divide by zero; 1000 passes any realistic
  // threshold.
  if (e == 0) return 1000;
  return 10 * std::log10(s / e);
}

// Gives 0 when either side is empty, so callers check lengths separately.
double MaxDiff(std::span<const float> ref, std::span<const float> got) {
  size_t n = std::min(ref.size(), got.size());
  double m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(double(ref[i]) - got[i]));
  return m;
}

std::string Speak(const std::filesystem::path& dir, const std::string& text) {
  auto path = dir / "spoken.wav";
  Shell("espeak-ng -v en-us -w " + Quote(path) + " " + Quote(text));
  return ReadBytes(path);
}

double BandSnrDb(const std::filesystem::path& dir, std::span<const float> ref, std::span<const float> got, int rate,
                 int below_hz) {
  // The script subtracts the spectra bin by bin, which needs equal lengths.
  size_t n = std::min(ref.size(), got.size());
  auto a = dir / "ref.f32", b = dir / "got.f32";
  WriteBytes(a, std::string_view(reinterpret_cast<const char*>(ref.data()), n * 4));
  WriteBytes(b, std::string_view(reinterpret_cast<const char*>(got.data()), n * 4));
  std::string script =
      "import sys, numpy as np\n"
      "a = np.fft.rfft(np.fromfile(sys.argv[1], np.float32).astype(float))\n"
      "b = np.fft.rfft(np.fromfile(sys.argv[2], np.float32).astype(float))\n"
      "m = np.fft.rfftfreq(2 * len(a) - 2, 1 / float(sys.argv[3])) < float(sys.argv[4])\n"
      "print(10 * np.log10((abs(a[m]) ** 2).sum() / (abs(a[m] - b[m]) ** 2).sum()))\n";
  // The script travels as one quoted argument, and the files, rate and limit become sys.argv[1] to
  // [4]. If it prints no number, stod throws.
  return std::stod(Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(a) + " " + Quote(b) + " " +
                         std::to_string(rate) + " " + std::to_string(below_hz)));
}

// The result is flat; the caller applies the shape.
std::vector<float> ReferenceLogMel(const std::filesystem::path& dir, std::span<const float> samples) {
  auto in = dir / "samples.f32", out = dir / "logmel.f32";
  WriteBytes(in, std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * 4));
  Shell("/usr/bin/python3 " + Quote(QUORL_LOGMEL_REFERENCE) + " " + Quote(in) + " " + Quote(out));
  return Floats(ReadBytes(out));
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::testing
