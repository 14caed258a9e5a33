/*
 * Checks Read and GetDuration from two sides. The first tests build WAV bytes by hand with Le,
 * Chunk, Fmt and Wave, so that a single header field can be bent and the exact value or error text
 * is known in advance. The RealSoundTest cases start from a recorded sample, let sox, flac, lame
 * and mpg123 write variants or independent decodes into a temporary tree, and compare those with
 * what Read gives. They are skipped when the sample is not there.
 */
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound {
namespace {

namespace fs = std::filesystem;
using testing::Floats;
using ::testing::HasSubstr;
using testing::Quote;
using testing::Shell;

// The low `bytes` bytes of v, lowest first, as RIFF stores its numbers: Le(22050, 2) is 0x22 0x56.
// At most 8 bytes, as a shift by 64 is undefined.
std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The size field counts the body without its padding, while an odd body gets a zero byte so that
// the next chunk starts at an even offset: "a" is written as 10 bytes with size 1.
std::string Chunk(std::string_view id, std::string_view body) {
  std::string s(id);
  s += Le(body.size(), 4);
  s += body;
  if (body.size() % 2) s += '\0';
  return s;
}

// The 16-byte body of a plain header. Bits round up to whole bytes, so 3 channels of 24 bits align
// to 9 and 1 channel of 4 bits to 1. Nothing is checked, which lets the tests write impossible
// headers.
std::string Fmt(int tag, int channels, int rate, int bits) {
  int align = channels * ((bits + 7) / 8);
  return Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) + Le(bits, 2);
}

// The RIFF size leaves out its own 8 bytes but counts "WAVE", hence the 4.
std::string Wave(std::string chunks) { return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks; }

TEST(SoundTest, AnEmptyDataChunkHasNoSamplesAtItsRate) {
  std::string wav = Wave(Chunk("fmt ", Fmt(1, 1, 22050, 16)) + Chunk("data", ""));
  // 12 bytes of RIFF header, 8 + 16 of format, 8 of an empty data chunk.
  ASSERT_EQ(wav.size(), 44u);
  auto read = Read(wav);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->samples.empty());
  EXPECT_EQ(read->rate, 22050);
  EXPECT_EQ(GetDuration(wav), 0);
}

TEST(SoundTest, StereoIsTheMeanOfItsChannels) {
  std::string data;
  // The channels differ, so taking just one of them would show. 22050 frames at 44100 hertz last
  // 500 ms.
  for (int i = 0; i < 22050; ++i) data += Le(uint16_t(int16_t(i % 1000)), 2) + Le(uint16_t(int16_t(-200)), 2);
  std::string wav = Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", data));
  EXPECT_EQ(GetDuration(wav), 500);
  auto read = Read(wav);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->samples.size(), 22050u);
  // (7 − 200) / 2 is −96.5 steps of 1/32768; a mean taken in whole 16-bit steps would lose the
  // half.
  EXPECT_FLOAT_EQ(read->samples[7], (7 / 32768.0f + -200 / 32768.0f) / 2);
}

// Each wanted value is a float exactly, so the comparison has no tolerance. 8-bit samples are
// unsigned around 128: 0xff gives 127/128 = 0.9921875. The one-byte and three-byte bodies also get
// a padding byte, which must not count as a sample.
TEST(SoundTest, SampleFormatsReadAsTheTableSays) {
  struct Case {
    int tag, bits;
    std::string bytes;
    float want;
  } cases[] = {
      {1, 8, "\x80", 0.0f},
      {1, 8, std::string(1, '\0'), -1.0f},
      {1, 8, "\xff", 0.9921875f},
      {1, 24, std::string("\x00\x00\x80", 3), -1.0f},
      {1, 32, Le(0x40000000, 4), 0.5f},
      {3, 32, Le(0x3f000000, 4), 0.5f},
      {3, 64, Le(0xbfd0000000000000ull, 8), -0.25f},
  };
  for (const auto& c : cases) {
    auto read = Read(Wave(Chunk("fmt ", Fmt(c.tag, 1, 8000, c.bits)) + Chunk("data", c.bytes)));
    ASSERT_TRUE(read) << c.tag << "/" << c.bits << ": " << read.error().Message();
    ASSERT_EQ(read->samples.size(), 1u);
    EXPECT_EQ(read->samples[0], c.want) << c.tag << "/" << c.bits;
  }
  // Extensible, whose sub-format names floats.
  std::string ext = Fmt(0xFFFE, 1, 8000, 32) + Le(22, 2) + Le(32, 2) + Le(4, 4) + Le(3, 2) + std::string(14, 'x');
  // The extension's 22 bytes are 2 of valid bits, 4 of channel mask and 16 of sub-format, whose
  // first 2 hold the tag 3. The other 14 are filler, so this passes only if the reader does not
  // insist on them.
  auto read = Read(Wave(Chunk("fmt ", ext) + Chunk("data", Le(0x3f000000, 4))));
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->samples, std::vector<float>{0.5f});
}

// Rows that have a format chunk but no data chunk still expect the complaint about the format, so
// that check has to come before any about missing data.
TEST(SoundTest, BadHeadersFailWithTheirTexts) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"OggS\0\0\0\0\0\0\0\0\0\0", "the recording is in no container this reads: wav, mp3 and flac are"},
      {"", "the recording is in no container this reads: wav, mp3 and flac are"},
      {Wave(Chunk("data", "ab")), "the wav recording has no header"},
      {Wave(Chunk("fmt ", Fmt(1, 1, 8000, 16).substr(0, 14))), "the wav recording's header is 14 bytes"},
      {Wave(Chunk("fmt ", Fmt(1, 0, 8000, 16))), "the wav recording is 0 channels of 16 bits at 8000 hertz"},
      {Wave(Chunk("fmt ", Fmt(1, 1, 0, 16))), "the wav recording is 1 channels of 16 bits at 0 hertz"},
      {Wave(Chunk("fmt ", Fmt(1, 1, 8000, 4))), "the wav recording is 1 channels of 4 bits at 8000 hertz"},
      {Wave(Chunk("fmt ", Fmt(6, 1, 8000, 8)) + Chunk("data", "a")),
       "the wav recording writes its samples as 6 of 8 bits"},
      {Wave(Chunk("fmt ", Fmt(3, 1, 8000, 16)) + Chunk("data", "ab")),
       "the wav recording writes its samples as 3 of 16 bits"},
  };
  for (const auto& c : cases) {
    auto read = Read(c.bytes);
    ASSERT_FALSE(read) << c.want;
    // The whole text is compared, so rewording a message in the reader means changing it here too.
    EXPECT_EQ(read.error().Message(), c.want);
  }
}

TEST(SoundTest, AnOversizedChunkIsCutToTheBytesThere) {
  // The header claims 4 GiB of data and a RIFF size of 0xFFFFFFFF; 1 MB is there.
  std::string data(1 << 20, '\x10');
  // The data chunk is put together by hand because Chunk would write the true length.
  std::string wav =
      "RIFF" + Le(0xFFFFFFFF, 4) + "WAVE" + Chunk("fmt ", Fmt(1, 1, 16000, 16)) + "data" + Le(0xFFFFFFFF, 4) + data;
  auto read = Read(wav);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->samples.size(), data.size() / 2);
  EXPECT_EQ(GetDuration(wav), int64_t(data.size() / 2) * 1000 / 16000);
}

class RealSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = testing::Sample("Front_Center.wav");
    // A skip in SetUp keeps the test's body from running, so the bodies can rely on source_ being
    // there.
    if (!fs::exists(source_)) GTEST_SKIP() << "not run: " << source_ << " is missing (scripts/setup fetches it)";
  }
  fs::path Path(const std::string& name) { return fs::path(tree_.Path(name)); }
  // sox's own float decode, channels interleaved.
  std::vector<float> Sox(const fs::path& path) { return Floats(Shell("sox " + Quote(path) + " -t f32 -")); }

  // GoogleTest makes a new fixture object for each test, so each one has its own tree_.
  base::testing::TempTree tree_{{}};
  fs::path source_;
};

TEST_F(RealSoundTest, TheAlsaRecordingHasItsKnownLengthAndSamples) {
  std::string bytes = testing::ReadBytes(source_);
  EXPECT_EQ(GetDuration(bytes), 1428);
  auto read = Read(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rate, 48000);
  // Checked apart from the values, since MaxDiff ignores whatever one side has beyond the other.
  // 68545 samples at 48000 hertz are 1428.02 ms, cut to 1428.
  EXPECT_EQ(read->samples.size(), 68545u);
  EXPECT_LE(testing::MaxDiff(Sox(source_), read->samples), 1.0 / 32768);
}

// The tolerance is one step of the integer formats. For s32.wav that is finer than the spacing of
// floats from 2^-7 up, so louder samples must match exactly.
TEST_F(RealSoundTest, WavVariantsEqualSoxsDecode) {
  struct Case {
    std::string name, options;
    int channels;
    double lsb;
  } cases[] = {
      {"stereo.wav", "-c 2", 2, 1.0 / 32768},          {"u8.wav", "-b 8 -e unsigned-integer", 1, 1.0 / 128},
      {"s24.wav", "-b 24", 1, 1.0 / 8388608},          {"s32.wav", "-b 32", 1, 1.0 / 2147483648.0},
      {"f32.wav", "-e floating-point -b 32", 1, 1e-7}, {"f64.wav", "-e floating-point -b 64", 1, 1e-7},
      {"ext.wav", "-c 3 -b 24", 3, 1.0 / 8388608},
  };
  for (const auto& c : cases) {
    fs::path out = Path(c.name);
    Shell("sox " + Quote(source_) + " " + c.options + " " + Quote(out));
    std::vector<float> ref = Sox(out);
    std::vector<float> mixed(ref.size() / c.channels);
    for (size_t i = 0; i < mixed.size(); ++i) {
      float sum = 0;
      // Frame i starts at i * channels: channel 1 of frame 2 in the three-channel file is ref[7].
      for (int ch = 0; ch < c.channels; ++ch) sum += ref[i * c.channels + ch];
      mixed[i] = sum / c.channels;
    }
    auto read = Read(testing::ReadBytes(out));
    ASSERT_TRUE(read) << c.name << ": " << read.error().Message();
    EXPECT_EQ(read->samples.size(), 68545u) << c.name;
    EXPECT_LE(testing::MaxDiff(mixed, read->samples), c.lsb) << c.name;
    EXPECT_EQ(GetDuration(testing::ReadBytes(out)), 1428) << c.name;
  }
}

TEST_F(RealSoundTest, FlacDecodesSampleExact) {
  fs::path flac = Path("a.flac");
  Shell("flac -s -f -o " + Quote(flac) + " " + Quote(source_));
  std::string bytes = testing::ReadBytes(flac);
  EXPECT_EQ(GetDuration(bytes), 1428);
  auto read = Read(bytes);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->rate, 48000);
  // FLAC is lossless, so length and values must both be equal, with no tolerance.
  EXPECT_EQ(read->samples, Sox(flac));
}

TEST_F(RealSoundTest, BrokenFlacFailsOrDecodesWhatIsThere) {
  fs::path flac = Path("a.flac");
  Shell("flac -s -f -o " + Quote(flac) + " " + Quote(source_));
  std::string good = testing::ReadBytes(flac);

  // A STREAMINFO that claims 2^36 − 1 samples: what is there decodes.
  std::string huge = good;
  // STREAMINFO's body starts at byte 8, and its 36-bit sample count takes the low half of byte 21
  // and all of bytes 22 to 25. The OR keeps the high half, which belongs to the bits per sample.
  huge[21] = static_cast<char>(huge[21] | 0x0F);
  for (int i = 22; i < 26; ++i) huge[i] = '\xff';
  auto read = Read(huge);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->samples.size(), 68545u);

  // A flipped byte in the middle of the frames fails the frame's CRC.
  std::string bad = good;
  // XOR with a nonzero value changes the byte whatever it was.
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x5A);
  auto failed = Read(bad);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("the flac recording: "));

  // An ID3 tag in front makes it an MP3 to the container test.
  auto tagged = Read("ID3" + good);
  ASSERT_FALSE(tagged);
  EXPECT_THAT(tagged.error().Message(), HasSubstr("the mp3 recording: "));
}

TEST_F(RealSoundTest, Mp3DecodesWithinTheCodecsTolerance) {
  fs::path mp3 = Path("a.mp3"), ref = Path("ref.wav");
  Shell("lame --quiet -b 128 " + Quote(source_) + " " + Quote(mp3));
  Shell("mpg123 -q -w " + Quote(ref) + " " + Quote(mp3));
  std::string bytes = testing::ReadBytes(mp3);
  auto read = Read(bytes);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->rate, 48000);
  auto want = Read(testing::ReadBytes(ref));
  ASSERT_TRUE(want);
  // The length is compared with mpg123's output and not with 68545, because an encoder may pad the
  // signal.
  EXPECT_EQ(read->samples.size(), want->samples.size());
  // Both sides decode the same MP3, so this measures the difference between decoders, not the loss
  // of the encoding.
  EXPECT_GE(testing::SnrDb(want->samples, read->samples), 30.0);
  auto ms = GetDuration(bytes);
  ASSERT_TRUE(ms);
  EXPECT_EQ(*ms, int64_t(want->samples.size()) * 1000 / 48000);

  // Cut in the middle of a frame: what is there decodes.
  auto cut = Read(bytes.substr(0, bytes.size() / 2 + 17));
  ASSERT_TRUE(cut) << cut.error().Message();
  // At a constant bit rate half the bytes hold about half the samples; a third leaves room for
  // frames lost at the ends.
  EXPECT_GT(cut->samples.size(), want->samples.size() / 3);
  EXPECT_LT(cut->samples.size(), want->samples.size());
}

TEST_F(RealSoundTest, CutAndDamagedRecordingsDecodeWhatIsThereOrFail) {
  fs::path flac = Path("a.flac"), mp3 = Path("a.mp3");
  Shell("flac -s -f -o " + Quote(flac) + " " + Quote(source_));
  Shell("lame --quiet -b 64 " + Quote(source_) + " " + Quote(mp3));
  // A fixed start makes the same damage on every run. The sequence carries on across files and
  // rounds, so they get different damage.
  uint32_t seed = 7;
  for (const fs::path& path : {source_, flac, mp3}) {
    const std::string whole = testing::ReadBytes(path);
    auto full = Read(whole);
    ASSERT_TRUE(full);
    for (int k = 1; k <= 24; ++k) {
      // From 4% to 96% of the file, so neither empty nor whole.
      std::string cut = whole.substr(0, whole.size() * k / 25);
      std::string damaged = whole;
      for (int i = 0; i < 16; ++i) {
        seed = seed * 1664525u + 1013904223u;
        damaged[(seed >> 4) % damaged.size()] = static_cast<char>(seed >> 24);
      }
      for (const std::string* bytes : {&cut, &damaged}) {
        auto read = Read(*bytes);
        // Never more than the whole recording; a failure names its container.
        if (read) {
          // The bound leaves 4608 samples of slack above the full decode.
          EXPECT_LE(read->samples.size(), full->samples.size() + 4608) << path << " " << k;
        } else {
          // The pattern must match the whole message, and the text for an unknown container does
          // not fit it.
          EXPECT_THAT(read.error().Message(), ::testing::MatchesRegex("the (wav|mp3|flac) recording.*"))
              << path << " " << k;
        }
        (void)GetDuration(*bytes);  // never crashes, whatever it says
      }
    }
  }
}

TEST_F(RealSoundTest, OggIsNoContainerThisReads) {
  fs::path ogg = Path("a.ogg");
  Shell("sox " + Quote(source_) + " " + Quote(ogg));
  auto read = Read(testing::ReadBytes(ogg));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "the recording is in no container this reads: wav, mp3 and flac are");
  // The duration must be refused as well, not given as 0.
  EXPECT_FALSE(GetDuration(testing::ReadBytes(ogg)));
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound
