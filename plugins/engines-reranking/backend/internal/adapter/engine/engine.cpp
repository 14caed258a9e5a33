/*
 * Loads a cross-encoder and its tokenizer and scores a query against documents with ONNX sessions.
 * Open locates the files, then builds the tokenizer, session and Scorer inside a callback given to
 * the inference queue, and hands the Scorer out only after a trial pair has been scored.
 * ScorePairs encodes each query and document pair and lets PlanBatches group them. Forward pads a
 * group, runs it on a session borrowed from the pool, and ReadScores turns the logits into values
 * from 0 to 1. The facts found while opening, such as the output name and whether token types are
 * wanted, are kept in Scorer::Parts for later runs.
 */
#include "engines-reranking/backend/internal/adapter/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "plugin/engines/model/inputs.h"
#include "plugin/sdk/cache/folders.h"
#include "plugin/sdk/host/dependency.h"
#include "shared/onnx/batch.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine {
namespace onnx = shared::onnx;
namespace tokenizer = shared::tokenizer;
using domain::profile::Profile;

QUORL_DEFINE_ERROR(ErrClosed, kFailedPrecondition, "the model is closed")

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // getenv returns null for an unset variable, and a std::string must not be built from null, so
  // unset and empty both read as "".
  return v ? v : "";
}

std::string CacheRoot() {
  auto dir = plugin::sdk::cache::GetSharedDirOrPluginDir();
  return dir ? *dir : "";
}

std::string FormatShape(std::span<const int64_t> shape) {
  std::vector<std::string> dims;
  for (int64_t d : shape) dims.push_back(std::to_string(d));
  return base::FormatList(dims);
}

struct PairTokenizer {
  std::unique_ptr<tokenizer::Tokenizer> tokens;
  int64_t max_tokens = 0;
  int64_t pad = 0;
};

// Encodes a pair of empty texts as a trial, so a tokenizer that cannot join two texts is refused
// at load instead of at the first request. A missing pair template gets its own message, and other
// failures pass through with the path in front.
base::Result<PairTokenizer> LoadPairTokenizer(const std::string& path, int64_t max_tokens) {
  auto loaded = tokenizer::Load(path);
  if (!loaded) return base::Fail(base::Errorf("read %s: %w", path, loaded.error()));
  auto trial = (*loaded)->EncodePair("", "", max_tokens);
  if (!trial) {
    if (base::Is(trial.error(), tokenizer::ErrNoPairTemplate())) {
      return base::Fail(base::Errorf("%s: tokenizer.json has no pair template: %w", path, trial.error()));
    }
    return base::Fail(base::Errorf("%s: %w", path, trial.error()));
  }
  PairTokenizer out;
  // Read before the move below, which leaves *loaded without a tokenizer. A tokenizer that names
  // no padding token pads with id 0.
  out.pad = (*loaded)->GetPadID().value_or(0);
  out.tokens = std::move(*loaded);
  out.max_tokens = max_tokens;
  return out;
}

}  // namespace

// State fixed when the model is opened, apart from the session pool, the padding buffers and the
// run counter, which change with use.
struct Scorer::Parts {
  std::string name;
  PairTokenizer pairs;
  bool typed = false;
  std::string output;
  std::unique_ptr<onnx::SessionPool<onnx::Session>> sessions;
  onnx::PaddingPool paddings;
  // Atomic so that Runs can read it while another thread is scoring.
  std::atomic<int64_t> runs{0};
};

// Looks only at the built-in set, and identity, revision and graph must all match. A user profile
// that moves to another graph or revision gets an empty list, which is a normal answer and not an
// error.
base::Result<std::vector<std::string>> GetShippedFiles(const std::string& id, const std::string& revision,
                                                       const std::string& graph) {
  auto shipped = domain::profile::Profiles::Shipped();
  if (shipped.Err) return base::Fail(shipped.Err);
  for (const auto& p : shipped.Value.GetCurated()) {
    if (p.id != id || p.revision != revision || p.onnx_file != graph) continue;
    std::vector<std::string> names;
    for (const auto& [name, sum] : p.sha256) names.push_back(name);  // a std::map: ascending byte order
    return names;
  }
  return std::vector<std::string>{};
}

base::Result<Located> Locate(const base::Context& ctx, const onnx::ModelFiles& fetch, const Profile& profile) {
  QUORL_ASSIGN_OR_RETURN(auto shipped, GetShippedFiles(profile.id, profile.revision, profile.onnx_file));
  const std::string graph = profile.onnx_file;
  // The member predicate takes graph by value, so it does not depend on the profile staying alive.
  // As a prefix test, it lets "onnx/model.onnx" accept "onnx/model.onnx_data" but not
  // "onnx/other.onnx".
  onnx::RepositoryModel repo{.hub = Env("HF_ENDPOINT"),
                             .repository = profile.id,
                             .revision = profile.revision,
                             .graph = graph,
                             .pins = profile.sha256,
                             .shipped = std::move(shipped),
                             // Unpinned files are taken only as the graph's own
                             // companions (its external data).
                             .member = [graph](std::string_view path) { return path.starts_with(graph); }};
  QUORL_ASSIGN_OR_RETURN(auto prepared, onnx::PrepareModel(ctx, CacheRoot(), fetch, repo));
  return Located{.model = prepared.graph, .tokenizer = prepared.tokenizer};
}

// The answer decides whether Forward sends token_type_ids. Positions are declared unsupported
// because Forward has no position input to give.
base::Result<bool> CheckInputs(const std::string& name, const std::vector<std::string>& inputs) {
  namespace model = plugin::engines::model;
  QUORL_ASSIGN_OR_RETURN(model::Inputs taken, model::CheckInputs(name, inputs, model::Positions::kUnsupported));
  return taken.typed;
}

// "logits" wins however many outputs there are. Otherwise a sole output is taken under whatever
// name it has, so {"score"} gives "score", while {"a","b"} or no output at all fails.
base::Result<std::string> ChooseOutput(const std::vector<std::string>& outputs) {
  if (std::find(outputs.begin(), outputs.end(), "logits") != outputs.end()) return std::string("logits");
  if (outputs.size() == 1) return outputs[0];
  return base::Fail(base::Errorf("answers with %s, expected %s", base::FormatList(outputs), std::string("logits")));
}

// The logistic function: a logit of 0 gives 0.5 and 2 gives about 0.88, and a higher logit never
// gives a lower score. For a very negative logit the exponential overflows to infinity and the
// result is 0.
float GetScore(float logit) { return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(logit)))); }

base::Result<std::vector<float>> ReadScores(std::span<const float> data, std::span<const int64_t> shape) {
  // One column per pair is required: {3,1} is read as three scores, while {3,2}, as a two-class
  // model would answer, and a flat {3} are refused.
  if (shape.size() != 2 || shape[1] != 1) {
    return base::Fail(
        base::Errorf("the model answers logits of shape %s, expected one logit per pair", FormatShape(shape)));
  }
  const int64_t n = shape[0];
  // The declared row count must agree with the values delivered, so each score belongs to one
  // pair.
  if (static_cast<int64_t>(data.size()) != n) {
    return base::Fail(base::Errorf("the model answers %d logits for %d pairs", static_cast<int64_t>(data.size()), n));
  }
  std::vector<float> scores;
  scores.reserve(data.size());
  for (float logit : data) scores.push_back(GetScore(logit));
  return scores;
}

Scorer::Scorer(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}
// Defined below Parts because unique_ptr needs the complete type to destroy it.
Scorer::~Scorer() { (void)Close(); }

// Can run more than once on a Scorer: the failed trial in OpenModelLocked closes it explicitly,
// and the destructor then closes it again.
base::Result<void> Scorer::Close() {
  if (p_->sessions) p_->sessions->Close();
  return base::Ok();
}

// Counts session runs, not pairs or calls. The trial pair at opening is included, so a model that
// opened successfully starts above zero.
int64_t Scorer::Runs() const { return p_->runs.load(); }

base::Result<tokenizer::Encoding> Scorer::Encode(const std::string& query, const std::string& document) const {
  return p_->pairs.tokens->EncodePair(query, document, p_->pairs.max_tokens);
}

base::Result<std::vector<float>> Scorer::Forward(const base::Context& ctx,
                                                 std::span<const tokenizer::Encoding* const> batch) {
  std::vector<std::span<const int64_t>> ids, types;
  ids.reserve(batch.size());
  types.reserve(batch.size());
  for (const auto* e : batch) {
    // These are views into the encodings, which ScorePairs keeps alive in its own vector until all
    // batches are done.
    ids.emplace_back(e->IDs);
    types.emplace_back(e->TypeIDs);
  }
  auto padded = onnx::PadBatch(p_->paddings, ids, types,
                               {.pad_id = p_->pairs.pad, .window = p_->pairs.max_tokens, .embedder = false});
  const onnx::Padding& pad = *padded.padding;
  const std::vector<int64_t> shape{padded.batch, padded.width};
  std::vector<onnx::Int64Input> inputs{{"input_ids", pad.ids, shape}, {"attention_mask", pad.mask, shape}};
  // Sent only if the graph declared this input when it was opened.
  if (p_->typed) inputs.push_back({"token_type_ids", pad.types, shape});
  QUORL_ASSIGN_OR_RETURN(onnx::Session * session, p_->sessions->Acquire(ctx));
  const std::string outputs[] = {p_->output};
  // Counted before the run, so a run that fails is included.
  ++p_->runs;
  auto ran = session->Run(inputs, outputs);
  // Comes before the result is examined, so that a failed run also hands the session back. An
  // early return placed between Acquire and this line would keep the session from later callers.
  p_->sessions->Release();
  if (!ran) return base::Fail(ran.error());
  // Guards the access to the first element below.
  if (ran->empty()) return base::Fail(base::Errorf("%s answered without %s", p_->name, p_->output));
  const onnx::FloatOutput& out = (*ran)[0];
  return ReadScores(out.data, out.shape);
}

