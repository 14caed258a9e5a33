// Recordings by name, and the containers whose bytes the speech engine
// decodes, told from their first bytes so that a recording it cannot read is
// refused before a turn is taken or a model is opened.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quorl::plugins::engines_transcription::backend::domain::recording {

// The extension after the last "." of the last path element, in any case,
// is one of the 39 of audio and video files.
bool IsRecording(std::string_view path);

enum class Container { kNone, kWav, kMp3, kFlac };

// WAV ("RIFF" … "WAVE"), FLAC ("fLaC"), MP3 (an ID3 tag or a frame sync).
// A FLAC stream behind an ID3 tag counts as MP3, as the decoder reads it.
Container Sniff(std::string_view bytes);

// "the recording is in no container this reads: wav, mp3 and flac are"
const base::Error& ErrNoContainer();

}  // namespace quorl::plugins::engines_transcription::backend::domain::recording
