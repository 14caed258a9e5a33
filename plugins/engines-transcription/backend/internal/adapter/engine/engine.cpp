/*
 * Turns the bytes of a recording into text through four ONNX sessions. Opening a Transcriber finds
 * the model files, reads the tokens and opens the sessions; opening a recording only measures it.
 * The first GetSegments decodes, resamples and cuts it, and Transcribe then takes one segment
 * through features, encoder and the predictor and joiner loop. The Transcriber's mutex guards the
 * sessions, and each Recording has its own for its bytes and segments. A Recording refers to its
 * Transcriber and an Audio views its Recording's samples, so the owner must outlive the user. A
 * mock recognizer answers without models.
 */
#include "engines-transcription/backend/internal/adapter/engine/engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/format.h"
#include "base/hash.h"
#include "engines-transcription/backend/internal/adapter/engine/features/features.h"
#include "engines-transcription/backend/internal/adapter/engine/resample/resample.h"
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"
#include "engines-transcription/backend/internal/adapter/engine/transducer/transducer.h"
#include "shared/onnx/value.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine {
namespace {

namespace fs = std::filesystem;
namespace onnx = shared::onnx;
using domain::speech::Audio;

constexpr int64_t kFrameWidth = 1024;
constexpr size_t kPredictionSize = 640;
// Two layers of 640 values, matching the shape {2, 1, 640} in MakeTensors; the sizes must change
// together.
constexpr size_t kStateSize = 1280;
constexpr int kTargetRate = 16000;

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::Result<std::string> FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: %s", path, std::string(std::strerror(errno))));
  base::Sha256 h;
  std::vector<char> buf(1 << 20);
  // The last, short read fails yet leaves its bytes counted, so gcount must be tested as well. A
  // file of 2.5 MiB takes two full reads, one of half a MiB, and a fourth that gets nothing and
  // ends the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: %s", path, std::string(std::strerror(errno))));
  return h.FinishHex();
}

// The file name an address names: its last element, or the default name when
// the address is a folder (or names nothing usable).
std::string ResolveFileName(std::string_view repo, std::string_view fallback) {
  if (repo.empty() || repo.back() == '/') return std::string(fallback);
  auto slash = repo.rfind('/');
  std::string_view last = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
  if (last.empty() || last == "." || last == "/") return std::string(fallback);
  return std::string(last);
}

struct ModelFile {
  std::string role;    // "encoder", ...: the session's name in messages
  std::string prefix;  // "encoder model"
  std::string name;    // default file name
  std::string path;    // configured
  std::string repo;
};

// Tries the sources in a fixed order: the configured path, the models folder, then the fetch. Only
// the first skips the digest; the other two need a pin for the full address. A file in the models
// folder with the wrong digest is an error and does not lead on to a download.
base::Result<std::string> Resolve(const base::Context& ctx, const ModelFile& f, const Config& config, const Pins& pins,
                                  const FetchModelFile& fetch) {
  // A configured path is the user's own choice: used as given.
  if (!f.path.empty()) {
    struct stat st {};
    if (::stat(f.path.c_str(), &st) != 0) {
      return base::Fail(base::Errorf("configured model path not found: %w",
                                     base::Errorf("stat %s: %s", f.path, std::string(std::strerror(errno)))));
    }
    return f.path;
  }
  if (f.repo.empty()) return base::Fail(base::Errorf("model %s is not named: specify path or repo", f.name));
  // A repo ending in "/" is a folder, so "m/" and "tokens.txt" make "m/tokens.txt"; any other repo
  // is itself the address of one file. The pins are keyed by this complete address, not by the
  // file name.
  const std::string address = f.repo.back() == '/' ? f.repo + f.name : f.repo;
  const auto pin = pins.find(address);
  const std::string file = ResolveFileName(f.repo, f.name);
  if (!config.Dir.empty()) {
    const std::string local = (fs::path(config.Dir) / file).string();
    if (IsFile(local)) {
      // The models folder is shared by every plugin: a file found there by
      // name is used only when it is the pinned file.
      auto sum = FileSha256(local);
      if (!sum) return base::Fail(sum.error());
      if (pin == pins.end() || *sum != pin->second) {
        return base::Fail(base::Errorf("model %s in %s matches no pinned digest", file, config.Dir));
      }
      return local;
    }
  }
  // With downloads off, or with no fetch function, the caller hears that the model was not found;
  // a missing pin has its own message, since no download could be checked.
  base::Error missing = base::Errorf("model %s not found", file);
  if (!config.ShouldDownload) return base::Fail(missing);
  if (pin == pins.end()) return base::Fail(base::Errorf("no SHA-256 pinned for model %q", address));
  if (!fetch) return base::Fail(missing);
  return fetch(ctx, address, pin->second);
}

