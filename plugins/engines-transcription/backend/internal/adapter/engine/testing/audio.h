// Recordings for the engine's tests: the Debian sample files, the audio tools
// that make variants and independent decodes of them, and signal comparison.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::testing {

// build/samples/NAME (scripts/setup fetches them).
std::filesystem::path Sample(const std::string& name);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Runs a shell command line and gives its standard output; a failing
// command fails the test (and gives what it printed).
std::string Shell(const std::string& command);
// A path quoted for the shell.
std::string Quote(const std::filesystem::path& path);

// Native-endian 32-bit floats, as `sox ... -t f32 -` writes them.
std::vector<float> Floats(std::string_view bytes);

// 10 log10(Σ ref² / Σ (ref − got)²) over the shorter length.
double SnrDb(std::span<const float> ref, std::span<const float> got);
// The largest |ref − got| over the shorter length.
double MaxDiff(std::span<const float> ref, std::span<const float> got);

// SnrDb over the frequencies below below_hz only (numpy's FFT of both).
double BandSnrDb(const std::filesystem::path& dir, std::span<const float> ref, std::span<const float> got, int rate,
                 int below_hz);

// The numpy reference of the log-mel features (testing/logmel.py): [128, T].
std::vector<float> ReferenceLogMel(const std::filesystem::path& dir, std::span<const float> samples);

// espeak-ng's voice speaking text, as a 16-bit WAV at its own rate (22050 Hz).
std::string Speak(const std::filesystem::path& dir, const std::string& text);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::testing
