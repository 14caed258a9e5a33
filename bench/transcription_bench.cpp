// The speech engine against its baselines on Debian's spoken sample and
// espeak-ng speech: resampling 48 to 16 kHz against `sox rate`; MP3 and FLAC
// decoding against `mpg123 -w /dev/null` and `flac -d -c`; log-mel features
// of 30 s on 1 and 16 workers; Silero VAD windows and transducer decodings
// through the direct runs against the general runs (goal: direct at least
// twice as fast for the VAD). Audio is made once per process in a temporary
// folder with sox, lame and flac.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "engines-transcription/backend/internal/adapter/engine/features/features.h"
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"
#include "engines-transcription/backend/internal/adapter/engine/segmenter/segmenter.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "shared/onnx/runtime.h"
#include "shared/onnx/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace engine = quorl::plugins::engines_transcription::backend::internal::adapter::engine;
namespace onnx = quorl::shared::onnx;
using quorl::base::Context;

// Keeps spaces and dollar signs in a path as plain characters for the shell; meant for paths
// without a single quote.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// True only for exit status 0, so a tool that is not installed counts as a failure like any other.
// Both output streams are dropped, which also spares the timed commands the cost of a reader.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty string, which is left to the decoder to refuse.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One minute of the spoken sample at 48 kHz, as WAV, MP3 and FLAC, and a
// spoken sentence repeated to 30 s at 16 kHz.
struct Audio {
  // Declared first, so the folder exists before the paths are made in it and is destroyed after
  // them.
  quorl::base::testing::TempTree dir{{}};
  fs::path wav, mp3, flac, speech;
  bool ok = false;
  // The paths are set before any tool runs, so they can be read even when ok ends up false.
  Audio() {
    fs::path sample = fs::path(QUORL_BENCH_BINARY_DIR) / "samples" / "Front_Center.wav";
    wav = dir.Path("minute.wav");
    mp3 = dir.Path("minute.mp3");
    flac = dir.Path("minute.flac");
    speech = dir.Path("speech.wav");
    fs::path said = dir.Path("said.wav");
    // Each step needs the files of earlier ones, and && stops at the first failure, so ok means
    // that all four files exist. "repeat 41" plays the sample 42 times before the cut to 60 s, so
    // it must last at least 1.43 s; "repeat 9" gives ten copies, so the sentence needs 3 s. The
    // WAV keeps the sample's own rate, which BM_Resample48To16 takes to be 48000.
    ok = fs::exists(sample) && Sh("sox " + Quote(sample) + " " + Quote(wav) + " repeat 41 trim 0 60") &&
         Sh("lame --quiet -b 128 " + Quote(wav) + " " + Quote(mp3)) &&
         Sh("flac -s -f -o " + Quote(flac) + " " + Quote(wav)) &&
         Sh("espeak-ng -v en-us -w " + Quote(said) +
            " 'The old lighthouse keeper walked slowly along the rocky shore every single morning.'") &&
         Sh("sox " + Quote(said) + " -r 16000 " + Quote(speech) + " repeat 9 trim 0 30");
  }
};

// Made on the first call and shared by the benchmarks. They call it ahead of their timed loops, so
// running the tools is never part of a result.
Audio& Files() {
  static Audio a;
  return a;
}

// Converts from whatever rate the file has. A failed read or conversion gives an empty vector,
// with no message.
std::vector<float> Samples16k(const fs::path& p) {
  auto read = engine::sound::Read(Slurp(p));
  if (!read) return {};
  auto out = engine::resample::Convert(Context::Background(), std::move(read->samples), read->rate, 16000, 0);
  return out ? *out : std::vector<float>{};
}

void BM_Resample48To16(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  // Decoded once ahead of the loop, so only the conversion is timed.
  auto read = engine::sound::Read(Slurp(Files().wav));
  if (!read) return state.SkipWithError(read.error().Message().c_str());
  size_t made = 0;
  for (auto _ : state) {
    auto out =
        engine::resample::Convert(Context::Background(), read->samples, 48000, 16000, static_cast<int>(state.range(0)));
    made += out->size();
    benchmark::DoNotOptimize(out->data());
  }
  // Counts output samples, in the same unit as the sox benchmark, so the two rows can be compared
  // directly.
  state.counters["Msamples/s"] = benchmark::Counter(double(made) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample48To16)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxRate48To16(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  // Each iteration starts a process and reads the WAV from disk, so its time holds more than the
  // conversion alone.
  for (auto _ : state) Sh("sox " + Quote(Files().wav) + " -t f32 /dev/null rate 16000");
  // The output is thrown away and cannot be counted, so its size is worked out: 60 s at 16,000 per
  // second is 960,000 samples, and a run of 10 ms would show 96 Msamples/s.
  state.counters["Msamples/s"] =
      benchmark::Counter(double(state.iterations()) * 60 * 16000 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxRate48To16)->Unit(benchmark::kMillisecond)->UseRealTime();

// × real time: seconds of audio decoded per second.
void Decode(benchmark::State& state, const fs::path& path) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  // Read into memory first, so the loop times decoding without the disk.
  std::string bytes = Slurp(path);
  for (auto _ : state) {
    auto out = engine::sound::Read(bytes);
    if (!out) return state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out->samples.data());
  }
  // The 60 is the length in seconds that the audio was trimmed to, and must change with it. An
  // iteration of 20 ms would show 3000.
  state.counters["x realtime"] = benchmark::Counter(double(state.iterations()) * 60, benchmark::Counter::kIsRate);
}
void BM_DecodeMp3(benchmark::State& state) { Decode(state, Files().mp3); }
void BM_DecodeFlac(benchmark::State& state) { Decode(state, Files().flac); }
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

// Expects a command that goes through the one-minute file exactly once, since the counter credits
// 60 s to each run.
void Tool(benchmark::State& state, const std::string& command) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  for (auto _ : state) Sh(command);
  state.counters["x realtime"] = benchmark::Counter(double(state.iterations()) * 60, benchmark::Counter::kIsRate);
}
void BM_Mpg123Decode(benchmark::State& state) { Tool(state, "mpg123 -q -w /dev/null " + Quote(Files().mp3)); }
void BM_FlacDecode(benchmark::State& state) { Tool(state, "flac -s -d -c " + Quote(Files().flac)); }
// The work happens in a child process, which this process's CPU time does not include, so wall
// time is the one to report.
BENCHMARK(BM_Mpg123Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogMel30s(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  // 30 s at 16 kHz, or 480,000 samples, prepared outside the loop.
  std::vector<float> speech = Samples16k(Files().speech);
  for (auto _ : state) {
    auto mel = engine::features::GetLogMel(speech, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(mel.values.data());
  }
}
BENCHMARK(BM_LogMel30s)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runtime, the direct runner and the synthetic speech engine, once.
struct Models {
  // The order of the members matters. The library is built from the runner's hook, so the runner
  // comes first; destruction goes the other way, so the segmenter and the transcriber are gone
  // before the mutex, the session, the library and the runner they were given.
  engine::ortraw::Runner runner;
  onnx::Library library{{runner.Hook()}};
  onnx::Session vad;
  std::mutex mu;
  std::unique_ptr<engine::segmenter::Segmenter> segmenter;
  std::unique_ptr<engine::Transcriber> transcriber;
  std::string error;
  // On a failure the constructor stores the message and returns, leaving the pointers not yet made
  // null. The benchmarks test those pointers, not error.
  Models() {
    fs::path silero = fs::path(QUORL_BENCH_SOURCE_DIR) / "third_party/silero-vad/model.onnx";
    fs::path models = fs::path(QUORL_BENCH_BINARY_DIR) / "testdata/transcription/models";
    auto eng = library.Open(Context::Background(), onnx::testing::ProvisionedLibrary().string());
    if (!eng) {
      error = eng.error().Message();
      return;
    }
    auto options = library.NewSessionOptions(**eng, onnx::Provider::kCpu, 1, "");
    // An error from the options is carried over into the session's result, so the one test below
    // covers both steps.
    auto session = options ? onnx::NewSession(**eng, silero.string(), options->options)
                           : quorl::base::Result<onnx::Session>(quorl::base::Fail(options.error()));
    if (!session) {
      error = session.error().Message();
      return;
    }
    // Moved into the member before the segmenter is given it, because the local session ends with
    // the constructor.
    vad = std::move(*session);
    // Made before the transcriber, so the VAD benchmark can still run when the speech models fail
    // to open.
    segmenter = std::make_unique<engine::segmenter::Segmenter>(vad, engine::segmenter::SegmenterModel{}, mu, &runner);
    engine::Config config;
    config.Runtime = onnx::testing::ProvisionedLibrary().string();
    config.Model.Encoder = (models / "encoder.int8.onnx").string();
    config.Model.Decoder = (models / "decoder.int8.onnx").string();
    config.Model.Joiner = (models / "joiner.int8.onnx").string();
    config.Model.Tokens = (models / "tokens.txt").string();
    config.Segmenter.Path = silero.string();
    auto t = engine::Transcriber::Open(Context::Background(), library, runner, nullptr, config);
    if (!t) {
      error = t.error().Message();
      return;
    }
    transcriber = std::move(*t);
  }
};

// Loaded once for both model benchmarks. A failure is not tried again, and its message stays valid
// for SkipWithError because the object is static.
Models& Loaded() {
  static Models m;
  return m;
}

void BM_VadWindows(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  Models& m = Loaded();
  if (!m.segmenter) return state.SkipWithError(m.error.c_str());
  std::vector<float> speech = Samples16k(Files().speech);
  size_t windows = 0;
  for (auto _ : state) {
    // The argument picks the path: 1 passes true for the direct runs, 0 passes false for the
    // general ones. Both score the same samples, so the rates can be compared.
    auto scores = m.segmenter->ScoreSpeech(Context::Background(), speech, state.range(0) == 1);
    if (!scores) return state.SkipWithError(scores.error().Message().c_str());
    windows += scores->size();
  }
  state.counters["windows/s"] = benchmark::Counter(double(windows), benchmark::Counter::kIsRate);
}
// 1: direct runs; 0: general runs.
BENCHMARK(BM_VadWindows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransducerDecode(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("no audio tools or samples (scripts/setup)");
  Models& m = Loaded();
  if (!m.transcriber) return state.SkipWithError(m.error.c_str());
  std::vector<float> speech = Samples16k(Files().speech);
  // Keeps the first 80,000 of the 480,000 samples; resize would fill a shorter input up with
  // zeros.
  speech.resize(16000 * 5);  // a 5 s segment
  size_t tokens = 0;
  for (auto _ : state) {
    auto ids = m.transcriber->DecodeSamples(Context::Background(), speech, state.range(0) == 1);
    if (!ids) return state.SkipWithError(ids.error().Message().c_str());
    tokens += ids->size();
  }
  // kAvgIterations divides the sum by the iteration count, so this is the number of tokens in one
  // decoding. It should be equal in both rows; a difference means that the two paths gave
  // different results.
  state.counters["tokens"] = benchmark::Counter(double(tokens), benchmark::Counter::kAvgIterations);
}
// 1: decoder and joiner through the direct runs; 0: general runs.
BENCHMARK(BM_TransducerDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
