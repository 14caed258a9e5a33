// Media copies: a link's video or sound copied into the store in chunks
// under a turn of the host's queue, published on the note as "media", and
// deleted once no link note refers to it.
#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/markdown/markdown.h"
#include "tools-media-importer/backend/usecase/link/links.h"
#include "tools-media-importer/backend/usecase/link/store.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// One error for both limits: the store's and the downloader's.
const base::Error& ErrCopyTooLarge() { return domain::fetch::ErrCopyTooLarge(); }

namespace {

namespace host = plugin::sdk::host;

constexpr size_t kChunk = size_t{1} << 20;

// Notes store this string, and DeleteUnreferencedCopies compares it character by character. With a
// changed form, notes written earlier would no longer match and their copies would count as
// unreferenced.
std::string MediaAddress(std::string_view plugin_id, std::string_view name) {
  return "plugin://" + std::string(plugin_id) + "/" + std::string(name);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower has undefined behaviour for a negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects the dot and lower case, so callers pass the extension through Lower first.
bool IsCopyExt(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kExts = {".mp4", ".webm", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
  return std::find(kExts.begin(), kExts.end(), ext) != kExts.end();
}

// The first finished copy of the key and kind, in the store's order.
base::Result<std::optional<host::StoreFile>> FindCopy(const base::Context& ctx, const host::StoreReader& store,
                                                      const std::string& key, const std::string& media) {
  QUORL_ASSIGN_OR_RETURN(auto files, store.List(ctx));
  // With key "K" and media "video", "K.video.mp4" cut at its last dot gives "K.video" and matches.
  // "K.part" gives only "K", so an unfinished file is never taken for a copy.
  const std::string base = key + "." + media;
  for (const auto& f : files) {
    if (IsCopyOf(f.Name, key) && f.Name.substr(0, f.Name.rfind('.')) == base) return std::optional(f);
  }
  return std::optional<host::StoreFile>();
}

// Chunks of 1 MiB appended to the partial file, within the limit.
class ChunkWriter {
 public:
  ChunkWriter(int64_t limit, std::function<base::Result<void>(std::string)> append,
              std::function<void(int64_t)> report)
      : limit_(limit), append_(std::move(append)), report_(std::move(report)) {}

  base::Result<void> Write(std::string_view piece) {
    // Sent and buffered bytes both count, and a piece that would cross the limit is refused whole:
    // with a limit of 10 and 6 bytes pending, a piece of 5 fails. A limit of 0 or less turns the
    // check off. Chunks already appended stay for the caller to delete.
    if (limit_ > 0 && count_ + static_cast<int64_t>(pending_.size() + piece.size()) > limit_) {
      return base::Fail(ErrCopyTooLarge());
    }
    // Filled to one chunk and handed over whole: the copy holds one chunk
    // at a time, never a copy of it or a buffer grown past it.
    while (!piece.empty()) {
      if (pending_.capacity() < kChunk) pending_.reserve(kChunk);
      // With 1048000 bytes pending and a piece of 2000, 576 bytes complete the chunk and the other
      // 1424 start the next one.
      const size_t take = std::min(piece.size(), kChunk - pending_.size());
      pending_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (pending_.size() == kChunk) QUORL_RETURN_IF_ERROR(Send(std::exchange(pending_, std::string())));
    }
    return base::Ok();
  }
  // Sends the last, shorter chunk. It has to run once after the final Write, or the tail is lost;
  // until then Count leaves out the pending bytes.
  base::Result<void> Flush() {
    if (pending_.empty()) return base::Ok();
    return Send(std::exchange(pending_, std::string()));
  }
  int64_t Count() const { return count_; }

 private:
  base::Result<void> Send(std::string chunk) {
    const auto n = static_cast<int64_t>(chunk.size());
    QUORL_RETURN_IF_ERROR(append_(std::move(chunk)));
    // Counted only after the append succeeded, so the reported progress is what the store
    // accepted.
    count_ += n;
    report_(count_);
    return base::Ok();
  }
  const int64_t limit_;
  std::function<base::Result<void>(std::string)> append_;
  std::function<void(int64_t)> report_;
  std::string pending_;
  int64_t count_ = 0;
};

}  // namespace

// Takes the copy claim and settles what can be settled without downloading. A result with begun
// set means that the claim is still held and the caller must go on to EndCopy, which releases it;
// otherwise a copy already existed and size is its length.
base::Result<Links::CopyBegun> Links::BeginCopy(const base::Context& ctx, const domain::fetch::Media& media,
                                                const Link& link) {
  const WorkTarget target{link.Vault.str(), link.Key};
  if (!claims_.Claim(WorkKind::kCopy, target)) return base::Fail(ErrAlreadyFetching());
  auto prepared = [&]() -> base::Result<CopyBegun> {
    auto scope = host_.open(link.Vault.str());
    QUORL_ASSIGN_OR_RETURN(auto existing, FindCopy(ctx, scope->StoreFiles(), link.Key, media));
    // An empty file does not count as a copy and is fetched again. A usable one is still
    // published, as this note may not refer to it yet.
    if (existing && existing->Size > 0) {
      QUORL_RETURN_IF_ERROR(PublishCopy(ctx, *scope, existing->Name, link));
      return CopyBegun{std::nullopt, existing->Size};
    }
    if (!IsCopyable(link.Address)) return base::Fail(ErrNotCopyable());
    Begun begun{{}, target};
    begun.task.ID = GetCopyTaskID(link.Vault.str(), link.Path);
    begun.task.Title = "Copying a video";
    begun.task.Detail = link.Path;
    begun.task.Unit = host::Unit::kBytes;
    begun.task.IsUserStarted = true;
    GetTasks().ReportTask(ctx, begun.task);
    return CopyBegun{std::move(begun), 0};
  }();
  // The claim outlives this call only when there is a download to run; failures and reused copies
  // give it back here.
  if (!prepared || !prepared->begun) claims_.Release(WorkKind::kCopy, target);
  return prepared;
}

base::Result<int64_t> Links::EndCopy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link,
                                     Begun begun) {
  auto scope = host_.open(link.Vault.str());
  // CopyInto writes its progress into begun.task, so a failed copy is listed with the counts it
  // reached.
  auto copied = CopyInto(ctx, *scope, media, link, begun.task);
  GetTasks().EndTask(ctx, copied ? base::Error() : copied.error(), begun.task);
  // Released after the task has ended: a new copy for the same note uses the same task id, and
  // ending late could close that one's entry.
  claims_.Release(WorkKind::kCopy, begun.target);
  return copied;
}

base::Result<int64_t> Links::Copy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link) {
  QUORL_ASSIGN_OR_RETURN(CopyBegun begun, BeginCopy(ctx, media, link));
  if (!begun.begun) return begun.size;
  return EndCopy(ctx, media, link, std::move(*begun.begun));
}

void Links::StartCopy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link) {
  // Media and link are captured by value because the background work may outlive the caller's
  // references. The claim is taken inside that work, so a copy already running is noticed there
  // and dropped silently.
  Go(ctx, [this, media, link](const base::Context& bg) {
    if (auto copied = Copy(bg, media, link); !copied) {
      GetTasks().ReportBackgroundError(bg, "copy the video of", copied.error(), link.Path);
    }
  });
}

base::Result<Links::MediaStart> Links::StartMediaCopy(const base::Context& ctx, const domain::fetch::Media& media,
                                                      const Link& link) {
  // Unlike StartCopy, this begins before going to the background, so the caller gets
  // ErrAlreadyFetching, ErrNotCopyable or the size of an existing copy directly.
  QUORL_ASSIGN_OR_RETURN(CopyBegun begun, BeginCopy(ctx, media, link));
  if (!begun.begun) return MediaStart{begun.size, false};
  Go(ctx, [this, media, link, b = std::move(*begun.begun)](const base::Context& bg) {
    if (auto copied = EndCopy(bg, media, link, b); !copied) {
      GetTasks().ReportBackgroundError(bg, "copy the video of", copied.error(), link.Path);
    }
  });
  return MediaStart{0, true};
}

base::Result<int64_t> Links::CopyInto(const base::Context& ctx, const VaultScope& scope,
                                      const domain::fetch::Media& media, const Link& link, host::Task& task) const {
  // One downloader is taken for the whole copy, so the metadata and the download come from the
  // same one even if the settings change in between.
  auto fetcher = fetcher_ ? fetcher_() : nullptr;
  if (!fetcher) return base::Fail(base::NewError("no downloader is open"));
  const int64_t limit = settings_ ? settings_().CopyMaxSize : 0;
  QUORL_ASSIGN_OR_RETURN(domain::fetch::Metadata meta, fetcher->GetMetadata(ctx, link.Address));
  // Refuses early, before a turn is taken or a byte stored. A size reported as 0 passes here, and
  // ChunkWriter then enforces the limit on the real bytes.
  if (limit > 0 && meta.Bytes > limit) return base::Fail(base::Errorf("%w: %d bytes", ErrCopyTooLarge(), meta.Bytes));
  QUORL_ASSIGN_OR_RETURN(auto turn, host_.queue->EnqueueWork(ctx, host::Work{.IsUserStarted = true}));
  // Wrapped in a lambda so that every early return inside still reaches the release of the turn
  // below.
  auto copied = [&]() -> base::Result<int64_t> {
    const host::StoreWriter& store = scope.Vault().store;
    const std::string part = link.Key + ".part";
    // Chunks are appended, so leftovers of an earlier attempt would end up at the front of the new
    // copy. The name lacks the media kind; the claim, which also ignores it, keeps two copies of
    // one address from sharing the file.
    if (auto gone = store.Delete(ctx, part); !gone && !base::Is(gone.error(), host::domain::ErrNotFound())) {
      return base::Fail(gone.error());
    }
    ChunkWriter writer(
        limit, [&](std::string chunk) { return store.Append(ctx, part, std::move(chunk)); },
        [&](int64_t count) {
          task.CompletedCount = count;
          task.TotalCount = meta.Bytes;
          GetTasks().ReportTask(ctx, task);
        });
    ports::OutputSink sink = [&](std::string_view piece) { return writer.Write(piece); };
    auto copy = fetcher->Download(ctx, link.Address, media, sink);
    // The tail is sent only after a complete download; a failed one goes straight to the clean-up.
    base::Result<void> flushed = copy ? writer.Flush() : base::Result<void>(base::Ok());
    if (!copy || !flushed) {
      base::Error err = copy ? flushed.error() : copy.error();
      // The partial file goes also when the copy was cancelled.
      auto gone = store.Delete(base::WithoutCancel(ctx), part);
      return base::Fail(base::Join({err, gone ? base::Error() : gone.error()}));
    }
    // The extension is known only once the download has finished, so an unplayable format is found
    // here and its partial file removed.
    const std::string ext = Lower(copy->Extension);
    if (!IsCopyExt(ext)) {
      auto gone = store.Delete(base::WithoutCancel(ctx), part);
      return base::Fail(base::Join(
          {base::Errorf("a copy in a %q file is not played", ext), gone ? base::Error() : gone.error()}));
    }
    const std::string name = link.Key + "." + media + ext;
    // The final name appears only after all bytes are stored, and the note is pointed at it only
    // after that.
    QUORL_RETURN_IF_ERROR(store.Rename(ctx, part, name));
    QUORL_RETURN_IF_ERROR(PublishCopy(ctx, scope, name, link));
    return writer.Count();
  }();
  auto released = turn->Release();
  if (!released) {
    // A failed release turns the result into an error even when the copy succeeded; if both
    // failed, both are kept.
    base::Error err = copied ? released.error() : base::Join({copied.error(), released.error()});
    return base::Fail(err);
  }
  return copied;
}

base::Result<void> Links::PublishCopy(const base::Context& ctx, const VaultScope& scope, const std::string& name,
                                      const Link& link) const {
  // The note is updated before the deletion, which reads it back to learn what is in use. The
  // other way round, the new copy would still be unreferenced and would be deleted.
  QUORL_RETURN_IF_ERROR(SetAddress(ctx, scope, "media", MediaAddress(host_.plugin_id, name), link));
  return DeleteUnreferencedCopies(ctx, scope, link);
}

base::Result<void> Links::DeleteCopy(const base::Context& ctx, const Link& link) {
  const WorkTarget target{link.Vault.str(), link.Key};
  // A running copy of the link ends first.
  QUORL_RETURN_IF_ERROR(claims_.WaitClaim(ctx, WorkKind::kCopy, target));
  auto scope = host_.open(link.Vault.str());
  auto done = [&]() -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(SetAddress(ctx, *scope, "media", "", link));
    return DeleteUnreferencedCopies(ctx, *scope, link);
  }();
  claims_.Release(WorkKind::kCopy, target);
  return done;
}

base::Result<void> Links::DeleteUnreferencedCopies(const base::Context& ctx, const VaultScope& scope,
                                                   const Link& link) const {
  QUORL_ASSIGN_OR_RETURN(auto files, scope.StoreFiles().List(ctx));
  std::vector<std::string> copies;
  for (const auto& f : files) {
    if (IsCopyOf(f.Name, link.Key)) copies.push_back(f.Name);
  }
  if (copies.empty()) return base::Ok();
  // What the vault's link notes refer to; the link's own note is read too,
  // as the host may not list it by type yet.
  QUORL_ASSIGN_OR_RETURN(auto paths, scope.Vault().notes.GetPathsOfType(ctx, host::domain::NoteType("link")));
  paths.push_back(link.Path);
  std::set<std::string> referred;
  // The set removes duplicates, as link.Path is often in the listing already.
  for (const auto& path : std::set<std::string>(paths.begin(), paths.end())) {
    auto read = scope.Vault().files.Read(ctx, path);
    if (!read) {
      // A note that has vanished refers to nothing. Any other read error stops before the first
      // deletion, because the unread note might refer to one of the copies.
      if (base::Is(read.error(), host::domain::ErrNotFound())) continue;
      return base::Fail(read.error());
    }
    auto parsed = host::markdown::Parse(read->Content, {});
    if (parsed.Type != "link") continue;
    auto it = parsed.Frontmatter.find("media");
    if (it != parsed.Frontmatter.end() && it->second.is_string()) referred.insert(it->second.string_value());
  }
  std::vector<base::Error> failures;
  for (const auto& name : copies) {
    if (referred.contains(MediaAddress(host_.plugin_id, name))) continue;
    // Failures are collected so that one file that cannot be deleted does not keep the rest.
    if (auto gone = scope.Vault().store.Delete(ctx, name); !gone) failures.push_back(gone.error());
  }
  if (base::Error err = base::Join(failures)) return base::Fail(err);
  return base::Ok();
}

base::Result<void> Links::SetAddress(const base::Context& ctx, const VaultScope& scope, std::string_view key,
                                     std::string_view value, const Link& link) const {
  QUORL_ASSIGN_OR_RETURN(host::FileContent read, scope.Vault().files.Read(ctx, link.Path));
  QUORL_ASSIGN_OR_RETURN(auto doc, host::markdown::Open(read.Content));
  // An empty value removes the property; DeleteCopy relies on this.
  if (value.empty()) {
    QUORL_RETURN_IF_ERROR(doc.Remove(key));
  } else {
    QUORL_RETURN_IF_ERROR(doc.SetScalar(key, value));
  }
  std::string bytes = doc.Bytes();
  // Publishing the address that a note already has causes no write.
  if (bytes == read.Content) return base::Ok();
  // Against the note as read: one changed meanwhile is refused by the host.
  QUORL_RETURN_IF_ERROR(scope.Vault().writer.Write(ctx, link.Path, std::move(bytes), read.Stat));
  return base::Ok();
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