base::Result<onnx::Session> OpenSession(onnx::Library& library, const onnx::Engine& engine, const std::string& path,
                                        int threads) {
  auto provider = onnx::ParseProvider(onnx::GetSessionProvider());
  if (!provider) return base::Fail(provider.error());
  auto options = library.NewSessionOptions(engine, *provider, threads, "");
  if (!options) return base::Fail(options.error());
  return onnx::NewSession(engine, path, options->options);
}

// The decoding's buffers, each wrapped by a tensor that reads and writes it.
struct DecodeBuffers {
  // The predictor is given one token at a time, so both the target and the count hold a single
  // value. The zeros here and in state and cell are where each decoding starts.
  std::vector<int32_t> target = {0};
  std::vector<int32_t> count = {1};
  std::vector<float> state = std::vector<float>(kStateSize);
  std::vector<float> cell = std::vector<float>(kStateSize);
  std::vector<float> prediction = std::vector<float>(kPredictionSize);
  std::vector<float> frame = std::vector<float>(kFrameWidth);
  // Declared last so that the tensors are destroyed before the vectors whose memory they use. For
  // the same reason no vector may be resized once MakeTensors has run.
  onnx::Value target_tensor, count_tensor, state_tensor, cell_tensor, prediction_tensor, frame_tensor;
};

// Wraps each buffer without copying it, so a later write to the vector is what the next run sees.
// The element count of each shape must equal its vector's size, as 2 · 1 · 640 does for the 1280
// of state and cell.
base::Result<void> MakeTensors(const onnx::Engine& engine, DecodeBuffers& b) {
  const int64_t target_shape[] = {1, 1};
  const int64_t count_shape[] = {1};
  const int64_t state_shape[] = {2, 1, 640};
  const int64_t prediction_shape[] = {1, 640, 1};
  const int64_t frame_shape[] = {1, kFrameWidth, 1};
  struct {
    onnx::Value& into;
    base::Result<onnx::Value> made;
  } made[] = {
      {b.target_tensor, onnx::NewTensor(engine, std::span<int32_t>(b.target), target_shape)},
      {b.count_tensor, onnx::NewTensor(engine, std::span<int32_t>(b.count), count_shape)},
      {b.state_tensor, onnx::NewTensor(engine, std::span<float>(b.state), state_shape)},
      {b.cell_tensor, onnx::NewTensor(engine, std::span<float>(b.cell), state_shape)},
      {b.prediction_tensor, onnx::NewTensor(engine, std::span<float>(b.prediction), prediction_shape)},
      {b.frame_tensor, onnx::NewTensor(engine, std::span<float>(b.frame), frame_shape)},
  };
  // All six were already attempted above; the first failure is returned, and tensors moved before
  // it stay in b for its destructor to release.
  for (auto& m : made) {
    if (!m.made) return base::Fail(m.made.error());
    m.into = std::move(*m.made);
  }
  return base::Ok();
}

// Copies exactly buffer.size() values of the named output.
base::Result<void> CopyNamed(const onnx::Engine& engine, std::span<const onnx::NamedValue> outs, std::string_view name,
                             std::span<float> buffer, std::string_view who) {
  const onnx::NamedValue* out = onnx::FindOutput(outs, name);
  if (out == nullptr) {
    return base::Fail(base::Errorf("the %s answered with %v and not %s", std::string(who), onnx::OutputNames(outs),
                                   std::string(name)));
  }
  auto data = onnx::FloatData(engine, out->value);
  if (!data) return base::Fail(data.error());
  // Too few values is an error, for copy_n would read past the output; surplus values are ignored.
  // A buffer of 640 takes the first 640 of a longer answer.
  if (data->size() < buffer.size()) {
    return base::Fail(base::Errorf("the %s answered %s with %d values and not %d", std::string(who), std::string(name),
                                   static_cast<int64_t>(data->size()), static_cast<int64_t>(buffer.size())));
  }
  std::copy_n(data->begin(), buffer.size(), buffer.begin());
  return base::Ok();
}

}  // namespace

base::Result<std::vector<float>> DecodeAt16k(const base::Context& ctx, std::string_view bytes, int workers) {
  // Block by block: the recording never sits in memory at its own rate.
  std::unique_ptr<resample::Stream> stream;
  // The first callback learns the rate and makes the stream, so it has to run before any block is
  // pushed. A failed Push, such as one stopped through ctx, comes back as the result of Decode.
  auto decoded = sound::Decode(
      bytes,
      [&](const sound::Info& info) -> base::Result<void> {
        stream = std::make_unique<resample::Stream>(info.rate, kTargetRate, workers, info.expected);
        return base::Ok();
      },
      [&](std::span<const float> block) { return stream->Push(ctx, block); });
  if (!decoded) return base::Fail(decoded.error());
  // No format was announced, so there is nothing to resample and the answer is an empty list, not
  // an error.
  if (!stream) return std::vector<float>{};
  return stream->Finish(ctx);
}

const Pins& DefaultPins() {
  // The speech models' files at the revisions the model table names; the
  // sizes in bytes beside each.
  static const std::string v3 =
      "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/"
      "2bda32ec70b097a55adaa07d9a7173915b43cc78/";
  static const std::string v2 =
      "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/resolve/"
      "84b478d541cdbf0c296a7ab5f1e20a6f8f998114/";
  // Keyed by the same strings that Resolve builds from repo and file name. Moving a model in the
  // model table to another revision therefore needs new addresses and digests here, or Resolve
  // finds no pin and refuses the file.
  static const Pins pins = {
      {std::string(kSileroAddress), "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f"},
      {v3 + "encoder.int8.onnx", "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247"},  // 652,184,281
      {v3 + "decoder.int8.onnx", "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e"},  // 11,845,275
      {v3 + "joiner.int8.onnx", "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3"},   // 6,355,277
      {v3 + "tokens.txt", "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d"},         // 93,939
      {v2 + "encoder.int8.onnx", "92a10bd9c23936ea0566c29f963bc57c2a5df4261b6a8921c39abea66557ca8b"},  // 652,282,309
      {v2 + "decoder.int8.onnx", "4d097bae3bac5c96018d5293ba39f1b657296102b142affda40378f38b020f41"},  // 7,257,753
      {v2 + "joiner.int8.onnx", "77a29f3e5ac7d37074e0af465391b80f314015d5b97f0f90c6c7767f1d56f428"},   // 1,739,080
      {v2 + "tokens.txt", "ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d"},         // 9,384
  };
  return pins;
}

// ---- recordings ----

class Transcriber::Recording final : public ports::Recording {
 public:
  Recording(Transcriber& owner, std::string raw, int64_t length)
      : owner_(owner), raw_(std::move(raw)), length_(length) {}

  int64_t GetDuration() const override { return length_; }

  // Answers with the segments that start at or after from_ms, at most limit of them, or all when
  // limit is zero or less. With starts at 0, 1500 and 4000, a from_ms of 1500 and a limit of 1
  // give the second alone. A segment that began earlier is left out even if it reaches past
  // from_ms.
  base::Result<std::vector<Audio>> GetSegments(const base::Context& ctx, int64_t from_ms, int limit) override {
    std::lock_guard lock(mu_);
    // The costly work waits for the first call and runs under the lock, so callers arriving
    // together cut the recording once. After a failure is_cut_ stays false and the next call tries
    // again.
    if (!is_cut_) {
      if (auto r = Cut(ctx); !r) return base::Fail(r.error());
    }
    std::vector<Audio> out;
    for (const Audio& a : segments_) {
      if (a.From < from_ms) continue;
      if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
      out.push_back(a);
    }
    return out;
  }

  void Close() override {
    std::lock_guard lock(mu_);
    raw_ = std::string();
    // The spans go before the samples they view. Any Audio a caller still holds loses its samples
    // here too, so transcribing must be over before Close.
    segments_.clear();
    samples_ = std::vector<float>();
  }

 private:
  // Decode, resample and split once; a failure keeps the bytes for a retry.
  base::Result<void> Cut(const base::Context& ctx) {
    auto samples = DecodeAt16k(ctx, raw_, owner_.workers_);
    if (!samples) return base::Fail(samples.error());
    auto cut = owner_.cutter_->Split(ctx, *samples);
    if (!cut) return base::Fail(cut.error());
    // The segments view the samples, which stay where the Split saw them.
    samples_ = std::move(*samples);
    segments_.clear();
    // The spans are still good after the move above, because moving a vector hands over its buffer
    // and does not relocate the samples.
    for (const auto& s : *cut) segments_.push_back({s.Samples, s.From, s.To});
    raw_ = std::string();
    is_cut_ = true;
    return base::Ok();
  }

  // Used by Cut for the worker count and the cutter, so the Transcriber must still exist when
  // segments are first asked for.
  Transcriber& owner_;
  std::mutex mu_;
  std::string raw_;
  int64_t length_;
  // Owns the memory that segments_ and every Audio handed out point into; it must not grow or be
  // replaced while they are in use.
  std::vector<float> samples_;
  std::vector<Audio> segments_;
  bool is_cut_ = false;
};

// ---- opening ----

Transcriber::Transcriber(const ortraw::Runner& runner, const Config& config)
    : runner_(runner), workers_(config.Workers), segmenter_model_(config.Segmenter) {}

Transcriber::~Transcriber() { Close(); }

base::Result<std::unique_ptr<Transcriber>> Transcriber::Open(const base::Context& ctx, onnx::Library& library,
                                                             const ortraw::Runner& runner, const FetchModelFile& fetch,
                                                             const Config& config, const Pins& pins) {
  // The runtime comes only from a configured or provisioned path, which the
  // loader checks against its digest; it is never looked for among the
  // models, which any plugin may have put there.
  auto engine = library.Open(ctx, onnx::ResolveLibrary(config.Runtime, ""));
  if (!engine) return base::Fail(engine.error());

  // The order matters: the indexes into this list serve again below, 3 for the tokens and 0, 1, 2
  // and 4 for the sessions.
  const ModelFile files[] = {
      {"encoder", "encoder model", "encoder.int8.onnx", config.Model.Encoder, config.Model.Repo},
      {"decoder", "decoder model", "decoder.int8.onnx", config.Model.Decoder, config.Model.Repo},
      {"joiner", "joiner model", "joiner.int8.onnx", config.Model.Joiner, config.Model.Repo},
      {"tokens", "tokens file", "tokens.txt", config.Model.Tokens, config.Model.Repo},
      {"segmenter model", "segmenter model", "silero.onnx", config.Segmenter.Path, config.Segmenter.Repo},
  };
  std::string paths[5];
  // Every file is found before any session is opened, so a missing last file costs no loading of
  // the large encoder.
  for (size_t i = 0; i < 5; ++i) {
    auto path = Resolve(ctx, files[i], config, pins, fetch);
    if (!path) return base::Fail(base::Errorf("%s: %w", files[i].prefix, path.error()));
    paths[i] = std::move(*path);
  }

  std::unique_ptr<Transcriber> t(new Transcriber(runner, config));
  auto pieces = tokens::Read(paths[3]);
  if (!pieces) return base::Fail(pieces.error());
  t->pieces_ = std::move(*pieces);
  // The decoding loop needs the index of the blank token to tell "nothing spoken here" from a
  // piece of text, so a token file without it is refused at opening.
  t->blank_ = t->pieces_.GetIndex("<blk>");
  if (t->blank_ < 0) return base::Fail(base::Errorf("%s names no %s", paths[3], std::string("<blk>")));

  // Index 3 is absent because the tokens are no session. Only the encoder gets the configured
  // thread count; the three others run on one thread each.
  struct {
    onnx::Session& into;
    size_t file;
    int threads;
  } sessions[] = {
      {t->encoder_, 0, onnx::IntraOpThreads(config.Threads)},
      {t->decoder_, 1, 1},
      {t->joiner_, 2, 1},
      {t->segmenter_, 4, 1},
  };
  // A failure releases the sessions already open with t.
  for (auto& s : sessions) {
    auto session = OpenSession(library, **engine, paths[s.file], s.threads);
    if (!session) {
      return base::Fail(base::Errorf("the %s %s: %w", files[s.file].role, paths[s.file], session.error()));
    }
    s.into = std::move(*session);
  }
  // Made after the sessions, as it works with the open segmenter. It is given the Transcriber's
  // own mutex, the one that Close and DecodeSamples lock, and not one of its own.
  t->cutter_ = std::make_unique<segmenter::Segmenter>(t->segmenter_, t->segmenter_model_, t->mu_, &t->runner_);
  return t;
}

// Waits for a running DecodeSamples, which holds the lock to its end. Calling it again, as the
// destructor does, only replaces empty sessions with empty ones.
void Transcriber::Close() {
  std::lock_guard lock(mu_);
  encoder_ = onnx::Session();
  decoder_ = onnx::Session();
  joiner_ = onnx::Session();
  segmenter_ = onnx::Session();
}

// Bytes whose length cannot be told are refused here; errors that only a full decode reveals come
// from the first GetSegments.
base::Result<std::unique_ptr<ports::Recording>> Transcriber::Open(const base::Context&, std::string bytes) {
  auto length = sound::GetDuration(bytes);
  if (!length) return base::Fail(length.error());
  return std::unique_ptr<ports::Recording>(new Recording(*this, std::move(bytes), *length));
}

// ---- transcribing ----

base::Result<std::string> Transcriber::Transcribe(const base::Context& ctx, const Audio& audio) {
  auto ids = DecodeSamples(ctx, audio.Samples, true);
  if (!ids) return base::Fail(ids.error());
  return pieces_.GetText(*ids);
}

// Gives the token ids of one stretch of 16 kHz samples. The lock is held through the encoder and
// the whole loop, so segments are transcribed one at a time. With allow_direct false each model
// call goes through RunAll.
base::Result<std::vector<int64_t>> Transcriber::DecodeSamples(const base::Context& ctx, std::span<const float> samples,
                                                              bool allow_direct) {
  std::lock_guard lock(mu_);
  // Tested under the lock, since Close empties the sessions under the same one; the engine is
  // taken from this session just below.
  if (encoder_.Handle() == nullptr) return base::Fail(base::NewError("the speech engine is closed"));
  features::LogMel mel = features::GetLogMel(samples, workers_);
  // Too short a stretch is no error: it yields no ids and never reaches the encoder.
  if (mel.frames < 2) return std::vector<int64_t>{};
  const onnx::Engine& engine = *encoder_.GetEngine();
  const int64_t signal_shape[] = {1, features::kBands, mel.frames};
  const int64_t length_shape[] = {1};
  // A named vector, because the tensor made from it uses its memory and must find it alive during
  // the encoder's run.
  std::vector<int64_t> length = {mel.frames};
  auto signal = onnx::NewTensor(engine, std::span<float>(mel.values), signal_shape);
  if (!signal) return base::Fail(signal.error());
  auto length_tensor = onnx::NewTensor(engine, std::span<int64_t>(length), length_shape);
  if (!length_tensor) return base::Fail(length_tensor.error());
  const std::vector<std::string> names = {"audio_signal", "length"};
  const onnx::Value* values[] = {&*signal, &*length_tensor};
  auto encoded = onnx::RunAll(encoder_, names, values);
  if (!encoded) return base::Fail(encoded.error());
  return DecodeWith(ctx, *encoded, allow_direct);
}

base::Result<std::vector<int64_t>> Transcriber::DecodeWith(const base::Context& ctx,
                                                           std::span<const onnx::NamedValue> encoded,
                                                           bool allow_direct) {
  const onnx::Engine& engine = *encoder_.GetEngine();
  // The encoder's frames: [1, 1024, F], frame t's value i at t + i·F.
  const onnx::NamedValue* outputs = onnx::FindOutput(encoded, "outputs");
  if (outputs == nullptr) {
    return base::Fail(
        base::Errorf("the encoder answered with %v and not %s", onnx::OutputNames(encoded), std::string("outputs")));
  }
  auto info = onnx::Describe(engine, outputs->value);
  if (!info) return base::Fail(info.error());
  // Checked before any value is read, as copy_frame relies on 1024 rows when it works out its
  // offsets.
  if (info->shape.size() != 3 || info->shape[1] != kFrameWidth) {
    std::string shape = "[";
    for (size_t i = 0; i < info->shape.size(); ++i) shape += (i ? " " : "") + std::to_string(info->shape[i]);
    return base::Fail(base::Errorf("the encoder answered with frames of %s", shape + "]"));
  }
  auto data = onnx::FloatData(engine, outputs->value);
  if (!data) return base::Fail(data.error());
  const int64_t stride = info->shape[2];
  // The stride stays the full width of the array, while frames may be fewer. With 100 columns and
  // an encoded length of 88 the loop sees 88 frames; a missing, negative or larger length leaves
  // 100.
  int64_t frames = stride;
  if (const onnx::NamedValue* lengths = onnx::FindOutput(encoded, "encoded_lengths")) {
    auto n = onnx::Int64Data(engine, lengths->value);
    if (n && !n->empty() && (*n)[0] >= 0 && (*n)[0] < stride) frames = (*n)[0];
  }

  DecodeBuffers b;
  if (auto r = MakeTensors(engine, b); !r) return base::Fail(r.error());
  const std::vector<std::string> decoder_inputs = {"targets", "target_length", "states.1", "onnx::Slice_3"};
  const std::vector<std::string> joiner_inputs = {"encoder_outputs", "decoder_outputs"};
  // Matched to decoder_inputs by position, so names and tensors must be reordered together.
  const onnx::Value* decoder_values[] = {&b.target_tensor, &b.count_tensor, &b.state_tensor, &b.cell_tensor};
  const onnx::Value* joiner_values[] = {&b.frame_tensor, &b.prediction_tensor};

  // Declared after the buffers, so they are closed before the buffers go.
  std::optional<ortraw::Graph> decoder_graph, joiner_graph;
  // Without leave or without bound calls both graphs stay empty, and predict and join use RunAll
  // every time.
  if (allow_direct) {
    auto [calls, bound] = runner_.GetCalls();
    if (bound) {
      // The output names are in the order that predict later copies by number: 0 is the
      // prediction, 1 the state, 2 the cell.
      decoder_graph = ortraw::Graph::New(
          calls, decoder_.Handle(), ortraw::MakeCNames(decoder_inputs),
          ortraw::MakeCNames({"outputs", "states", "162"}),
          {b.target_tensor.get(), b.count_tensor.get(), b.state_tensor.get(), b.cell_tensor.get()}, "predictor");
      joiner_graph = ortraw::Graph::New(calls, joiner_.Handle(), ortraw::MakeCNames(joiner_inputs),
                                        ortraw::MakeCNames({"outputs"}),
                                        {b.frame_tensor.get(), b.prediction_tensor.get()}, "joiner");
    }
  }

  // These start afresh with each segment, so the first call of each model always takes the RunAll
  // path, where outputs are looked up by name.
  bool predicted_once = false, joined_once = false;
  std::vector<float> scores;
  transducer::Decoder loop;
  loop.frames = frames;
  loop.blank = blank_;
  loop.width = kFrameWidth;
  const float* frame_data = data->data();
  // One frame lies scattered across the rows: with a stride of 100, frame 3 takes values 3, 103,
  // 203 and so on. The pointer reads the encoder's own output, which the caller keeps until the
  // loop ends.
  loop.copy_frame = [&](int64_t t, std::span<float> frame) {
    for (int64_t i = 0; i < kFrameWidth; ++i) frame[static_cast<size_t>(i)] = frame_data[t + i * stride];
  };
  // Advances the predictor by one token. Its new state and cell are copied over the inputs after
  // the run, so the next call carries on from there; the order of calls is therefore part of the
  // result. The span returned views b.prediction and changes with the next call.
  loop.predict = [&](int64_t token) -> base::Result<std::span<const float>> {
    b.target[0] = static_cast<int32_t>(token);
    if (predicted_once && decoder_graph) {
      if (auto r = decoder_graph->Run(); !r) return base::Fail(r.error());
      if (auto r = decoder_graph->CopyOutput(0, b.prediction); !r) return base::Fail(r.error());
      if (auto r = decoder_graph->CopyOutput(1, b.state); !r) return base::Fail(r.error());
      if (auto r = decoder_graph->CopyOutput(2, b.cell); !r) return base::Fail(r.error());
      return std::span<const float>(b.prediction);
    }
    auto outs = onnx::RunAll(decoder_, decoder_inputs, decoder_values);
    if (!outs) return base::Fail(outs.error());
    for (auto [name, buffer] : {std::pair<std::string_view, std::span<float>>{"outputs", b.prediction},
                                {"states", b.state},
                                {"162", b.cell}}) {
      if (auto r = CopyNamed(engine, *outs, name, buffer, "predictor"); !r) return base::Fail(r.error());
    }
    predicted_once = true;
    return std::span<const float>(b.prediction);
  };
  // The second argument is unused because the joiner's tensor reads b.prediction in place, so it
  // scores against whatever predict wrote last. The frame is copied into b.frame for its tensor
  // and must not exceed 1024 values.
  loop.join = [&](std::span<const float> frame, std::span<const float>) -> base::Result<std::span<const float>> {
    std::copy(frame.begin(), frame.end(), b.frame.begin());
    if (joined_once && joiner_graph) {
      if (auto r = joiner_graph->Run(); !r) return base::Fail(r.error());
      if (auto r = joiner_graph->CopyOutput(0, scores); !r) return base::Fail(r.error());
      return std::span<const float>(scores);
    }
    auto outs = onnx::RunAll(joiner_, joiner_inputs, joiner_values);
    if (!outs) return base::Fail(outs.error());
    const onnx::NamedValue* out = onnx::FindOutput(*outs, "outputs");
    if (out == nullptr) {
      return base::Fail(
          base::Errorf("the joiner answered with %v and not %s", onnx::OutputNames(*outs), std::string("outputs")));
    }
    auto got = onnx::FloatData(engine, out->value);
    if (!got) return base::Fail(got.error());
    // Copied out because outs, which owns the values, ends with this call. The returned span lasts
    // until the next join overwrites scores.
    scores.assign(got->begin(), got->end());
    joined_once = true;
    return std::span<const float>(scores);
  };
  return loop.Decode(ctx);
}

// ---- the canned engine ----

namespace {

class MockRecording final : public ports::Recording {
 public:
  int64_t GetDuration() const override { return 2000; }
  // Ignores the start and the limit: the first call gives one second of silence, 16000 samples at
  // 16 kHz, and later calls give none, so a caller that asks until nothing comes will stop.
  base::Result<std::vector<Audio>> GetSegments(const base::Context&, int64_t, int) override {
    std::lock_guard lock(mu_);
    if (given_) return std::vector<Audio>{};
    given_ = true;
    return std::vector<Audio>{{silence_, 0, 1000}};
  }
  void Close() override {}

 private:
  std::mutex mu_;
  bool given_ = false;
  // Lives as long as the recording, since the Audio given out only views it.
  std::vector<float> silence_ = std::vector<float>(16000, 0.0f);
};

// Accepts any bytes, even none, and gives the same text for every segment.
class MockTranscriber final : public ports::Recognizer {
 public:
  base::Result<std::unique_ptr<ports::Recording>> Open(const base::Context&, std::string) override {
    return std::unique_ptr<ports::Recording>(new MockRecording());
  }
  base::Result<std::string> Transcribe(const base::Context&, const Audio&) override { return std::string(kMockText); }
  void Close() override {}
};

}  // namespace

std::unique_ptr<ports::Recognizer> NewMockTranscriber() { return std::make_unique<MockTranscriber>(); }

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine
