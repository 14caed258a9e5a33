/*
 * Opens a local ONNX text-embedding model and turns texts into vectors with it. Open checks the
 * identity, locates the files, takes a turn of the host's queue and then loads tokenizer, runtime
 * and session into a Parts, which the Embedder owns from then on. Embed tokenizes, lets
 * PlanBatches group the sequences and hands each group to Forward, which pads it, borrows a
 * session lane, checks the answer and pools it where the output is per token. Window and number of
 * passes follow the provider in effect, not the one asked for.
 */
#include "engines-embeddings/backend/internal/adapter/engine/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/unicode.h"
#include "engines-embeddings/backend/domain/model/overrides.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine {
namespace onnx = shared::onnx;
namespace {

constexpr int64_t kCoreMlWindow = 512;

base::Error FileError(const std::string& path) {
  // errno is read before anything else, since building the message may overwrite it. A missing
  // file wraps ErrNotExist so that callers can tell it from other failures.
  const int e = errno;
  if (e == ENOENT) return base::Errorf("stat %s: %w", path, base::ErrNotExist());
  return base::Errorf("stat %s: %s", path, std::string(std::strerror(e)));
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string FormatNames(const std::vector<std::string>& names) { return base::FormatList(names); }

std::string CacheRoot() {
  auto dir = plugin::sdk::cache::GetSharedDirOrPluginDir();
  return dir ? *dir : "";
}

struct SequenceItem {
  size_t index = 0;
  std::vector<int64_t> tokens;
};

}  // namespace

// What OpenModelLocked settles about one open model. The Embedder does not reassign these fields
// afterwards; only the two pools change state while texts are run.
struct Embedder::Parts {
  std::string name;
  int64_t dimensions = 0;
  // Most ids a text runs with, its closing id included. It is at least 1, which EncodeForTest
  // needs when it writes the last id.
  int64_t window = 1;
  std::string pooling;
  int64_t batch_texts = 1;
  int64_t passes = 1;
  std::unique_ptr<shared::tokenizer::Tokenizer> encoder;
  int64_t pad = 0;
  std::string output;
  bool typed = false;
  bool positioned = false;
  bool normalize = true;
  std::unique_ptr<onnx::SessionPool<onnx::Session>> sessions;
  onnx::PaddingPool paddings;
};

base::Result<Located> Locate(const base::Context& ctx, const onnx::ModelFiles& fetch, const model::LocalModel& local) {
  const std::string file = local.file.empty() ? "model.onnx" : local.file;
  // A folder wins over name and download. The graph lies directly in it, not under onnx/: with dir
  // /m and no file, the paths are /m/model.onnx and /m/tokenizer.json.
  if (!local.dir.empty()) {
    Located l{.model = (std::filesystem::path(local.dir) / file).string(),
              .tokenizer = (std::filesystem::path(local.dir) / "tokenizer.json").string()};
    for (const std::string& path : {l.model, l.tokenizer}) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0)
        return base::Fail(base::Errorf("model directory %s: %w", local.dir, FileError(path)));
    }
    return l;
  }
  if (local.name.empty()) return base::Fail(base::NewError("no model to run: name a repository or a directory"));
  if (!local.should_download) {
    return base::Fail(
        base::Errorf("%s is not on this machine: set dir to where it is, or enable download", local.name));
  }
  // In a repository the graph lies under onnx/, so local.file holds the bare name. The joined path
  // is also what GetShippedFiles compares with a profile's onnx_file.
  const std::string graph = "onnx/" + file;
  auto shipped = GetShippedFiles(local.name, local.revision, graph);
  if (!shipped) return base::Fail(shipped.error());
  onnx::RepositoryModel repo{.hub = Env("HF_ENDPOINT"),
                             .repository = local.name,
                             .revision = local.revision,
                             .graph = graph,
                             .pins = local.sums,
                             .shipped = *shipped,
                             .member = nullptr};
  auto prepared = onnx::PrepareModel(ctx, CacheRoot(), fetch, repo);
  if (!prepared) return base::Fail(prepared.error());
  return Located{.model = prepared->graph, .tokenizer = prepared->tokenizer};
}

base::Result<std::vector<std::string>> GetShippedFiles(const std::string& id, const std::string& revision,
                                                       const std::string& graph) {
  auto shipped = model::Profiles::Shipped();
  if (!shipped) return base::Fail(shipped.error());
  for (const auto& p : shipped->GetCurated()) {
    // Pins hold for one graph at one revision, so all three have to match. Anything else, such as
    // a built-in at another revision, gets an empty list and no error.
    if (p.id != id || p.revision != revision || p.onnx_file != graph) continue;
    std::vector<std::string> names;
    for (const auto& [name, sum] : p.sha256) names.push_back(name);
    return names;  // a std::map: ascending byte order
  }
  return std::vector<std::string>{};
}

