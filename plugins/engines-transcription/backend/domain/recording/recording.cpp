/*
 * Judges a recording twice, by the name of its path and by its leading bytes, with no state kept
 * between calls and no file opened here. The two answers are independent: a name that passes
 * IsRecording may still sniff as kNone.
 */
#include "engines-transcription/backend/domain/recording/recording.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorl::plugins::engines_transcription::backend::domain::recording {

QUORL_DEFINE_ERROR(ErrNoContainer, kFailedPrecondition,
                   "the recording is in no container this reads: wav, mp3 and flac are");

namespace {

constexpr std::array<std::string_view, 39> kExtensions = {
    ".aac", ".ac3", ".aif", ".aifc", ".aiff", ".amr", ".ape", ".au",   ".flac", ".m4a", ".m4b", ".mka", ".mp2",
    ".mp3", ".mpc", ".oga", ".ogg",  ".opus", ".ra",  ".snd", ".spx",  ".wav",  ".weba", ".wma", ".wv",  ".3g2",
    ".3gp", ".avi", ".flv", ".m4v",  ".mkv",  ".mov", ".mp4", ".mpeg", ".mpg",  ".ogv", ".qt",  ".webm", ".wmv"};

}  // namespace

bool IsRecording(std::string_view path) {
  const size_t dot = path.rfind('.');
  // A "/" after the last dot puts the dot in a folder name, so "x.mp3/readme" has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

Container Sniff(std::string_view bytes) {
  // AVI files begin with "RIFF" too, so the form name at offset 8 decides; the size field between
  // is skipped.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE") return Container::kWav;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "fLaC") return Container::kFlac;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "ID3") return Container::kMp3;
  // A frame sync is eleven set bits: FF FB passes, FF D8 does not.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) >= 0xE0) {
    return Container::kMp3;
  }
  return Container::kNone;
}

}  // namespace quorl::plugins::engines_transcription::backend::domain::recording