// All documents are encoded before the first batch runs, so one that cannot be encoded fails the
// call without any inference. The error gives its position counted from 0.
base::Result<std::vector<float>> Scorer::ScorePairs(const base::Context& ctx, const std::string& query,
                                                    const std::vector<std::string>& documents) {
  // Returns before the tokenizer or the session pool is touched, so an empty list succeeds even on
  // a closed Scorer.
  if (documents.empty()) return std::vector<float>{};
  std::vector<tokenizer::Encoding> pairs;
  pairs.reserve(documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    auto e = Encode(query, documents[i]);
    if (!e) return base::Fail(base::Errorf("encode document %d: %w", static_cast<int64_t>(i), e.error()));
    pairs.push_back(std::move(*e));
  }
  // Batches are planned from each pair's token count, and Forward is called for each one. The last
  // callback words the error for a batch whose number of scores differs from its number of pairs.
  return onnx::PlanBatches<tokenizer::Encoding, float>(
      ctx, std::span<const tokenizer::Encoding>(pairs),
      [](const tokenizer::Encoding& e) { return static_cast<int64_t>(e.IDs.size()); }, kPairsPerBatch,
      onnx::kScorerBudget, p_->pairs.max_tokens,
      [&](std::span<const tokenizer::Encoding* const> batch) { return Forward(ctx, batch); },
      [](int64_t got, int64_t members) { return base::Errorf("got %d scores for %d pairs", got, members); });
}

namespace {

// The tokenizer is loaded first, so a bad tokenizer.json fails before the runtime library is
// opened. Inputs and output are checked on the bare session, before a Scorer is built around it.
base::Result<std::unique_ptr<Scorer>> OpenModelLocked(const base::Context& ctx, onnx::Library& library,
                                                      const Located& files, const Profile& profile) {
  QUORL_ASSIGN_OR_RETURN(PairTokenizer pairs, LoadPairTokenizer(files.tokenizer, profile.max_tokens));
  // The reranking engine is given no library path: the variable alone names it.
  QUORL_ASSIGN_OR_RETURN(const onnx::Engine* engine, library.Open(ctx, onnx::ResolveLibrary("", "")));
  QUORL_ASSIGN_OR_RETURN(onnx::Provider provider, onnx::ParseProvider(onnx::GetSessionProvider()));
  QUORL_ASSIGN_OR_RETURN(onnx::AppliedOptions options,
                         library.NewSessionOptions(*engine, provider, onnx::IntraOpThreads(0), ""));
  auto session = onnx::NewSession(*engine, files.model, options.options);
  if (!session) return base::Fail(base::Errorf("reading %s: %w", files.model, session.error()));
  QUORL_ASSIGN_OR_RETURN(bool typed, CheckInputs(profile.id, session->Inputs()));
  auto output = ChooseOutput(session->Outputs());
  if (!output) return base::Fail(base::Errorf("%s: %w", profile.id, output.error()));

  auto parts = std::make_unique<Scorer::Parts>();
  parts->name = profile.id;
  parts->pairs = std::move(pairs);
  parts->typed = typed;
  parts->output = *output;
  // The callback closes a session by assigning an empty one over it. ErrClosed goes to the pool as
  // its error for a closed model.
  parts->sessions = std::make_unique<onnx::SessionPool<onnx::Session>>(
      std::move(*session), 1, [](onnx::Session& s) { s = onnx::Session(); }, ErrClosed());
  auto scorer = std::make_unique<Scorer>(std::move(parts));
  // One pair of two empty texts through the whole path: a model that cannot
  // score never counts as open.
  if (auto warm = scorer->ScorePairs(ctx, "", {""}); !warm) {
    (void)scorer->Close();
    return base::Fail(base::Errorf("%s: %w", profile.id, warm.error()));
  }
  return scorer;
}

}  // namespace

// Files are located, and fetched if need be, before the queue is involved. The callback refers to
// files, profile and library by reference, so it must not run after OpenModel has returned.
base::Result<std::unique_ptr<Scorer>> Open(const base::Context& ctx, onnx::Library& library,
                                           const onnx::ModelFiles& fetch,
                                           const plugin::sdk::host::InferenceQueue& queue, const Profile& profile) {
  QUORL_ASSIGN_OR_RETURN(Located files, Locate(ctx, fetch, profile));
  return plugin::sdk::host::OpenModel<Scorer>(
      ctx, queue, [&](const base::Context& c) { return OpenModelLocked(c, library, files, profile); });
}

}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine
