/*
 * Serves vectors and model information from a deterministic mock, a local model or the user's
 * connection. Update applies the settings under mu_ and resets what they invalidate, but opens
 * nothing; the next EmbedTexts opens the local model through the loader, which takes its request
 * from GetStartLocked. The loader shares mu_, and methods ending in Locked expect it to be held
 * already. Embedding and connection calls run with mu_ released, since they can block and since
 * the loader's Get and the connection's follow-up take locks themselves.
 */
#include "engines-embeddings/backend/usecase/serving/server.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "base/unicode.h"
#include "engines-embeddings/backend/usecase/serving/connection.h"
#include "plugin/sdk/performance/performance.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {
namespace {

// The whole trimmed text must be a number: "512" and " 5e2 " are read, "512k" and "" are not. NaN
// is refused because it would pass both range comparisons in Clamp and reach the integer cast.
std::optional<double> ReadNumber(const std::string& text) {
  const std::string trimmed(base::TrimSpace(text));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size() || std::isnan(v)) return std::nullopt;
  return v;
}

// Compares as doubles before casting, since casting a double outside the int64_t range is
// undefined. Infinity therefore ends at a bound, and 20.9 becomes 20.
int64_t Clamp(double v, int64_t lo, int64_t hi) {
  const double t = std::trunc(v);
  if (t < static_cast<double>(lo)) return lo;
  if (t > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(t);
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::vector<std::string> Prefixed(const std::string& prefix, const std::vector<std::string>& texts) {
  if (prefix.empty()) return texts;
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(prefix + t);
  return out;
}

// An error passes through untouched; only a successful result is measured against the number of
// texts.
base::Result<ports::Vectors> CheckCount(base::Result<ports::Vectors> got, size_t texts) {
  if (got && got->size() != texts) {
    return base::Fail(
        base::Errorf("expected %d vectors, got %d", static_cast<int64_t>(texts), static_cast<int64_t>(got->size())));
  }
  return got;
}

}  // namespace

base::Error Precondition(base::Error err) { return base::MakeError<PreconditionError>(std::move(err)); }

// Joins the fields that identify the model and its handling. Concurrency, the floor hint and the
// chunk settings are left out, so changing them keeps the recipe the same.
std::string GetRecipe(const ModelInfo& info) {
  return base::Sprintf("%s|%s|%d|%d|%s|%s", info.from, info.name, info.dimensions, info.max_tokens, info.pooling,
                       info.handling_hash);
}

// A model_max of 0 or less sets no limit. With 800 configured, a model maximum of 512 gives 512,
// and a maximum of 0 gives 800.
int64_t ClampTokens(int64_t model_max, int64_t configured) {
  return model_max > 0 && model_max < configured ? model_max : configured;
}

// Leaves one slot out of the count where there is more than one: 4 gives 3, 2 gives 1. A single
// slot is still handed out, so the share never reaches 0, and a count of 0 or less gives 3.
int64_t GetIndexShare(int64_t c) {
  if (c <= 0) return 3;
  if (c == 1) return 1;
  return c - 1;
}

// An empty or unknown profile name falls to 4. The result becomes batch_texts of the next open,
// which is why ApplyLimitsLocked compares it.
int64_t GetRun(const std::string& profile) {
  if (profile == "eco") return 2;
  if (profile == "low") return 3;
  if (profile == "high") return 6;
  if (profile == "maximum") return 8;
  return 4;
}

// Unreadable text gives the default, while a readable number out of range is clamped: "5" gives 16
// and "100000" gives 8192.
int64_t ReadTokens(const std::string& text) {
  auto v = ReadNumber(text);
  if (!v) return kDefaultChunkTokens;
  return Clamp(*v, 16, 8192);
}

int64_t ReadMinLength(const std::optional<std::string>& text) {
  if (!text) return kDefaultMinChunkLength;
  auto v = ReadNumber(*text);
  if (!v) return kDefaultMinChunkLength;
  return Clamp(*v, 0, 1000);
}

// The opened callback writes model_info_ without locking because the loader calls it with mu_
// held; taking the lock there would deadlock.
Server::Server(Deps deps)
    : deps_(std::move(deps)),
      connection_(std::make_unique<ConnectionSource>(deps_.open_models)),
      loader_(mu_, {.open = [](const base::Context& ctx,
                               const ModelSpec& spec) { return spec.open(ctx, spec.info, spec.local); },
                    .report = deps_.report,
                    .opened = [this](ports::Embedder& e) { model_info_.concurrency = e.Concurrency(); }}) {
  std::lock_guard lock(mu_);
  LoadProfilesLocked();
  // The mock returns early: no local model is resolved, and later updates keep open_ and the
  // mock's identity. The hold is waited for inside the open, on the loader's task, so construction
  // does not block.
  if (deps_.env.IsMockModel()) {
    is_mock_ = true;
    mock_log_ = deps_.env.GetMockLogPath();
    model_info_ = deps_.mock_info;
    model_info_.handling.extra_inputs.clear();
    model_info_.min_chunk_length = kDefaultMinChunkLength;
    model_info_.chunk_tokens = ClampTokens(model_info_.max_tokens, kDefaultChunkTokens);
    local_name_ = model_info_.name;
    open_ = [this](const base::Context& ctx, const model::ModelInfo&,
                   const model::LocalModel&) -> base::Result<std::unique_ptr<ports::Embedder>> {
      if (auto w = deps_.env.WaitMockOpenHold(ctx); !w) return base::Fail(w.error());
      if (!deps_.new_mock) return base::Fail(base::NewError("no deterministic embedder in this process"));
      return deps_.new_mock(mock_log_);
    };
    return;
  }
  // open_ is left callable in either case, so a process without a local opener fails at the first
  // embedding and not at construction.
  open_ = deps_.open_local ? deps_.open_local
                           : [](const base::Context&, const model::ModelInfo&,
                                const model::LocalModel&) -> base::Result<std::unique_ptr<ports::Embedder>> {
    return base::Fail(base::NewError("no local model can be opened in this process"));
  };
  UpdateLocalModelLocked("");
  model_info_ = local_info_;
  model_info_.min_chunk_length = kDefaultMinChunkLength;
  model_info_.chunk_tokens = ClampTokens(model_info_.max_tokens, kDefaultChunkTokens);
}

Server::~Server() = default;

// The loaded value is taken even when there is an error. The error is kept beside it, and
// UpdateLocalModelLocked puts it ahead of any error from resolving the model.
void Server::LoadProfilesLocked() {
  auto loaded = deps_.profiles.Load([this](const std::string& path, const base::Error& err) {
    if (deps_.report) deps_.report("embeddings: skipped the model profile " + path, err);
  });
  profiles_ = std::move(loaded.Value);
  profiles_err_ = loaded.Err;
}

// The first call applies the limits even if they equal the defaults. The old thread count and run
// must be read before limits_ is overwritten. Only a change in one of these resets the loader,
// since an embedder receives them at its open: "eco" to "low" moves the run from 2 to 3 and
// resets, while a change of nice alone does not.
void Server::ApplyLimitsLocked(const Limits& limits) {
  if (is_limits_set_ && limits == limits_) return;
  const int old_threads = limits_.threads;
  const int64_t old_run = GetRun(limits_.profile);
  limits_ = limits;
  is_limits_set_ = true;
  if (is_mock_) return;
  deps_.machine.SetMaxProcs(limits.threads);
  if (limits.threads != old_threads || GetRun(limits.profile) != old_run) loader_.ResetLocked();
}

// The requested name wins over the environment's, and the default comes last. A name that is given
// but not found is an error and does not fall back to the default. The overrides are applied after
// the profile, so they win over its values.
base::Result<Server::Resolved> Server::ResolveLocalModel(const std::string& requested) const {
  const model::Overrides o = deps_.env.GetOverrides();
  std::string name = requested;
  if (name.empty()) name = o.model;
  if (name.empty()) name = kDefaultModel;
  auto profile = profiles_.GetLocal(name);
  if (!profile) return base::Fail(profile.error());
  model::Config c = model::NewConfig(*profile);
  model::ApplyToInfo(o, c.info);
  model::ApplyToLocal(o, c.local);
  return Resolved{.info = c.info, .local = c.local, .name = profile->id};
}

// Resets the loader only when the key built from the resolved model changes, so an update with the
// same settings leaves the open embedder alone. The error is refreshed before that comparison and
// is current either way. A failed resolve keeps the previous info and uses the key "error":
// repeated failures reset once, and recovery changes the key again.
void Server::UpdateLocalModelLocked(const std::string& requested) {
  if (is_mock_) return;
  auto resolved = ResolveLocalModel(requested);
  local_err_ = profiles_err_ ? profiles_err_ : (resolved ? base::Error() : resolved.error());
  std::string key = "error";
  if (!resolved) {
    local_name_ = requested;
  } else {
    local_info_ = resolved->info;
    local_model_ = resolved->local;
    local_name_ = resolved->name;
    const auto& i = local_info_;
    const auto& l = local_model_;
    key = Join({i.name, std::to_string(i.dimensions), std::to_string(i.max_tokens), i.pooling,
                i.handling.Hash(i.max_tokens), Join(i.handling.extra_inputs, ","), l.name, l.dir, l.file, l.revision},
               "|");
  }
  if (key == local_key_) return;
  local_key_ = key;
  loader_.ResetLocked();
}

// Profiles are loaded before the model is resolved against them, so edited user files take effect
// on an update.
void Server::Update(const ConfigValues& values) {
  std::lock_guard lock(mu_);
  const auto limits = plugin::sdk::performance::Read(values);
  ApplyLimitsLocked({.profile = limits.Profile, .threads = limits.Threads, .nice = limits.Nice});
  LoadProfilesLocked();
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  // The deterministic embedder serves for the whole life of the process:
  // not even the connection source replaces it.
  source_ = !is_mock_ && get("source") == std::optional<std::string>("connection") ? "connection" : "local";
  // Done on every update, whatever the source, so the next connection call fetches the profile
  // again.
  connection_->Reset();
  model_info_.min_chunk_length = ReadMinLength(get("minChunkLength"));
  // Without this key the last chunk size stays in force, whereas a missing minimum length returns
  // to its default.
  if (auto tokens = get("chunkTokens")) chunk_tokens_ = ReadTokens(*tokens);
  if (source_ == "connection") {
    loader_.ResetLocked();
  } else {
    UpdateLocalModelLocked(get("model").value_or(""));
  }
  // The info is replaced by that of the resolved model, but two values are carried over.
  // Concurrency was reported by the embedder at its open; if the key did not change, that embedder
  // stays open and the callback will not report it again.
  if (!is_mock_ && source_ != "connection") {
    const int64_t concurrency = model_info_.concurrency;
    const int64_t min_length = model_info_.min_chunk_length;
    model_info_ = local_info_;
    model_info_.concurrency = concurrency;
    model_info_.min_chunk_length = min_length;
  }
  // Comes last because max_tokens may just have changed with the model. The configured
  // chunk_tokens_ is kept unclamped, so a later model with a larger limit can use all of it.
  model_info_.chunk_tokens = ClampTokens(model_info_.max_tokens, chunk_tokens_);
}

// Runs under mu_ when the loader begins an open. The spec is a copy, because the opening task
// reads it after the lock is released. A thread count set on the model wins; 0 or less takes the
// one from the limits.
Server::ModelSpec Server::GetStartLocked() const {
  ModelSpec spec{.open = open_, .info = is_mock_ ? model_info_ : local_info_, .local = local_model_};
  if (spec.local.threads <= 0) spec.local.threads = limits_.threads;
  spec.local.batch_texts = GetRun(limits_.profile);
  return spec;
}

std::optional<model::LocalModel> Server::GetLocalModel() {
  std::lock_guard lock(mu_);
  if (is_mock_ || source_ == "connection" || local_err_) return std::nullopt;
  return local_model_;
}

base::Result<ModelInfo> Server::GetModelInfo(const base::Context& ctx) {
  model::ModelInfo m;
  base::Error err;
  {
    std::unique_lock lock(mu_);
    if (source_ == "connection") {
      // Must unlock first: the connection path can wait for a fetch, and it then takes mu_ again,
      // which a std::mutex does not allow on the same thread.
      lock.unlock();
      return GetConnectionModelInfo(ctx);
    }
    m = model_info_;
    if (!is_mock_) err = local_err_;
  }
  if (err) return base::Fail(Precondition(err));
  return ModelInfo{.name = m.name,
                   .dimensions = m.dimensions,
                   .max_tokens = m.max_tokens,
                   .pooling = m.pooling,
                   .from = m.from,
                   .concurrency = GetIndexShare(m.concurrency),
                   .floor_hint = m.floor_hint,
                   .min_chunk_length = m.min_chunk_length,
                   .chunk_tokens = m.chunk_tokens,
                   .handling_hash = m.handling.IsZero() ? "" : m.handling.Hash(m.max_tokens)};
}

// Holds one queue turn for the length of the embedding, with queries marked as user-started. The
// turn is released even when embedding fails. If the release itself fails, the vectors are dropped
// and both errors are joined.
base::Result<ports::Vectors> Server::EmbedBatch(const base::Context& ctx, ports::Role role, ports::Embedder& embedder,
                                                const std::vector<std::string>& texts) {
  auto turn = deps_.queue.Acquire(ctx, role == ports::Role::kQuery);
  if (!turn) return base::Fail(turn.error());
  auto got = embedder.Embed(ctx, texts);
  auto released = (*turn)->Release();
  if (!released) {
    return base::Fail(base::Join({got ? base::Error() : got.error(), released.error()}));
  }
  return got;
}

base::Result<ports::Vectors> Server::EmbedTexts(const base::Context& ctx, ports::Role role,
                                                const std::vector<std::string>& texts) {
  // No texts means no work: nothing is opened and no turn is taken, and even a misconfigured model
  // gives an empty success.
  if (texts.empty()) return ports::Vectors{};
  std::vector<std::string> prefixed;
  {
    std::unique_lock lock(mu_);
    if (source_ == "connection") {
      lock.unlock();
      return EmbedThroughConnection(ctx, role, texts);
    }
    if (!is_mock_ && local_err_) return base::Fail(Precondition(local_err_));
    const auto& h = model_info_.handling;
    prefixed = Prefixed(role == ports::Role::kQuery ? h.query_prefix : h.document_prefix, texts);
  }
  auto start = [this] { return GetStartLocked(); };
  auto run = [&]() -> base::Result<ports::Vectors> {
    auto embedder = loader_.Get(ctx, start);
    if (!embedder) return base::Fail(embedder.error());
    return EmbedBatch(ctx, role, **embedder, prefixed);
  };
  // The local shared pointer keeps the embedder alive through the batch, even if an update
  // replaces it meanwhile.
  auto embedder = loader_.Get(ctx, start);
  if (!embedder) return base::Fail(embedder.error());
  auto got = EmbedBatch(ctx, role, **embedder, prefixed);
  // An embedder closed by a reconfiguration under this call: once more on
  // the one that replaced it.
  if (!got && base::Is(got.error(), ports::ErrEmbedderClosed())) got = run();
  if (!got) return base::Fail(base::Errorf("embed batch: %w", got.error()));
  return CheckCount(std::move(got), texts.size());
}

// The profile is fetched before mu_ is taken, so a slow connection does not block updates. The
// lock then covers only the settings read from this object, and the chunk size is clamped to the
// connection's own limit.
base::Result<ModelInfo> Server::GetConnectionModelInfo(const base::Context& ctx) {
  auto got = connection_->GetProfile(ctx);
  if (!got) return base::Fail(got.error());
  const auto& p = got->profile;
  std::lock_guard lock(mu_);
  return ModelInfo{.name = p.model,
                   .dimensions = p.dimensions,
                   .max_tokens = p.max_tokens,
                   .pooling = p.pooling,
                   .from = p.source,
                   .concurrency = GetIndexShare(model_info_.concurrency),
                   .floor_hint = 0,
                   .min_chunk_length = model_info_.min_chunk_length,
                   .chunk_tokens = ClampTokens(p.max_tokens, chunk_tokens_),
                   .handling_hash = p.HandlingHash()};
}

// Takes no queue turn and does not touch the loader. The answer is checked against the same
// profile that supplied the prefix: one vector per text, each of the stated length. A single
// vector of 384 under a profile of 768 fails the whole batch.
base::Result<ports::Vectors> Server::EmbedThroughConnection(const base::Context& ctx, ports::Role role,
                                                            const std::vector<std::string>& texts) {
  auto got = connection_->GetProfile(ctx);
  if (!got) return base::Fail(got.error());
  const auto& p = got->profile;
  auto vectors =
      got->models->Embed(ctx, role, Prefixed(role == ports::Role::kQuery ? p.query_prefix : p.document_prefix, texts));
  if (!vectors) return base::Fail(ReadConnectionError(vectors.error()));
  if (vectors->size() != texts.size()) {
    return base::Fail(base::Errorf("expected %d vectors, got %d", static_cast<int64_t>(texts.size()),
                                   static_cast<int64_t>(vectors->size())));
  }
  for (const auto& v : *vectors) {
    if (static_cast<int64_t>(v.size()) != p.dimensions) {
      return base::Fail(base::Errorf("the connection returned a vector of %d dimensions, its profile says %d",
                                     static_cast<int64_t>(v.size()), p.dimensions));
    }
  }
  return vectors;
}

// Leaves the loader empty but usable, so a later EmbedTexts on a local model opens it again.
base::Result<void> Server::Close() { return loader_.Close(); }

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
