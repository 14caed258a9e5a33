/*
 * Runs GetPath over tables of folders, types and start times and compares the finished path or the
 * error. Each refusal test varies one argument and keeps the other two valid, so the failure can
 * only come from the argument under test. No files or host are involved.
 */
#include "views-media-viewer/backend/domain/recording/recording.h"

#include <string>

#include <gtest/gtest.h>

namespace {

namespace recording = quorl::plugins::views_media_viewer::backend::domain::recording;

// The cases also mix in parameters and upper case in the type, neither of which may change the
// extension.
TEST(RecordingPath, NamesTheCaptureByItsStartInUTC) {
  struct Case {
    std::string folder, type, started, want;
  };
  const Case cases[] = {
      // Converted to UTC, the fraction cut to milliseconds.
      {"Audio/Voice", "audio/webm;codecs=opus", "2024-05-01T10:11:12.3456+01:00",
       "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm"},
      // The offset moves the date too.
      {"Recordings", "audio/mp4", "2024-01-01T00:30:00+01:00", "Recordings/Recording 2023-12-31 23-30-00.000.m4a"},
      {"", "AUDIO/OGG", "2024-05-01T10:11:12Z", "Recording 2024-05-01 10-11-12.000.ogg"},
      {"", "audio/ogg", "2024-05-01T10:11:12.999999999Z", "Recording 2024-05-01 10-11-12.999.ogg"},
      {"Voice", "audio/wav; rate=16000", "2024-05-01T10:11:12.5Z", "Voice/Recording 2024-05-01 10-11-12.500.wav"},
  };
  for (const Case& c : cases) {
    auto path = recording::GetPath(c.folder, c.type, c.started);
    ASSERT_TRUE(path) << c.started << ": " << path.error().Message();
    EXPECT_EQ(*path, c.want);
  }
}

TEST(RecordingPath, RefusesFoldersOutsideARelativeSlashPath) {
  for (const char* folder : {".", "/Audio", "Audio/", "Audio//Voice", "Audio/../x", "..", "./Audio", "C:Audio",
                             "Audio\\Voice", "a/./b"}) {
    auto path = recording::GetPath(folder, "audio/webm", "2024-05-01T10:11:12Z");
    ASSERT_FALSE(path) << folder;
    // The error is compared as a value and by its text, because the service passes only the text
    // on to the page.
    EXPECT_EQ(path.error(), recording::ErrInvalidFolder()) << folder;
    EXPECT_EQ(path.error().Message(), "invalid recording folder");
  }
  // Dots are refused only when they make up a whole element, so "a.b" and "c..d" are ordinary
  // names.
  for (const char* folder : {"Recordings", "Audio/Voice", "a.b/c..d"}) {
    EXPECT_TRUE(recording::GetPath(folder, "audio/webm", "2024-05-01T10:11:12Z")) << folder;
  }
}

// The unsupported types are well formed but have no extension in the table. The others break the
// syntax: no type, no slash, an empty half, or a parameter without "=".
TEST(RecordingPath, TellsUnsupportedFromMalformedMediaTypes) {
  struct Case {
    std::string type;
    bool unsupported;
  };
  const Case cases[] = {
      {"audio/mpeg", true}, {"video/webm", true}, {"audio/x-wav", true},
      {"", false},          {"audio", false},     {"audio/", false},
      {"/webm", false},     {"audio/webm; codecs", false},
  };
  for (const Case& c : cases) {
    auto path = recording::GetPath("", c.type, "2024-05-01T10:11:12Z");
    ASSERT_FALSE(path) << c.type;
    if (c.unsupported) {
      EXPECT_EQ(path.error().Message(), "unsupported audio recording format") << c.type;
    } else {
      // The parser starts its messages with "mime: ", which tells them from the fixed unsupported
      // text.
      EXPECT_NE(path.error().Message().find("mime: "), std::string::npos) << c.type << ": " << path.error().Message();
    }
  }
}

TEST(RecordingPath, RefusesAMalformedStartTime) {
  // In turn: nothing, a date alone, a space in place of the "T", and a time without an offset.
  for (const char* started : {"", "2024-05-01", "2024-05-01 10:11:12Z", "2024-05-01T10:11:12"}) {
    auto path = recording::GetPath("", "audio/webm", started);
    ASSERT_FALSE(path) << started;
    EXPECT_NE(path.error().Message().find("as RFC 3339"), std::string::npos) << path.error().Message();
  }
}

}  // namespace
