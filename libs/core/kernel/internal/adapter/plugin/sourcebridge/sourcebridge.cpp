/*
 * Offers a plugin's search source to the kernel as a Source that describes itself, indexes texts,
 * finds chunks and embeds queries. Binding::OpenWatching finds the owning plugin and takes its
 * description from Descriptions, or from the plugin when none is kept for its current revision.
 * Each index, search or query call then holds a lease of its own. A change of the plugin's
 * configuration runs Announce, which reads the description again and calls the listeners if it
 * differs. Locks are taken in the order watch, announceMu_, changeMu_, mu_.
 */
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// The counterpart of DecodeDescriptionFile, which requires every key written here; a key added or
// renamed on one side only makes files unreadable.
std::string EncodeDescriptionFile(const std::string& revision, const Described& d) {
  std::string out = "{\"revision\":";
  base::AppendJsonString(out, revision);
  out += ",\"name\":";
  base::AppendJsonString(out, d.Source.Name);
  out += ",\"recipe\":";
  base::AppendJsonString(out, d.Source.SourceRecipe);
  out += ",\"width\":" + std::to_string(d.Source.Width);
  out += ",\"chunkTokens\":" + std::to_string(d.Source.ChunkTokens);
  out += ",\"minTextLength\":" + std::to_string(d.Source.MinTextLength);
  out += ",\"concurrency\":" + std::to_string(d.Source.Concurrency);
  // JSON has no way to write NaN or infinity, so such a hint is stored as 0.
  out += ",\"floorHint\":" + base::FormatJsonNumber(std::isfinite(d.FloorHint) ? d.FloorHint : 0);
  out += "}";
  return out;
}

base::Result<std::pair<std::string, Described>> DecodeDescriptionFile(std::string_view text) {
  // The size is checked before parsing, so an oversized file costs no parse.
  if (text.size() > kMaxDescriptionFile) return base::Fail(base::NewError("the description file is too large"));
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return base::Fail(base::NewError("the description file is not a JSON object"));
  const nlohmann::json& json = *parsed;
  auto text_of = [&](const char* key, std::string& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto int_of = [&](const char* key, int64_t& out) {
    auto it = json.find(key);
    // Only numbers written as integers pass: 512 is taken, 512.0 is refused like a missing field.
    if (it == json.end() || !it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
  };
  std::string revision;
  Described d;
  auto hint = json.find("floorHint");
  // The chain stops at the first field that is missing or of another type. The hint is compared
  // with end() before it is used, and it may be written as an integer or as a fraction.
  const bool ok = text_of("revision", revision) && text_of("name", d.Source.Name) &&
                  text_of("recipe", d.Source.SourceRecipe) && int_of("width", d.Source.Width) &&
                  int_of("chunkTokens", d.Source.ChunkTokens) && int_of("minTextLength", d.Source.MinTextLength) &&
                  int_of("concurrency", d.Source.Concurrency) && hint != json.end() && hint->is_number();
  if (!ok) return base::Fail(base::NewError("the description file lacks a field"));
  d.FloorHint = hint->get<double>();
  // What a plugin could never have answered is no description of it.
  if (d.Source.ChunkTokens < 0 || d.Source.MinTextLength < 0 || d.Source.Concurrency < 1 || d.FloorHint < 0) {
    return base::Fail(base::NewError("the description file holds values out of range"));
  }
  return std::pair{std::move(revision), std::move(d)};
}

// Looks in memory first, then in the file, and accepts only a description of the plugin's current
// revision. A file that fits is kept in memory, so the next call reads no file. An empty revision
// finds nothing, since there is nothing to compare with.
std::optional<Described> Descriptions::Get(const std::string& pluginID) {
  const std::string revision = Revision(pluginID);
  if (revision.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  if (auto it = byPlugin_.find(pluginID); it != byPlugin_.end() && it->second.revision == revision) {
    return it->second.described;
  }
  if (files_ == nullptr) return std::nullopt;
  auto bytes = files_->ReadSourceDescription(pluginID);
  if (!bytes) return std::nullopt;
  auto decoded = DecodeDescriptionFile(*bytes);
  // A file of another revision, or none we can read, is asked again.
  if (!decoded || decoded->first != revision) return std::nullopt;
  byPlugin_[pluginID] = Kept{revision, decoded->second};
  return decoded->second;
}

void Descriptions::Put(const std::string& pluginID, const Described& described) {
  const std::string revision = Revision(pluginID);
  if (revision.empty()) return;
  // Held over the file write as well, so that two calls at once leave the same description in
  // memory and in the file.
  std::lock_guard lock(mu_);
  byPlugin_[pluginID] = Kept{revision, described};
  if (files_ != nullptr) files_->WriteSourceDescription(pluginID, EncodeDescriptionFile(revision, described));
}

namespace {

base::Context WithCallerUnlessSet(const base::Context& ctx, const char* who) {
  // A caller already named in the context stays, so the lease is put down to whoever really asked.
  if (domain::plugin::GetCaller(ctx).second) return ctx;
  return domain::plugin::WithCaller(ctx, domain::plugin::Caller{who, "", ""});
}

std::vector<float> ValuesOf(const v1::FloatVector& vector) {
  return std::vector<float>(vector.values().begin(), vector.values().end());
}

// The watch's way to the source, which may go while a push is under way.
struct Watch {
  std::mutex mu;  // held for a whole announcement, so Close waits for it
  // Null once the source is closed; a callback that comes later finds nothing to announce.
  Source* source = nullptr;
};

}  // namespace

Source::~Source() { Close(); }

searchsource::Description Source::Describe() const {
  // Held just for the copy, and never during a call to the plugin, so readers do not wait while a
  // new description is fetched.
  std::lock_guard lock(mu_);
  return current_.Source;
}

double Source::GetFloorHint() const {
  std::lock_guard lock(mu_);
  return current_.FloorHint;
}

// Asks the plugin with a time limit. A helper thread waits for the timer and cancels the call with
// "deadline exceeded" if it fires first. Once the answer is there, the cancel below wakes that
// thread, and it is joined before the answer is used.
base::Result<Described> Source::ReadDescription(const base::Context& ctx, Client& client) const {
  auto [limited, cancel] = base::WithCancelCause(ctx);
  base::Clock* clock = clock_;
  // Lives on this stack frame, which is one more reason why the helper thread has to be joined
  // before the function returns.
  base::RealClock real;
  if (clock == nullptr) clock = &real;
  const base::Timer timer = clock->After(kDescribeTimeLimit);
  std::thread limit([timer, limited = limited, cancel = cancel] {
    if (timer.Wait(limited)) cancel(base::ErrDeadlineExceeded());
  });
  auto answer = client.DescribeSearchSource(limited, connect::Request<v1::DescribeSearchSourceRequest>());
  // Read before the cancel on the next line, after which it would always be true. It is also true
  // when the caller's own context ended, and Cause tells the two apart.
  const bool timedOut = limited.Done();
  cancel(base::ErrCanceled());
  limit.join();
  if (!answer) {
    if (timedOut && !base::As<connect::ConnectError>(answer.error())) return base::Fail(limited.Cause());
    // Both errors are wrapped, so ReadFailure can find the deadline as well as the plugin's
    // Connect code.
    if (timedOut) return base::Fail(base::Errorf("%w: %w", limited.Cause(), answer.error()));
    return base::Fail(answer.error());
  }
  const auto& msg = answer->msg();
  Described d;
  d.Source.Name = msg.name();
  d.Source.SourceRecipe = msg.recipe();
  d.Source.Width = msg.width();
  // Values out of range are brought into range instead of refused: chunk tokens of -5 become 0, a
  // concurrency of 0 becomes 1, and a floor hint of NaN or -0.2 becomes 0.
  d.Source.ChunkTokens = std::max<int64_t>(msg.chunk_tokens(), 0);
  d.Source.MinTextLength = std::max<int64_t>(msg.min_text_length(), 0);
  d.Source.Concurrency = msg.concurrency() <= 0 ? 1 : msg.concurrency();
  d.FloorHint = std::isfinite(msg.floor_hint()) && msg.floor_hint() > 0 ? msg.floor_hint() : 0;
  return d;
}

// Turns a failed description into words for the user. The plugin's own message comes first, then
// one sentence for a call that was cancelled or ran out of time, then the general form. A failed
// precondition that came with the time limit counts as no answer, because the limit may have
// caused it.
base::Error Source::ReadFailure(const base::Error& err) const {
  const auto* rpc = base::As<connect::ConnectError>(err);
  if (rpc != nullptr && rpc->code() == connect::Code::kFailedPrecondition &&
      !base::Is(err, base::ErrDeadlineExceeded())) {
    // The plugin's own words on why it cannot describe itself yet.
    return base::NewError(std::string(rpc->message()));
  }
  if (base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded()) ||
      (rpc != nullptr && (rpc->code() == connect::Code::kCanceled || rpc->code() == connect::Code::kDeadlineExceeded))) {
    return base::Errorf("the search source %s did not answer", service_.PluginID);
  }
  return transport::ReadRPCError("describe search source " + service_.PluginID, err);
}

// May wait as long as a description is being read, since ReadChange holds the same mutex.
// Listeners are never removed, so whatever one refers to must live as long as the source. One
// added during an announcement is called from the next change on.
void Source::OnDescriptionChange(std::function<void()> listener) {
  std::lock_guard lock(changeMu_);
  listeners_.push_back(std::move(listener));
}

// A second call finds no stop function and does nothing. It must not be called from a listener the
// watch is running: that thread already holds the watch's mutex, which the stop function locks.
void Source::Close() {
  std::function<void()> stop;
  {
    std::lock_guard lock(changeMu_);
    stop = std::exchange(stopWatch_, nullptr);
  }
  // Run after changeMu_ is given back. An announcement under way may be waiting for that mutex
  // while this call waits for the announcement, and neither would ever end.
  if (stop) stop();
}

void Source::Announce() {
  // Keeps whole announcements apart, so listeners hear changes one after another. They run on a
  // copied list without changeMu_, so a listener may call Describe or add another listener, but
  // not Announce.
  std::lock_guard announcing(announceMu_);
  for (const auto& follower : ReadChange()) follower();
}

// Returns the listeners to call, or none when the read failed or the description is the same. A
// failed read leaves the current description in place.
std::vector<std::function<void()>> Source::ReadChange() {
  std::lock_guard lock(changeMu_);
  // The watch brings no context of its own. This limit also covers opening the plugin, which the
  // one inside ReadDescription does not.
  auto [timed, cancel] = base::WithTimeout(base::Context::Background(), kDescribeTimeLimit);
  const base::Context ctx = domain::plugin::WithCaller(timed, domain::plugin::Caller{"Settings", "", ""});
  auto report = [this](const base::Error& err) {
    if (onReadError_) onReadError_(err);
  };
  auto opened = service_.OpenForQuestion(ctx, "describe search source");
  if (!opened) {
    report(base::Errorf("open search source %s: %w", service_.PluginID, opened.error()));
    cancel();
    return {};
  }
  auto read = ReadDescription(ctx, *opened->client);
  opened->hold.Release();
  cancel();
  if (!read) {
    report(ReadFailure(read.error()));
    return {};
  }
  if (kept_ != nullptr) kept_->Put(service_.PluginID, *read);
  {
    std::lock_guard current(mu_);
    current_ = *read;
  }
  // An empty error says that the read went well, which lets the receiver drop a failure reported
  // earlier.
  report(base::Error());
  // Only the Source part is compared. A new floor hint alone is stored and shown by GetFloorHint,
  // but calls no listener.
  if (read->Source == announced_) return {};
  announced_ = read->Source;
  return listeners_;
}

namespace {

// The lease, the call and the conversion of one index, search or query call.
template <typename Res, typename Call>
auto CallSource(const base::Context& ctx, const bridge::Service<Client>& service, std::string_view purpose,
                std::string_view operation, Call&& call) -> base::Result<Res> {
  // The lease lives in this local, so it covers the call and ends when the function returns, with
  // the message already moved out.
  auto opened = service.Open(ctx, purpose);
  if (!opened) return base::Fail(opened.error());
  auto answer = call(*opened->client);
  if (!answer) return base::Fail(transport::ReadRPCError(operation, answer.error()));
  return std::move(answer->msg());
}

}  // namespace

base::Result<searchsource::Vectors> Source::IndexTexts(const base::Context& ctx, const searchsource::Place& place,
                                                       const std::vector<searchsource::Text>& texts) {
  // No texts need no plugin: none is started, and the call is not counted in begun_, so a later
  // Prepare still does its work.
  if (texts.empty()) return searchsource::Vectors{};
  // Counted before the plugin is opened, so Prepare sees a call that is still waiting for the
  // start. A call that fails stays counted.
  begun_.fetch_add(1);
  connect::Request<v1::IndexTextsRequest> request;
  auto& msg = *request.mutable_msg();
  msg.mutable_place()->set_vault_id(place.VaultID.str());
  msg.mutable_place()->set_recipe(place.Recipe);
  for (const auto& text : texts) {
    auto* wire = msg.add_texts();
    wire->set_chunk_id(text.ChunkID.str());
    wire->set_path(text.Path);
    wire->set_version_id(text.VersionID);
    wire->set_text(text.Text);
  }
  auto answer = CallSource<v1::IndexTextsResponse>(ctx, service_, "index notes for search by meaning",
                                                    "index texts rpc",
                                                    [&](Client& client) { return client.IndexTexts(ctx, request); });
  if (!answer) return base::Fail(answer.error());
  searchsource::Vectors out;
  for (const auto& vector : answer->vectors()) out.push_back(ValuesOf(vector));
  return out;
}

base::Result<std::vector<searchsource::Match>> Source::SearchChunks(const base::Context& ctx,
                                                                    const searchsource::Place& place,
                                                                    const searchsource::Query& query) {
  begun_.fetch_add(1);
  connect::Request<v1::SearchSourceServiceSearchChunksRequest> request;
  auto& msg = *request.mutable_msg();
  msg.mutable_place()->set_vault_id(place.VaultID.str());
  msg.mutable_place()->set_recipe(place.Recipe);
  msg.set_query(query.Text);
  // Clamped while still 64 bits wide, so the cast cannot overflow: -1 becomes 0, and anything
  // above kMaxSearchLimit becomes that limit.
  msg.set_limit(static_cast<int32_t>(std::clamp<int64_t>(query.Limit, 0, kMaxSearchLimit)));
  for (const auto& kind : query.Kinds) msg.add_kinds(kind.str());
  msg.set_path_prefix(query.PathPrefix);
  msg.set_floor(query.Floor);
  auto answer = CallSource<v1::SearchSourceServiceSearchChunksResponse>(
      ctx, service_, "search by meaning", "search passages rpc",
      [&](Client& client) { return client.SearchChunks(ctx, request); });
  if (!answer) return base::Fail(answer.error());
  std::vector<searchsource::Match> out;
  for (const auto& match : answer->matches()) {
    out.push_back(searchsource::Match{shared::note::domain::ChunkID(match.chunk_id()), match.score()});
  }
  return out;
}

base::Result<searchsource::Vectors> Source::EmbedQueries(const base::Context& ctx,
                                                         const std::vector<std::string>& texts) {
  if (texts.empty()) return searchsource::Vectors{};
  begun_.fetch_add(1);
  connect::Request<v1::EmbedQueriesRequest> request;
  for (const auto& text : texts) request.mutable_msg()->add_queries(text);
  auto answer = CallSource<v1::EmbedQueriesResponse>(ctx, service_, "search by meaning", "embed queries rpc",
                                                      [&](Client& client) { return client.EmbedQueries(ctx, request); });
  if (!answer) return base::Fail(answer.error());
  searchsource::Vectors out;
  for (const auto& vector : answer->vectors()) out.push_back(ValuesOf(vector));
  return out;
}

// Makes the plugin load its model before the first real call. True means the warming query was
// answered, false that a real call had already begun. It does not count itself in begun_, so until
// a real call comes, each Prepare sends the query again.
base::Result<bool> Source::Prepare(const base::Context& ctx) {
  if (begun_.load() > 0) return false;
  const base::Context asking = WithCallerUnlessSet(ctx, "Search");
  auto opened = service_.Open(asking, "prepare search by meaning");
  if (!opened) return base::Fail(opened.error());
  // Checked again once the plugin runs: a call that came while it started
  // loads the model on its own.
  if (begun_.load() > 0) return false;
  connect::Request<v1::EmbedQueriesRequest> request;
  // Short, and no query anyone types.
  request.mutable_msg()->add_queries("warm");
  auto answer = opened->client->EmbedQueries(asking, request);
  if (!answer) return base::Fail(transport::ReadRPCError("embed queries rpc", answer.error()));
  return true;
}

// Gives a null pointer without an error when no plugin offers the capability, and an error when
// the owner cannot be resolved or opened. A plugin that opens but cannot describe itself still
// gives a source, with an empty description and the failure reported.
base::Result<std::unique_ptr<Source>> Binding::OpenWatching(const base::Context& ctx) const {
  auto resolved = Plugins->ResolveCapabilityOwner(std::string(kCapability));
  if (!resolved) {
    if (base::Is(resolved.error(), domain::plugin::ErrUnavailable())) return std::unique_ptr<Source>();
    return base::Fail(resolved.error());
  }
  const std::string pluginID = *resolved;
  bridge::Service<Client> service{Activator, pluginID,
                                  [](std::shared_ptr<transport::HttpClient> http, std::string url,
                                     std::vector<connect::Option> options) -> std::shared_ptr<Client> {
                                    return v1::quorlv1connect::NewSearchSourceServiceClient(std::move(http), url,
                                                                                            std::move(options));
                                  }};
  std::unique_ptr<Source> source(new Source(std::move(service), Kept, Clock));

  base::Error readError;
  // A description kept for the current revision spares the plugin a start here.
  if (auto cached = Kept != nullptr ? Kept->Get(pluginID) : std::nullopt) {
    source->current_ = *cached;
    // Set together with current_, so a configuration change that leaves the description as it was
    // calls no listener.
    source->announced_ = cached->Source;
  } else {
    const base::Context asking = WithCallerUnlessSet(ctx, "Search");
    auto opened = source->service_.OpenForQuestion(asking, "describe search source");
    if (!opened) return base::Fail(opened.error());
    auto read = source->ReadDescription(asking, *opened->client);
    opened->hold.Release();
    if (read) {
      if (Kept != nullptr) Kept->Put(pluginID, *read);
      source->current_ = *read;
      source->announced_ = read->Source;
    } else {
      readError = source->ReadFailure(read.error());
    }
  }

  // Copied into the callback, which can be called after this Binding is gone.
  auto report = ReportRead;
  source->onReadError_ = [report, pluginID](const base::Error& err) {
    if (report) report(pluginID, err);
  };
  if (Watcher != nullptr) {
    // Shared with the watch's callback, which may be under way when the
    // source goes: Close stops the watch and then waits for it.
    auto watch = std::make_shared<Watch>();
    watch->source = source.get();
    auto stop = Watcher->WatchPluginConfig(pluginID, [watch] {
      // Held for the whole announcement, so the source cannot be destroyed in the middle of it.
      std::lock_guard lock(watch->mu);
      if (watch->source != nullptr) watch->source->Announce();
    });
    source->stopWatch_ = [watch, stop = std::move(stop)] {
      // Stopping comes first, so that no new callbacks are started. Taking the mutex then waits
      // for one still running, and clearing the pointer makes a late one harmless.
      if (stop) stop();
      std::lock_guard lock(watch->mu);
      watch->source = nullptr;
    };
  }
  // Called after a good read too, with an empty error, like the report at the end of ReadChange.
  source->onReadError_(readError);
  if (Follow) Follow(*source);
  return source;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge
