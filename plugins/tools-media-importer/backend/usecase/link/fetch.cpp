// A link's text: fetched through the downloader, written to the store as
// segments with the link's record, and registered as a text version.
#include <thread>

#include "plugin/sdk/host/domain/errors.h"
#include "tools-media-importer/backend/domain/linkrecord/linkrecord.h"
#include "tools-media-importer/backend/usecase/link/links.h"
#include "tools-media-importer/backend/usecase/link/store.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

namespace {

namespace host = plugin::sdk::host;
namespace note = shared::note::domain;

// Shares the link's key with the segments file of FetchInto, which ends in ".jsonl", so both
// belong to one link without overwriting each other.
std::string RecordName(const Link& link) { return link.Key + ".json"; }

// The record of the link; none when it was never fetched, and none when
// the file does not hold one: the record only repeats what the next fetch
// writes afresh, so a damaged one must not block that fetch for good.
base::Result<std::optional<domain::linkrecord::Record>> FindRecord(const base::Context& ctx,
                                                                   const host::StoreReader& store, const Link& link) {
  auto bytes = store.Read(ctx, RecordName(link));
  if (!bytes) {
    // Only a missing file means "never fetched". Any other read error is passed on, and FetchInto
    // relies on that to stop before it writes to a store that does not answer.
    if (base::Is(bytes.error(), host::domain::ErrNotFound())) return std::optional<domain::linkrecord::Record>();
    return base::Fail(bytes.error());
  }
  auto decoded = domain::linkrecord::Decode(*bytes);
  if (decoded.Err) return std::optional<domain::linkrecord::Record>();
  return std::optional(std::move(decoded.Value));
}

}  // namespace

// Built anew for each call over the host's queue, which is dereferenced here and so must not be
// null.
Tasks Links::GetTasks() const { return Tasks(*host_.queue, host_.report); }

// Takes the claim before the task is shown, so a second fetch of the same link gets
// ErrAlreadyFetching and leaves no task behind. The claim goes by vault and key, the task's ID by
// vault and path. Each Begun returned must reach EndTextFetch, which is what gives the claim back.
base::Result<Links::Begun> Links::BeginTextFetch(const base::Context& ctx, const Link& link) {
  Begun begun{{}, WorkTarget{link.Vault.str(), link.Key}};
  if (!claims_.Claim(WorkKind::kText, begun.target)) return base::Fail(ErrAlreadyFetching());
  begun.task.ID = GetTaskID(WorkKind::kText, link.Vault.str(), link.Path);
  begun.task.Title = "Fetching the text of a link";
  begun.task.Detail = link.Path;
  begun.task.IsUserStarted = true;
  GetTasks().ReportTask(ctx, begun.task);
  return begun;
}

base::Result<void> Links::EndTextFetch(const base::Context& ctx, const Link& link, const Begun& begun) {
  auto scope = host_.open(link.Vault.str());
  // The result is held rather than returned at once: a failed fetch, too, has to end its task and
  // release its claim, or the link could not be fetched again.
  base::Result<void> fetched = FetchInto(ctx, *scope, link);
  // The task ends before the claim is released. The other way round, a new fetch of the same note
  // could show its task under the same ID and have it ended by this one.
  GetTasks().EndTask(ctx, fetched ? base::Error() : fetched.error(), begun.task);
  claims_.Release(WorkKind::kText, begun.target);
  return fetched;
}

base::Result<void> Links::FetchText(const base::Context& ctx, const Link& link) {
  QUORL_ASSIGN_OR_RETURN(Begun begun, BeginTextFetch(ctx, link));
  return EndTextFetch(ctx, link, begun);
}

base::Result<void> Links::StartTextFetch(const base::Context& ctx, const Link& link) {
  QUORL_ASSIGN_OR_RETURN(Begun begun, BeginTextFetch(ctx, link));
  // The link and the claim are copied into the closure, because the caller's references may be
  // gone by the time the thread runs.
  Go(ctx, [this, link, begun](const base::Context& bg) {
    auto fetched = EndTextFetch(bg, link, begun);
    if (!fetched) GetTasks().ReportBackgroundError(bg, "fetch the text of", fetched.error(), link.Path);
  });
  return base::Ok();
}

base::Result<void> Links::FetchInto(const base::Context& ctx, const VaultScope& scope, const Link& link) const {
  // Asked for at each fetch, so a replaced downloader is used from the next one on; the shared
  // pointer keeps this one alive until the fetch is over.
  auto fetcher = fetcher_ ? fetcher_() : nullptr;
  if (!fetcher) return base::Fail(base::NewError("no downloader is open"));
  const domain::fetch::Settings settings = settings_ ? settings_() : domain::fetch::Settings{};
  auto text = fetcher->GetText(ctx, link.Address, {settings.Captions, settings.IsAutomatic});
  if (!text) {
    // An address that publishes no text is a success with nothing written and no version
    // registered, so it is not reported as a failure.
    if (base::Is(text.error(), domain::fetch::ErrNotPublished())) return base::Ok();
    return base::Fail(text.error());
  }
  const domain::fetch::Model model = fetcher->GetDownloadModel(link.Address);
  // The store must answer before anything is written; the old record's
  // values are not kept, so a damaged one is simply written over.
  QUORL_RETURN_IF_ERROR(FindRecord(ctx, scope.StoreFiles(), link));
  // Cues decide the kind: a text with timed cues is "captions", one without is "article". The same
  // word goes into the record and the text version.
  const std::string kind = text->Cues.empty() ? "article" : "captions";
  domain::linkrecord::Record record{link.Address, text->Title, text->Producer, model.Tool + " " + model.Version, kind};
  QUORL_ASSIGN_OR_RETURN(auto segments, GetSegments(*text));
  const std::string file = link.Key + ".jsonl";
  // Segments first, then the record, and the version last, so a registered version does not name a
  // file that was never written. If a step fails before the end, HasText still finds no version
  // and a later pass can fetch again.
  QUORL_RETURN_IF_ERROR(host::WriteText(ctx, scope.Vault().store, file, segments));
  QUORL_RETURN_IF_ERROR(scope.Vault().store.Write(ctx, RecordName(link), domain::linkrecord::Encode(record)));
  host::TextPut put;
  put.Path = link.Path;
  put.Key = link.Key;
  // HasText compares this pair, "url" and the note's URL, to tell whether the text is there. If
  // the two places differed, each pass would fetch the text again.
  put.SourceProperty = note::TextSourceProperty{"url", link.URL};
  put.Kind = note::TextKind(kind);
  put.File = file;
  QUORL_RETURN_IF_ERROR(scope.Versions().PutVersion(ctx, put));
  return base::Ok();
}

base::Result<std::pair<std::string, std::string>> Links::GetTextInfo(const base::Context& ctx,
                                                                     const Link& link) const {
  auto scope = host_.open(link.Vault.str());
  QUORL_ASSIGN_OR_RETURN(auto record, FindRecord(ctx, scope->StoreFiles(), link));
  if (!record) return std::pair<std::string, std::string>();
  return std::pair(record->Title, record->Producer);
}

base::Result<std::string> Links::ReadArticle(const base::Context& ctx, const Link& link) const {
  auto scope = host_.open(link.Vault.str());
  QUORL_ASSIGN_OR_RETURN(host::TextListing listing, scope->Versions().ListVersions(ctx, link.Path));
  // No live version gives an empty text, not an error; so does a live ID that is missing from the
  // listed versions, after the loop.
  if (listing.Live.str().empty()) return std::string();
  for (const auto& version : listing.Versions) {
    if (version.GetID() != listing.Live) continue;
    QUORL_ASSIGN_OR_RETURN(note::VersionText whole, host::ReadWholeText(ctx, scope->Texts(), version));
    return whole.Text();
  }
  return std::string();
}

void Links::Go(const base::Context& ctx, std::function<void(const base::Context&)> fn) {
  {
    // Counted on the caller's thread before the new thread exists; counting inside the thread
    // would let Close see zero and return while work was about to start.
    std::lock_guard lock(running_->mu);
    ++running_->count;
  }
  // The caller's cancellation is cut off first and a new one put in its place, which the closing
  // context triggers through OnDone.
  auto [bg, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  std::thread([running = running_, closing = closing_.first, bg = bg, cancel = cancel, fn = std::move(fn)] {
    {
      // The inner block ends this registration before the count goes down, so it is gone by the
      // time Close stops waiting.
      base::DoneRegistration watch = closing.OnDone(cancel);
      fn(bg);
      cancel();
    }
    std::lock_guard lock(running->mu);
    if (--running->count == 0) running->idle.notify_all();
  }).detach();
}

// Blocks until the background functions have returned, so it must not be called from one of them:
// that thread would wait for itself.
void Links::Close() {
  closing_.second();  // a second call cancels nothing more
  std::unique_lock lock(running_->mu);
  running_->idle.wait(lock, [&] { return running_->count == 0; });
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