std::string GetProvider(const std::string& requested) {
  // The request comes first, then the environment, then auto. Only an empty request falls through
  // to the environment: one made of blanks is trimmed later and ends as auto.
  std::string text = requested.empty() ? Env(std::string(onnx::kProviderVariable).c_str()) : requested;
  if (text.empty()) text = "auto";
  text = base::ToLowerASCII(std::string(base::TrimSpace(text)));
  if (text == "cpu" || text == "cuda" || text == "rocm" || text == "auto") return text;
  if (text == "dml" || text == "directml" || text == "direct-ml") return "directml";
  if (text == "coreml" || text == "core-ml") return "coreml";
  return "auto";
}

// The first setting that applies wins: an explicit session count, then 1 for anything but the CPU,
// then the budget, then the processors. On the CPU with nothing set, 2 processors give 1 pass, 4
// give 2 and 8 give 3; a budget of 4 under cuda still gives 1.
int64_t GetPasses(const PassInputs& in) {
  int64_t n;
  if (in.sessions > 0) {
    n = in.sessions;
  } else if (in.provider != "cpu") {
    n = 1;
  } else if (in.pass_budget > 0) {
    n = in.pass_budget;
  } else if (in.processors <= 2) {
    n = 1;
  } else if (in.processors <= 4) {
    n = 2;
  } else {
    n = 3;
  }
  return std::max<int64_t>(n, 1);
}

// Estimates the bytes one pass needs from batch size, window and dimensions. For b=1, t=512,
// d=384: h is 6, cells 262144 and rows 512, so 4 * (6 * 262144 + 4 * 384 * 512) = 9437184. Raising
// the inputs to 1 keeps the result positive, so ResolvePasses can divide by it.
int64_t GetPassBytes(int64_t b, int64_t t, int64_t d) {
  b = std::max<int64_t>(b, 1);
  t = std::max<int64_t>(t, 1);
  d = std::max<int64_t>(d, 1);
  const int64_t h = std::max<int64_t>(d / 64, 1);
  // The batch's attention is capped as in the limit Embed gives PlanBatches, but never below one
  // text of full window, which has to run even alone.
  const int64_t cells = std::max(t * t, std::min(b * t * t, b * onnx::kAttentionPerItem));
  const int64_t rows = std::max(t, b * std::min<int64_t>(t, 512));
  return 4 * (h * cells + 4 * d * rows);
}

// An explicit session count is not cut down by memory. Otherwise, with 9437184 bytes a pass, a
// pass_memory of 20000000 turns 3 passes into 2, and 5000000 divides to 0 and is raised to 1.
int64_t ResolvePasses(const PassInputs& in) {
  const int64_t n = GetPasses(in);
  if (in.sessions > 0 || in.pass_memory <= 0) return n;
  const int64_t bytes = GetPassBytes(in.batch_texts, in.window, in.dimensions);
  return std::max<int64_t>(std::min(n, in.pass_memory / bytes), 1);
}

base::Result<Inputs> CheckInputs(const std::string& name, const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& extra) {
  using Positions = plugin::engines::model::Positions;
  // Of the extra names only position_ids has an effect here.
  const bool listed = std::find(extra.begin(), extra.end(), "position_ids") != extra.end();
  return plugin::engines::model::CheckInputs(name, inputs, listed ? Positions::kListed : Positions::kUnlisted);
}

// Per-token output is preferred so that the profile's own pooling applies; only pooling "output"
// insists on sentence_embedding. A sole output is taken under whatever name it has, and Forward
// later tells the two kinds apart by shape.
base::Result<std::string> ChooseOutput(const std::vector<std::string>& outputs, const std::string& pooling) {
  const std::vector<std::string> candidates = pooling == "output"
                                                  ? std::vector<std::string>{"sentence_embedding"}
                                                  : std::vector<std::string>{"last_hidden_state", "sentence_embedding"};
  for (const auto& c : candidates) {
    if (std::find(outputs.begin(), outputs.end(), c) != outputs.end()) return c;
  }
  if (outputs.size() == 1) return outputs[0];
  return base::Fail(base::Errorf("answers with %s, expected one of %s", FormatNames(outputs), FormatNames(candidates)));
}

