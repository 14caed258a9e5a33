/*
 * Drives the transcriber through its public calls: opening from local or fetched model files,
 * cutting recordings into segments, decoding them and closing. The EngineTest fixture copies the
 * model files into a fresh folder and computes their digests on the spot, so a test can then alter
 * the config, the pins or the folder and check what Open reports. Decoding is judged by agreement,
 * between direct and general runs and with an external oracle script, because the synthetic
 * weights give no meaningful text. Tests outside the fixture cover memory use on a long recording,
 * the mock engine and, where a real model is at hand, word accuracy. Several tests run sox,
 * espeak-ng or node through the shell.
 */
#include "engines-transcription/backend/internal/adapter/engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/features/features.h"
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"
#include "plugin/sdk/host/dependency.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine {
namespace {

namespace fs = std::filesystem;
namespace onnx = shared::onnx;
using ::testing::HasSubstr;

// Ends with "/" because file names are appended to it directly, both for the pin keys and for the
// expected fetch addresses.
constexpr std::string_view kRepo = "https://models.test/parakeet/";
constexpr std::string_view kSilero = "https://models.test/silero-vad/onnx/model.onnx";
const char* const kSpeechFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};

base::Context Ctx() { return base::Context::Background(); }

// The digest is taken from the fixture file itself, so regenerating the models needs no change to
// these tests.
std::string Sum(const fs::path& path) { return base::Sha256Hex(testing::ReadBytes(path)); }

// Gives each test its own models folder, pins and config that open successfully as they stand; a
// test then changes just the part it is about.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the bodies can rely on the
    // Silero file being there.
    if (!fs::exists(QUORL_SILERO_VAD)) GTEST_SKIP() << "not run: no " << QUORL_SILERO_VAD << " (scripts/setup)";
    for (const char* name : kSpeechFiles) {
      fs::path from = fs::path(QUORL_TRANSDUCER_MODELS) / name;
      // Pins are keyed by the full address, not by the file name, even when the file is then found
      // in the local folder.
      pins_[std::string(kRepo) + name] = Sum(from);
      fs::copy_file(from, dir_.Path(name));
    }
    pins_[std::string(kSilero)] = Sum(QUORL_SILERO_VAD);
    // The local name is the last part of the kSilero address, which is where the engine gets the
    // name to look for in the folder.
    fs::copy_file(QUORL_SILERO_VAD, dir_.Path("model.onnx"));
    config_.Runtime = onnx::testing::ProvisionedLibrary().string();
    config_.Dir = dir_.Path().string();
    config_.Workers = 3;
    config_.Model.Name = "synthetic";
    config_.Model.Repo = std::string(kRepo);
    config_.Segmenter.Name = "silero-vad";
    config_.Segmenter.Repo = std::string(kSilero);
  }

  // Notes each requested address and then fails. A test using it can show that no fetch was
  // attempted, and an opening that did need one could not succeed unnoticed.
  FetchModelFile Counting() {
    return [this](const base::Context&, std::string_view url, std::string_view) -> base::Result<std::string> {
      fetched_.emplace_back(url);
      return base::Fail(base::NewError("no fetching here"));
    };
  }

  base::Result<std::unique_ptr<Transcriber>> OpenEngine(const Config& config) {
    return Transcriber::Open(Ctx(), library_, runner_, Counting(), config, pins_);
  }

  // Prepares samples for DecodeSamples, which is called without a Recording and so gets no
  // resampling of its own. The checks are EXPECT because the ASSERT macros return void and cannot
  // be used in a function that returns a value; a failure yields an empty vector.
  std::vector<float> At16k(const std::string& bytes) {
    auto read = sound::Read(bytes);
    EXPECT_TRUE(read);
    if (!read) return {};
    auto out = resample::Convert(Ctx(), std::move(read->samples), read->rate, 16000, 3);
    EXPECT_TRUE(out);
    return out ? *out : std::vector<float>{};
  }

  // Sentences spoken with two seconds of silence between them, as one WAV.
  std::string Spoken(const std::vector<std::string>& sentences) {
    fs::path work = work_.Path();
    // The gap is 22050 Hz mono, 16 bit, to match what espeak-ng writes: sox joins files only when
    // their rates and channel counts agree.
    testing::Shell("sox -n -r 22050 -c 1 -b 16 " + testing::Quote(work / "gap.wav") + " trim 0 2");
    std::string parts;
    for (size_t i = 0; i < sentences.size(); ++i) {
      fs::path wav = work / ("s" + std::to_string(i) + ".wav");
      testing::Shell("espeak-ng -v en-us -w " + testing::Quote(wav) + " " + testing::Quote(sentences[i]));
      // The gap goes before each sentence but the first. Two sentences give "s0.wav gap.wav
      // s1.wav", and the last name on the sox command line below is the output file.
      parts += (i ? " " + testing::Quote(work / "gap.wav") + " " : " ") + testing::Quote(wav);
    }
    testing::Shell("sox" + parts + " " + testing::Quote(work / "all.wav"));
    return testing::ReadBytes(work / "all.wav");
  }

  // Declared before library_, whose initializer takes a hook from it, and so destroyed after it.
  // An engine keeps a reference to the runner, which is why engines are locals of the test bodies
  // and end before the fixture does.
  ortraw::Runner runner_;
  onnx::Library library_{{runner_.Hook()}};
  base::testing::TempTree dir_{{}};
  base::testing::TempTree work_{{}};
  Pins pins_;
  Config config_;
  // Addresses in the order they were asked for; filled by the function that Counting returns,
  // which points back to this fixture and must not outlive it.
  std::vector<std::string> fetched_;
};

TEST_F(EngineTest, OpensFromTheModelsFolderWithoutFetching) {
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine) << engine.error().Message();
  EXPECT_TRUE(fetched_.empty());
  // Position of the blank in the fixture's tokens.txt; a changed tokens file needs a changed
  // number here.
  EXPECT_EQ((*engine)->GetPieces().GetIndex("<blk>"), 7);
  // No samples, or too few for two frames: no text and no error.
  auto none = (*engine)->Transcribe(Ctx(), {std::span<const float>(), 0, 0});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  std::vector<float> short_samples(100, 0.1f);
  // 100 samples at 16 kHz last 6.25 ms, hence the end time of 6.
  auto hundred = (*engine)->Transcribe(Ctx(), {short_samples, 0, 6});
  ASSERT_TRUE(hundred);
  EXPECT_EQ(*hundred, "");
}

// Every case has to fail with its exact message and before any fetch is tried, including the two
// that switch downloading on.
TEST_F(EngineTest, FilesThatAreMissingUnpinnedOrOtherThanPinnedFail) {
  struct Case {
    std::string name;
    // Edits copies of the config and pins, but works on the real models folder, which is why the
    // loop restores the files before each case.
    std::function<void(Config&, Pins&)> change;
    std::string want;
  } cases[] = {
      {"missing, downloading off", [&](Config&, Pins&) { fs::remove(dir_.Path("joiner.int8.onnx")); },
       "joiner model: model joiner.int8.onnx not found"},
      {"missing and unpinned, downloading on",
       [&](Config& c, Pins& p) {
         // With the file gone and downloading allowed, the absent pin is the one thing left to
         // stop the opening, and it has to do so before the fetcher is called.
         fs::remove(dir_.Path("joiner.int8.onnx"));
         c.ShouldDownload = true;
         p.erase(std::string(kRepo) + "joiner.int8.onnx");
       },
       "joiner model: no SHA-256 pinned for model \"https://models.test/parakeet/joiner.int8.onnx\""},
      {"not the pinned file",
       [&](Config&, Pins& p) { p[std::string(kRepo) + "encoder.int8.onnx"] = std::string(64, 'a'); },
       "encoder model: model encoder.int8.onnx in " + dir_.Path().string() + " matches no pinned digest"},
      {"named by neither path nor repository", [&](Config& c, Pins&) { c.Model.Repo.clear(); },
       "encoder model: model encoder.int8.onnx is not named: specify path or repo"},
      {"a configured path that is not there",
       [&](Config& c, Pins&) {
         // Downloading is on and a good decoder lies in the models folder, yet neither may stand
         // in for a path that was configured explicitly.
         c.ShouldDownload = true;
         c.Model.Decoder = dir_.Path("nowhere.onnx").string();
       },
       "decoder model: configured model path not found: stat " + dir_.Path("nowhere.onnx").string() +
           ": No such file or directory"},
  };
  for (auto& c : cases) {
    // Each case starts from a whole folder.
    for (const char* name : kSpeechFiles) {
      // Overwriting is needed because most files are still there from the round before, and
      // copy_file reports an existing target as an error otherwise.
      fs::copy_file(fs::path(QUORL_TRANSDUCER_MODELS) / name, dir_.Path(name), fs::copy_options::overwrite_existing);
    }
    Config config = config_;
    Pins pins = pins_;
    c.change(config, pins);
    // The list lives in the fixture, so without clearing it a fetch in one case would be blamed on
    // the later ones too.
    fetched_.clear();
    auto engine = Transcriber::Open(Ctx(), library_, runner_, Counting(), config, pins);
    ASSERT_FALSE(engine) << c.name;
    EXPECT_EQ(engine.error().Message(), c.want) << c.name;
    EXPECT_TRUE(fetched_.empty()) << c.name;
  }
}

TEST_F(EngineTest, TheSegmenterFileIsNamedByItsAddress) {
  // A repository ending with "/" falls back to the default name.
  config_.Segmenter.Repo = "https://models.test/silero-vad/onnx/";
  // The pin goes under the folder address plus the default name, the same address the engine has
  // to build. Downloading is off, so the file must be found locally under that name.
  pins_["https://models.test/silero-vad/onnx/silero.onnx"] = Sum(QUORL_SILERO_VAD);
  fs::copy_file(QUORL_SILERO_VAD, dir_.Path("silero.onnx"));
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine) << engine.error().Message();
}

TEST_F(EngineTest, ATokensFileWithoutTheBlankOrABrokenModelFails) {
  fs::path tokens = work_.Path("tokens.txt");
  // A readable token list that merely lacks the blank. This path has no entry in pins_, and the
  // expected error is about the content, so a configured path is used without a pin.
  testing::WriteBytes(tokens, "a 0\nb 1\n");
  Config config = config_;
  config.Model.Tokens = tokens.string();
  auto engine = OpenEngine(config);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().Message(), tokens.string() + " names no <blk>");

  fs::path broken = work_.Path("broken.onnx");
  testing::WriteBytes(broken, "not a model");
  // Starts again from the good config; otherwise the tokens file would still be the bad one and
  // could hide the joiner's failure.
  config = config_;
  config.Model.Joiner = broken.string();
  engine = OpenEngine(config);
  ASSERT_FALSE(engine);
  // Only the engine's own part of the message is compared, since the rest is worded by ONNX
  // Runtime.
  EXPECT_THAT(engine.error().Message(), HasSubstr("the joiner " + broken.string() + ": onnxruntime error"));
}

TEST_F(EngineTest, FetchesThroughTheHostByPinnedDigest) {
  plugin::sdk::testing::fakehost::FakeHost host(
      {.plugins = {{.token = "t", .id = "qx.quorl.engines.transcription", .permissions = {}}}});
  ASSERT_TRUE(host.Listen());
  for (const char* name : kSpeechFiles) {
    host.Models().Serve(std::string(kRepo) + name, testing::ReadBytes(fs::path(QUORL_TRANSDUCER_MODELS) / name));
  }
  host.Models().Serve(std::string(kSilero), testing::ReadBytes(QUORL_SILERO_VAD));
  // The token has to be the one the fake host was given for its plugin above.
  auto client = plugin::sdk::host::NewDependencyClient(host.BaseUrl(), "t");
  FetchModelFile fetch = [&](const base::Context& ctx, std::string_view url, std::string_view sum) {
    return client.FetchModelFile(ctx, url, sum);
  };
  Config config = config_;
  // The fixture has already put all files into dir_, so the folder is cleared from the config to
  // force every file through the fetcher.
  config.Dir.clear();
  config.ShouldDownload = true;
  auto engine = Transcriber::Open(Ctx(), library_, runner_, fetch, config, pins_);
  ASSERT_TRUE(engine) << engine.error().Message();
  // Each from the folder's address and its default name, the segmenter from its own address.
  EXPECT_EQ(host.Models().Fetched(),
            (std::vector<std::string>{std::string(kRepo) + "encoder.int8.onnx",
                                      std::string(kRepo) + "decoder.int8.onnx", std::string(kRepo) + "joiner.int8.onnx",
                                      std::string(kRepo) + "tokens.txt", std::string(kSilero)}));

  Pins wrong = pins_;
  // Only the decoder's pin differs, so the error must carry that file's label and the digest that
  // was asked for.
  wrong[std::string(kRepo) + "decoder.int8.onnx"] = std::string(64, '0');
  auto failed = Transcriber::Open(Ctx(), library_, runner_, fetch, config, wrong);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("decoder model: "));
  EXPECT_THAT(failed.error().Message(), HasSubstr(std::string(64, '0')));
}

TEST_F(EngineTest, RecordingsAreCutOnFirstRequestAndServedInBatches) {
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine) << engine.error().Message();
  // The two-second pauses are what lets the segmenter find three separate stretches of speech; the
  // counts below depend on it.
  std::string wav = Spoken({"The first of three sentences is spoken slowly and clearly here.",
                            "Then a second sentence follows after a pause of two seconds.",
                            "And the third sentence closes the little recording for the test."});
  auto recording = (*engine)->Open(Ctx(), wav);
  ASSERT_TRUE(recording) << recording.error().Message();
  auto whole = sound::GetDuration(wav);
  ASSERT_TRUE(whole);
  // The duration is known before any segment has been requested, and equals what the sound reader
  // gets from the same bytes.
  EXPECT_EQ((*recording)->GetDuration(), *whole);

  auto first = (*recording)->GetSegments(Ctx(), 0, 2);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->size(), 2u);
  // Reading goes on from the end of the last segment received. The limit is 2 again, but with
  // three segments in total only one is left.
  auto rest = (*recording)->GetSegments(Ctx(), (*first)[1].To, 2);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_GT((*rest)[0].From, (*first)[1].From);
  // A limit of 0 means no limit, and starting again at 0 gives the segments already served once
  // more.
  auto all = (*recording)->GetSegments(Ctx(), 0, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  for (const auto& segment : *all) {
    auto text = (*engine)->Transcribe(Ctx(), segment);
    ASSERT_TRUE(text) << text.error().Message();
    // Whatever the synthetic weights choose, the text is made of the pieces.
    for (char ch : *text) EXPECT_NE(std::string("Helowrdthesab ").find(ch), std::string::npos) << *text;
  }
  (*recording)->Close();
}

TEST_F(EngineTest, AFailedCutIsTriedAgain) {
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine);
  // A header that gives a duration, and samples in a format this cannot read.
  std::string fmt = std::string("\x06\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00", 16);
  // The lengths are passed explicitly because these literals contain zero bytes, at which a
  // std::string built from a plain literal would end.
  std::string wav = "RIFF" + std::string("\x2c\x00\x00\x00", 4) + "WAVEfmt " + std::string("\x10\x00\x00\x00", 4) +
                    fmt + "data" + std::string("\x04\x00\x00\x00", 4) + std::string(4, '\0');
  auto recording = (*engine)->Open(Ctx(), wav);
  ASSERT_TRUE(recording) << recording.error().Message();
  // The second round must report the same error; a failure remembered as "already cut" would come
  // back as an empty list and look like silence.
  for (int i = 0; i < 2; ++i) {
    auto segments = (*recording)->GetSegments(Ctx(), 0, 16);
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error().Message(), "the wav recording writes its samples as 6 of 16 bits");
  }
  // Unlike the file above, an unknown container is turned down by Open itself, since not even a
  // duration can be had from it.
  auto ogg = (*engine)->Open(Ctx(), "OggS" + std::string(40, '\0'));
  ASSERT_FALSE(ogg);
  EXPECT_EQ(ogg.error().Message(), "the recording is in no container this reads: wav, mp3 and flac are");
}

TEST_F(EngineTest, DirectAndGeneralRunsGiveTheOraclesTokens) {
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine) << engine.error().Message();
  ASSERT_TRUE(runner_.GetCalls().second);
  std::vector<float> samples = At16k(testing::Speak(work_.Path(), "Tokens of the direct path equal the general path."));
  auto direct = (*engine)->DecodeSamples(Ctx(), samples, true);
  auto general = (*engine)->DecodeSamples(Ctx(), samples, false);
  ASSERT_TRUE(direct) << direct.error().Message();
  ASSERT_TRUE(general) << general.error().Message();
  EXPECT_EQ(*direct, *general);
  // Two empty results would also be equal, so the comparison counts only if some tokens came out.
  EXPECT_GT(direct->size(), 3u);

  // The oracle gets these features rather than the audio, so it checks the decoding and not the
  // feature extraction.
  features::LogMel mel = features::GetLogMel(samples, 3);
  fs::path f32 = work_.Path("features.f32");
  // Written as raw float32, four bytes a value, one band after another. The file holds no shape,
  // so the frame count goes along as an argument.
  testing::WriteBytes(f32, std::string_view(reinterpret_cast<const char*>(mel.values.data()), mel.values.size() * 4));
  std::string json = testing::Shell("node " + testing::Quote(QUORL_TRANSDUCER_ORACLE) + " " +
                                    testing::Quote(QUORL_NODE_ORT_DIR) + " " + testing::Quote(QUORL_TRANSDUCER_MODELS) +
                                    " " + testing::Quote(f32) + " " + std::to_string(mel.frames));
  std::string want = "[";
  // Builds the array as compact JSON with a closing newline: ids 3 and 5 give "[3,5]".
  for (size_t i = 0; i < direct->size(); ++i) want += (i ? "," : "") + std::to_string((*direct)[i]);
  want += "]\n";
  EXPECT_EQ(json, want);
}

TEST_F(EngineTest, TheEncodersLengthsAndShapeAreChecked) {
  std::vector<float> samples = At16k(testing::Speak(work_.Path(), "Encoded lengths decide the frames."));
  auto base = OpenEngine(config_);
  ASSERT_TRUE(base) << base.error().Message();
  // The result with the unmodified encoder, against which the negative-length variant is compared.
  auto all = (*base)->DecodeSamples(Ctx(), samples, true);
  ASSERT_TRUE(all);
  ASSERT_FALSE(all->empty());
  // A variant either has ids to match or an error text to contain. The zero variant must give no
  // tokens, the negative one the same tokens as the plain encoder, and the other two must be
  // refused.
  struct Case {
    std::string variant;
    std::optional<std::vector<int64_t>> ids;  // else the error
    std::string error;
  } cases[] = {
      {"encoder-zero.onnx", std::vector<int64_t>{}, ""},
      {"encoder-negative.onnx", *all, ""},
      {"encoder-narrow.onnx", std::nullopt, "the encoder answered with frames of [1 512 "},
      {"encoder-renamed.onnx", std::nullopt, "the encoder answered with [frames encoded_lengths] and not outputs"},
  };
  for (const auto& c : cases) {
    Config config = config_;
    config.Model.Encoder = (fs::path(QUORL_TRANSDUCER_MODELS) / "variants" / c.variant).string();
    auto engine = OpenEngine(config);
    // All variants open without error, even those with the wrong shape or output names; the checks
    // happen when a segment is decoded.
    ASSERT_TRUE(engine) << c.variant << ": " << engine.error().Message();
    // Both ways of running have to apply the same checks, so each variant goes through each of
    // them.
    for (bool direct : {true, false}) {
      auto ids = (*engine)->DecodeSamples(Ctx(), samples, direct);
      if (c.ids) {
        ASSERT_TRUE(ids) << c.variant << ": " << ids.error().Message();
        EXPECT_EQ(*ids, *c.ids) << c.variant;
      } else {
        ASSERT_FALSE(ids) << c.variant;
        EXPECT_THAT(ids.error().Message(), HasSubstr(c.error)) << c.variant;
      }
    }
  }
}

TEST_F(EngineTest, CloseReleasesTheSessions) {
  auto engine = OpenEngine(config_);
  ASSERT_TRUE(engine);
  (*engine)->Close();
  // A full second, because input too short for two frames is answered with empty text and no
  // error, which would not show that the sessions are gone.
  std::vector<float> samples(16000, 0.1f);
  auto text = (*engine)->Transcribe(Ctx(), {samples, 0, 1000});
  ASSERT_FALSE(text);
  (*engine)->Close();  // twice is fine
}

// Half an hour at 48 kHz: the recording's bytes and its 16 kHz samples fit in
// its own size plus twice the samples, since the 48 kHz samples never sit in
// memory whole (they alone would take more than the allowance). Each test
// runs in a process of its own, so the peak is this test's.
TEST(LongRecordingTest, DecodesAndResamplesWithinItsBytesAndTwiceItsSamples) {
#if defined(__SANITIZE_ADDRESS__)
  // This test needs neither the fixture nor any model, since DecodeAt16k is a free function.
  GTEST_SKIP() << "under AddressSanitizer the peak is the sanitizer's shadow and quarantine, not the decoder's";
#endif
  base::testing::TempTree work{{}};
  fs::path wav = work.Path("half-hour.wav");
  testing::Shell("sox -n -r 48000 -b 16 -c 1 " + testing::Quote(wav) + " synth 30:00 sine 300 vol 0.2");
  // Sized once and filled in place, so that the file is held in memory a single time and loading
  // it does not raise the peak being measured.
  std::string bytes(fs::file_size(wav), '\0');
  {
    std::ifstream in(wav, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(in.good());
  }
  fs::remove(wav);
  auto samples = DecodeAt16k(Ctx(), bytes, 3);
  ASSERT_TRUE(samples) << samples.error().Message();
  // 30 × 60 × 16000 = 28,800,000 samples, exactly a third of the 86,400,000 at 48 kHz, so the
  // resampler may neither drop nor add one.
  const size_t want = size_t(30) * 60 * 16000;
  EXPECT_EQ(samples->size(), want);
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // Linux gives ru_maxrss in kilobytes. It is the highest value since the process began, not the
  // current one.
  const double peak = double(usage.ru_maxrss) * 1024;
  // About 172.8 MB of file plus 2 × 115.2 MB of samples, some 403 MB. The 48 kHz samples as floats
  // would take 345.6 MB by themselves, against the 230.4 MB allowed beyond the file.
  const double bound = double(bytes.size()) + 2.0 * double(want) * sizeof(float);
  EXPECT_LT(peak, bound) << "peak " << peak / 1e6 << " MB, bound " << bound / 1e6 << " MB";
}

TEST(MockTranscriberTest, GivesOneSilentSecondAndItsCannedText) {
  auto mock = NewMockTranscriber();
  auto recording = mock->Open(Ctx(), "anything");
  ASSERT_TRUE(recording);
  EXPECT_EQ((*recording)->GetDuration(), 2000);
  auto first = (*recording)->GetSegments(Ctx(), 0, 16);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].Samples.size(), 16000u);
  EXPECT_EQ((*first)[0].To, 1000);
  // The same request as before now gives nothing: the mock hands out its segment once, so a caller
  // that loops until the list is empty comes to an end.
  auto later = (*recording)->GetSegments(Ctx(), 0, 16);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
  // The text is spelled out rather than taken from kMockText, so a change to the constant shows up
  // here.
  EXPECT_EQ(mock->Transcribe(Ctx(), (*first)[0]), std::string("Mock transcribed text for automated test."));
}

// Accuracy needs a real token-and-duration speech model, which this machine
// cannot obtain; with QUORL_MODELS_DIR naming a folder that holds one (and
// its Silero VAD as model.onnx), ten spoken sentences must come back with a
// word error rate of at most 15 %.
TEST(SpeechAccuracyTest, TenSpokenSentencesWithinFifteenPercentWordErrors) {
  const char* dir = std::getenv("QUORL_MODELS_DIR");
  // An unset variable and a folder without the encoder are treated alike; the other files are not
  // looked for, so their absence fails the opening instead.
  if (dir == nullptr || !fs::exists(fs::path(dir) / "encoder.int8.onnx")) {
    GTEST_SKIP() << "not run: no speech model";
  }
  // Lower case and free of punctuation and digits, the form to which split brings the recognised
  // text.
  const std::vector<std::string> sentences = {
      "the old lighthouse keeper walked along the rocky shore every morning",
      "fresh bread from the village bakery filled the street with a warm smell",
      "our train to the mountains left the station twenty minutes late",
      "she planted tomatoes beans and sunflowers in the garden",
      "the museum opens its new gallery of ancient maps next saturday",
      "a gentle rain fell on the quiet harbour while the boats came home",
      "he repaired the broken bicycle with tools borrowed from his neighbour",
      "the children built a tall sandcastle before the evening tide",
      "every winter the frozen lake becomes a place for skating families",
      "the library keeps a large collection of letters written by sailors",
  };
  // The runner and the library come before the engine, which refers to the runner, so that they
  // are destroyed after it.
  ortraw::Runner runner;
  onnx::Library library({runner.Hook()});
  Config config;
  config.Runtime = onnx::testing::ProvisionedLibrary().string();
  config.Model.Encoder = (fs::path(dir) / "encoder.int8.onnx").string();
  config.Model.Decoder = (fs::path(dir) / "decoder.int8.onnx").string();
  config.Model.Joiner = (fs::path(dir) / "joiner.int8.onnx").string();
  config.Model.Tokens = (fs::path(dir) / "tokens.txt").string();
  config.Segmenter.Path = (fs::path(dir) / "model.onnx").string();
  // No fetcher is needed: all five paths are configured and downloading stays off.
  auto engine = Transcriber::Open(Ctx(), library, runner, nullptr, config);
  ASSERT_TRUE(engine) << engine.error().Message();
  base::testing::TempTree work{{}};
  size_t words = 0, errors = 0;
  for (const auto& sentence : sentences) {
    auto recording = (*engine)->Open(Ctx(), testing::Speak(work.Path(), sentence));
    ASSERT_TRUE(recording);
    auto segments = (*recording)->GetSegments(Ctx(), 0, 0);
    ASSERT_TRUE(segments);
    std::string heard;
    for (const auto& s : *segments) {
      auto text = (*engine)->Transcribe(Ctx(), s);
      ASSERT_TRUE(text);
      // One sentence may be cut into several segments; the space keeps the last word of one from
      // running into the first of the next.
      heard += " " + *text;
    }
    // Splits into lower-case runs of letters and digits, so punctuation and capitals cost no
    // errors. An apostrophe separates too: "don't" becomes "don" and "t".
    auto split = [](std::string s) {
      std::vector<std::string> out;
      std::string w;
      // The added space ends the last word, which would otherwise never be pushed.
      for (char c : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
          out.push_back(w);
          w.clear();
        }
      }
      return out;
    };
    auto ref = split(sentence), hyp = split(heard);
    // Word-level edit distance: d[i][j] is the least number of changes that turn the first i
    // reference words into the first j heard ones. For "a b c" heard as "a x c d" it ends at 2,
    // one replacement and one insertion.
    std::vector<std::vector<size_t>> d(ref.size() + 1, std::vector<size_t>(hyp.size() + 1));
    // Against an empty side every word counts as one error: i dropped words here, j added words in
    // the next loop.
    for (size_t i = 0; i <= ref.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= hyp.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
      for (size_t j = 1; j <= hyp.size(); ++j) {
        // In order: a reference word that was not heard, a heard word that was not said, and a
        // pair that costs 1 only if the words differ.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1])});
      }
    }
    words += ref.size();
    errors += d[ref.size()][hyp.size()];
  }
  // Errors are pooled over all sentences, not averaged per sentence. The reference has 111 words,
  // so 16 errors pass (14.4 %) and 17 fail (15.3 %).
  EXPECT_LE(double(errors) / double(words), 0.15);
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine
