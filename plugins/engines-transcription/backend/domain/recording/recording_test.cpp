/*
 * Checks the name test and the byte test on tables of inputs, among them names whose dot misleads
 * and byte strings cut just short of a signature. The tables are the contract for a new extension
 * or container: a change in recording.cpp needs its row here.
 */
#include "engines-transcription/backend/domain/recording/recording.h"

#include <string>

#include <gtest/gtest.h>

namespace quorl::plugins::engines_transcription::backend::domain::recording {
namespace {

TEST(IsRecordingTest, KnowsTheThirtyNineExtensionsInAnyCase) {
  // Held as std::string so that each can be joined to a path; the list is written out again rather
  // than shared with the code under test.
  const std::string all[] = {".aac", ".ac3", ".aif",  ".aifc", ".aiff", ".amr",  ".ape", ".au",  ".flac", ".m4a",
                             ".m4b", ".mka", ".mp2",  ".mp3",  ".mpc",  ".oga",  ".ogg", ".opus", ".ra",  ".snd",
                             ".spx", ".wav", ".weba", ".wma",  ".wv",   ".3g2",  ".3gp", ".avi", ".flv",  ".m4v",
                             ".mkv", ".mov", ".mp4",  ".mpeg", ".mpg",  ".ogv",  ".qt",  ".webm", ".wmv"};
  for (const auto& ext : all) EXPECT_TRUE(IsRecording("talks/a" + ext)) << ext;
  const std::pair<std::string_view, bool> cases[] = {
      {"SONG.MP3", true},      {"a/b.webm", true},       {"notes.md", false},  {"x.mp3/readme", false},
      {"noextension", false},  {"talk.mp3.txt", false},  {"", false},          {"a.mp", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(IsRecording(path), want) << path;
}

TEST(SniffTest, TellsTheDecodableContainersByTheirFirstBytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes that a plain literal's length would stop at. "RIFFxxxxWAV"
  // has 11 bytes, one short of the 12 needed, and a lone FF lacks the second sync byte.
  const std::pair<std::string_view, Container> cases[] = {
      {"RIFF\x24\0\0\0WAVEfmt "sv, Container::kWav},
      {"RIFF\x24\0\0\0AVI "sv, Container::kNone},
      {"RIFFxxxxWAV"sv, Container::kNone},
      {"fLaC\0\0\0\x22"sv, Container::kFlac},
      {"ID3\x04\0"sv, Container::kMp3},
      {"ID3\x04\0fLaC"sv, Container::kMp3},
      {"\xFF\xFB\x90\x00"sv, Container::kMp3},
      {"\xFF\xD8\xFF"sv, Container::kNone},
      {"OggS\0\x02"sv, Container::kNone},
      {""sv, Container::kNone},
      {"\xFF"sv, Container::kNone},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(Sniff(bytes), want) << testing::PrintToString(bytes);
  EXPECT_EQ(ErrNoContainer().Message(), "the recording is in no container this reads: wav, mp3 and flac are");
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::domain::recording