base::Result<ports::Vectors> PoolRows(const PoolInput& in, std::span<const float> data, std::span<const int64_t> mask) {
  // Pooling "output" ends up here when the graph's sole output turns out to be per token, and
  // there is no rule for reducing that to one vector.
  if (in.pooling != "mean" && in.pooling != "cls" && in.pooling != "last") {
    return base::Fail(base::Errorf(
        "a per-token output cannot be pooled as %q: the model answers one vector per text only as an output named "
        "sentence_embedding",
        in.pooling));
  }
  const auto d = static_cast<size_t>(in.dimensions);
  const auto w = static_cast<size_t>(in.width);
  ports::Vectors out(static_cast<size_t>(in.batch));
  for (size_t i = 0; i < out.size(); ++i) {
    ports::Vector v(d, 0.0f);
    // Data is laid out by text, position, dimension. With w=3 and d=4, position 2 of text 1 starts
    // at (1 * 3 + 2) * 4 = 20. The caller must have checked that data holds batch * width *
    // dimensions values.
    auto row = [&](size_t pos) { return data.subspan((i * w + pos) * d, d); };
    if (in.pooling == "mean") {
      int64_t count = 0;
      for (size_t k = 0; k < w; ++k) {
        if (mask[i * w + k] == 0) continue;
        auto r = row(k);
        for (size_t c = 0; c < d; ++c) v[c] += r[c];
        ++count;
      }
      // Masked positions are left out of sum and count: rows {1,3} and {3,5} plus one masked row
      // give {2,4}. A text with nothing unmasked stays all zeros instead of being divided by zero.
      if (count > 0) {
        for (float& x : v) x /= static_cast<float>(count);
      }
    } else {
      size_t pos = 0;
      if (in.pooling == "last") {
        // Testing before decrementing lets the unsigned index stop at 0 without wrapping. A mask
        // of 1 1 0 gives position 1; an all-zero mask leaves position 0.
        for (size_t k = w; k-- > 0;) {
          if (mask[i * w + k] != 0) {
            pos = k;
            break;
          }
        }
      }
      auto r = row(pos);
      std::copy(r.begin(), r.end(), v.begin());
    }
    if (in.normalize) model::Normalize(v);
    out[i] = std::move(v);
  }
  return out;
}

Embedder::Embedder(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}
// The destructor calls Close again on an embedder already closed by hand, so Close has to bear
// being called twice. A destructor cannot report the result.
Embedder::~Embedder() { (void)Close(); }

int64_t Embedder::Concurrency() const { return p_->passes; }

base::Result<void> Embedder::Close() {
  if (p_->sessions) p_->sessions->Close();
  return {};
}

std::vector<int64_t> Embedder::EncodeForTest(const std::string& text) const {
  std::vector<int64_t> ids = p_->encoder->Encode(text);
  const auto window = static_cast<size_t>(p_->window);
  if (ids.size() > window) {
    // The closing id is saved before the cut and written back over the last kept one. With a
    // window of 4, the ids 0 11 12 13 14 2 become 0 11 12 2.
    const int64_t last = ids.back();
    ids.resize(window);
    ids.back() = last;
  }
  return ids;
}

base::Result<ports::Vectors> Embedder::Forward(const base::Context& ctx,
                                               std::span<const std::span<const int64_t>> seqs) {
  auto padded = onnx::PadBatch(p_->paddings, seqs, {}, {.pad_id = p_->pad, .window = p_->window, .embedder = true});
  // This refers into padded, whose mask is read again after the run, so padded has to live until
  // the end of the method. Padding comes before Acquire so that a lane is held just for the run.
  const onnx::Padding& pad = *padded.padding;
  const std::vector<int64_t> shape{padded.batch, padded.width};
  std::vector<onnx::Int64Input> inputs{{"input_ids", pad.ids, shape}, {"attention_mask", pad.mask, shape}};
  // ONNX Runtime rejects input names the graph does not declare, so these two go in only where
  // CheckInputs found them.
  if (p_->typed) inputs.push_back({"token_type_ids", pad.types, shape});
  if (p_->positioned) inputs.push_back({"position_ids", pad.positions, shape});
  auto lane = p_->sessions->Acquire(ctx);
  if (!lane) return base::Fail(lane.error());
  const std::string outputs[] = {p_->output};
  auto ran = (*lane)->Run(inputs, outputs);
  // The lane goes back before the result is looked at, so no error return below can keep it.
  p_->sessions->Release();
  if (!ran) return base::Fail(ran.error());
  if (ran->empty()) return base::Fail(base::Errorf("%s answered without %s", p_->name, p_->output));
  const onnx::FloatOutput& out = (*ran)[0];
  const int64_t last = out.shape.empty() ? 0 : out.shape.back();
  if (last != p_->dimensions) {
    return base::Fail(base::Errorf("%s answered with %d dimensions, expected %d", p_->name, last, p_->dimensions));
  }
  // A NaN or infinity would spread through pooling and normalising into the whole vector, so it is
  // caught on the raw output.
  for (float x : out.data) {
    if (!std::isfinite(x)) return base::Fail(base::NewError("the model answered a vector that is not finite"));
  }
  const auto values = static_cast<int64_t>(out.data.size());
  // Two dimensions mean one vector per text already, so nothing is pooled. The count check keeps
  // the slices below within the data: 2 texts of 384 dimensions need 768 values.
  if (out.shape.size() == 2) {
    if (values != padded.batch * p_->dimensions) {
      return base::Fail(
          base::Errorf("got %d values for %d vectors of %d dimensions", values, padded.batch, p_->dimensions));
    }
    ports::Vectors rows(static_cast<size_t>(padded.batch));
    for (size_t i = 0; i < rows.size(); ++i) {
      auto r = std::span<const float>(out.data).subspan(i * static_cast<size_t>(p_->dimensions),
                                                        static_cast<size_t>(p_->dimensions));
      rows[i].assign(r.begin(), r.end());
      if (p_->normalize) model::Normalize(rows[i]);
    }
    return rows;
  }
  if (values != padded.batch * padded.width * p_->dimensions) {
    std::vector<std::string> dims;
    for (int64_t s : out.shape) dims.push_back(std::to_string(s));
    return base::Fail(base::Errorf("%s returned %d values for %s", p_->name, values, base::FormatList(dims)));
  }
  return PoolRows({.pooling = p_->pooling,
                   .batch = padded.batch,
                   .width = padded.width,
                   .dimensions = p_->dimensions,
                   .normalize = p_->normalize},
                  out.data, pad.mask);
}

base::Result<ports::Vectors> Embedder::Embed(const base::Context& ctx, const std::vector<std::string>& texts) {
  if (texts.empty()) return ports::Vectors{};
  std::vector<SequenceItem> items(texts.size());
  const size_t n = texts.size();
  // At least 1, because n is not zero here, and no more threads than texts.
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(onnx::ProcessorLimit(), 1)), n);
  auto encode = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) items[i] = {.index = i, .tokens = EncodeForTest(texts[i])};
  };
  if (n > 1 && workers > 1) {
    // The threads write to separate, already allocated items and need no lock. Leaving this block
    // joins them, so the items are complete before batches are planned.
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    // One range ends where the next begins, so no text is skipped or done twice: 10 texts on 4
    // workers split at 0, 2, 5, 7 and 10.
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(encode, n * w / workers, n * (w + 1) / workers);
  } else {
    encode(0, n);
  }
  return onnx::PlanBatches<SequenceItem, ports::Vector>(
      ctx, std::span<const SequenceItem>(items),
      [](const SequenceItem& s) { return static_cast<int64_t>(s.tokens.size()); }, p_->batch_texts,
      p_->batch_texts * onnx::kAttentionPerItem, p_->window,
      [&](std::span<const SequenceItem* const> batch) -> base::Result<ports::Vectors> {
        std::vector<std::span<const int64_t>> seqs;
        seqs.reserve(batch.size());
        // The sequences are views into items, which stays alive and unchanged until PlanBatches
        // returns.
        for (const SequenceItem* s : batch) seqs.emplace_back(s->tokens);
        return Forward(ctx, seqs);
      },
      [](int64_t got, int64_t members) { return base::Errorf("got %d vectors for %d texts", got, members); });
}

namespace {

// Shared by LoadRuntime and OpenModelLocked, so both resolve the library path in the same way.
base::Result<const onnx::Engine*> OpenRuntime(const base::Context& ctx, onnx::Library& library,
                                              const model::LocalModel& local) {
  return library.Open(ctx, onnx::ResolveLibrary(local.runtime, ""));
}

base::Result<std::unique_ptr<Embedder>> OpenModelLocked(const base::Context& ctx, onnx::Library& library,
                                                        const Located& files, const model::ModelInfo& info,
                                                        const model::LocalModel& local) {
  auto tokenizer = shared::tokenizer::Load(files.tokenizer);
  if (!tokenizer) return base::Fail(tokenizer.error());
  const std::string version = (*tokenizer)->GetVersion();
  // The tokenizer version is part of the handling hash. Running with another tokenizer would file
  // different vectors under the same hash, so a mismatch ends the opening.
  if (version != info.handling.tokenizer) {
    return base::Fail(base::Errorf("%s: %s gives tokenizer version %q, the tokenizer of the profile gives %q",
                                   info.name, files.tokenizer, version, info.handling.tokenizer));
  }
  auto engine = OpenRuntime(ctx, library, local);
  if (!engine) return base::Fail(engine.error());
  auto provider = onnx::ParseProvider(GetProvider(local.provider));
  if (!provider) return base::Fail(provider.error());
  const int threads = local.threads >= 1 ? static_cast<int>(local.threads) : onnx::IntraOpThreads(0);
  auto options = library.NewSessionOptions(**engine, *provider, threads, "");
  if (!options) return base::Fail(options.error());
  const std::string in_effect(onnx::ProviderName(options->applied));

  auto parts = std::make_unique<Embedder::Parts>();
  parts->name = info.name;
  parts->dimensions = info.dimensions;
  // With coreml in effect a limit of 8192 becomes 512 and one of 256 stays; other providers keep
  // the model's limit. Batch size and window have to be set before ResolvePasses reads them.
  parts->window =
      std::max<int64_t>(in_effect == "coreml" && info.max_tokens > kCoreMlWindow ? kCoreMlWindow : info.max_tokens, 1);
  parts->pooling = info.pooling;
  parts->batch_texts = std::max<int64_t>(local.batch_texts, 1);
  parts->passes = ResolvePasses({.provider = in_effect,
                                 .processors = onnx::ProcessorLimit(),
                                 .sessions = local.sessions,
                                 .pass_budget = local.pass_budget,
                                 .pass_memory = local.pass_memory,
                                 .batch_texts = parts->batch_texts,
                                 .window = parts->window,
                                 .dimensions = info.dimensions});
  auto session = onnx::NewSession(**engine, files.model, options->options);
  if (!session) return base::Fail(base::Errorf("reading %s: %w", files.model, session.error()));
  auto inputs = CheckInputs(local.name, session->Inputs(), info.handling.extra_inputs);
  if (!inputs) return base::Fail(inputs.error());
  auto output = ChooseOutput(session->Outputs(), info.pooling);
  if (!output) return base::Fail(base::Errorf("%s: %w", local.name, output.error()));
  parts->output = *output;
  parts->typed = inputs->typed;
  parts->positioned = inputs->positioned;
  parts->normalize = info.handling.normalize;
  // A tokenizer without a pad id pads with 0. This has to be read before the tokenizer is moved
  // away on the next line.
  parts->pad = (*tokenizer)->GetPadID().value_or(0);
  parts->encoder = std::move(*tokenizer);
  // The pool takes over the session with one lane per pass. The callback overwrites a session with
  // an empty one to let go of the loaded model.
  parts->sessions = std::make_unique<onnx::SessionPool<onnx::Session>>(
      std::move(*session), static_cast<int>(parts->passes), [](onnx::Session& s) { s = onnx::Session(); },
      ports::ErrEmbedderClosed());
  return std::make_unique<Embedder>(std::move(parts));
}

}  // namespace

base::Result<void> LoadRuntime(const base::Context& ctx, onnx::Library& library, const model::LocalModel& local) {
  auto engine = OpenRuntime(ctx, library, local);
  if (!engine) return base::Fail(engine.error());
  return base::Ok();
}

base::Result<std::unique_ptr<Embedder>> Open(const base::Context& ctx, onnx::Library& library,
                                             const onnx::ModelFiles& fetch, ports::InferenceQueue& queue,
                                             const model::ModelInfo& info, const model::LocalModel& local) {
  // Later steps rely on this: dimensions and token limit are positive from here on, and pooling is
  // empty or a known kind.
  if (auto id = model::CheckIdentity(local.name, info); !id) return base::Fail(id.error());
  auto files = Locate(ctx, fetch, local);
  if (!files) return base::Fail(files.error());
  // The model opens while holding an ordinary turn of the host's queue, so
  // that opening does not compete with running models for memory.
  auto turn = queue.Acquire(ctx, false);
  if (!turn) return base::Fail(turn.error());
  auto opened = OpenModelLocked(ctx, library, *files, info, local);
  // The turn is given back whether or not the model opened. If giving it back fails, the caller
  // gets no embedder, so one that did open is closed here, and the errors are joined in the order
  // they occurred.
  auto released = (*turn)->Release();
  if (!released) {
    std::vector<base::Error> errs;
    if (!opened) errs.push_back(opened.error());
    errs.push_back(released.error());
    if (opened) {
      if (auto c = (*opened)->Close(); !c) errs.push_back(c.error());
    }
    return base::Fail(base::Join(std::move(errs)));
  }
  return opened;
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine
