// The speech engine: finds or fetches its model files, opens the encoder,
// decoder and joiner of a token-and-duration transducer and the Silero VAD
// segmenter on the process's shared ONNX Runtime, opens recordings (their
// duration at once, their samples and segments on first request) and
// transcribes one segment at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"
#include "engines-transcription/backend/internal/adapter/engine/segmenter/segmenter.h"
#include "engines-transcription/backend/internal/adapter/engine/tokens/tokens.h"
#include "engines-transcription/backend/ports/ports.h"
#include "shared/onnx/runtime.h"
#include "shared/onnx/value.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine {

struct ParakeetModel {
  std::string Name;
  std::string Repo;                              // the model folder's address, ending with "/"
  std::string Encoder, Decoder, Joiner, Tokens;  // configured paths
};

struct Config {
  std::string Runtime;  // the runtime library's path
  std::string Dir;      // the models folder
  bool ShouldDownload = false;
  int Threads = 0;  // encoder intra-op threads; below 1: processors, at most 8
  int Workers = 0;  // features and resampling; below 1: processors
  ParakeetModel Model;
  segmenter::SegmenterModel Segmenter;
};

// (context, address, SHA-256) → the local path of the verified file.
using FetchModelFile =
    std::function<base::Result<std::string>(const base::Context& ctx, std::string_view url, std::string_view sha256)>;

// Address → SHA-256 (64 lower-case hex digits).
using Pins = std::map<std::string, std::string, std::less<>>;
// The model files whose digests are known: the Silero VAD model and each
// file of the speech models of the model table.
const Pins& DefaultPins();
inline constexpr std::string_view kSileroAddress =
    "https://huggingface.co/onnx-community/silero-vad/resolve/main/onnx/model.onnx";

class Transcriber final : public ports::Recognizer {
 public:
  // The runtime is loaded through library (whose hooks bind runner); a
  // failed opening leaves nothing open but the shared runtime.
  static base::Result<std::unique_ptr<Transcriber>> Open(const base::Context& ctx, shared::onnx::Library& library,
                                                         const ortraw::Runner& runner, const FetchModelFile& fetch,
                                                         const Config& config, const Pins& pins = DefaultPins());
  ~Transcriber() override;

  base::Result<std::unique_ptr<ports::Recording>> Open(const base::Context& ctx, std::string bytes) override;
  base::Result<std::string> Transcribe(const base::Context& ctx, const domain::speech::Audio& audio) override;
  // Releases the four sessions; later calls fail.
  void Close() override;

  // The token ids of one segment; the direct runs only when allowed.
  base::Result<std::vector<int64_t>> DecodeSamples(const base::Context& ctx, std::span<const float> samples,
                                                   bool allow_direct);
  const tokens::Pieces& GetPieces() const { return pieces_; }

 private:
  class Recording;
  Transcriber(const ortraw::Runner& runner, const Config& config);
  base::Result<std::vector<int64_t>> DecodeWith(const base::Context& ctx,
                                                std::span<const shared::onnx::NamedValue> encoded, bool allow_direct);

  const ortraw::Runner& runner_;
  int workers_ = 0;
  segmenter::SegmenterModel segmenter_model_;
  tokens::Pieces pieces_;
  int64_t blank_ = 0;
  shared::onnx::Session encoder_, decoder_, joiner_, segmenter_;
  std::mutex mu_;  // one transcription or one scoring pass at a time
  std::unique_ptr<segmenter::Segmenter> cutter_;
};

// A recording's mono samples at 16 kHz, decoded and resampled block by block
// on workers tasks (below 1: the processors).
base::Result<std::vector<float>> DecodeAt16k(const base::Context& ctx, std::string_view bytes, int workers);

// The canned engine of the mock mode: recordings of 2000 ms with one
// silent second of speech, and a fixed text.
std::unique_ptr<ports::Recognizer> NewMockTranscriber();
inline constexpr std::string_view kMockText = "Mock transcribed text for automated test.";

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine
