/*
 * Finds the text versions of a vault file, decides which one is live and reads their text. The
 * usual path is to load the versions, get the hash of the file's present content, read the note's
 * properties if a version depends on one, and let ChooseLive pick. GetContentHash saves work by
 * reusing a stored hash while the file's stat still matches. Methods that take a content_hash use
 * the caller's value; the others work it out themselves. BoundTexts offers the same calls with the
 * vault fixed, and FileText turns a missing live text into an empty answer.
 */
#include "core/kernel/usecase/textversion/texts.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "core/kernel/domain/chunking/chunking.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/textversion/versions.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::textversion {
namespace {

namespace domain = shared::note::domain;
namespace vaulterr = kernel::domain::vault;
using kernel::domain::text::ContentHash;

// Half the width of the window around the time of hashing in which a modification time proves
// nothing.
constexpr std::chrono::seconds kRacy{2};

base::Time Now(const std::shared_ptr<base::Clock>& clock) { return clock ? clock->Now() : base::Time::Now(); }

// The call's own end wins over what failed while it ended.
base::Error MarkFileFailure(const base::Context& ctx, const base::Error& err) {
  if (base::Error ended = ctx.Err()) return ended;
  // Wraps both errors: callers test for ErrFileUnreadable to tell a file problem from a store
  // problem, and the cause stays matchable as well.
  return base::Errorf("%w: %w", ErrFileUnreadable(), err);
}

// A record can be trusted only when the file cannot have changed again
// within the same modification time after the hash was taken.
bool IsCurrent(const ContentHash& record, const domain::FileStat& stat) {
  if (record.Hash.empty() || record.Size != stat.Size || record.ModTime != stat.ModTime ||
      record.FileID != stat.FileID) {
    return false;
  }
  // Without a time of hashing the window below cannot be worked out, so the record is not used.
  if (record.HashTime.IsZero()) return false;
  // The window runs from two seconds before the hash, inclusive, to two seconds after, exclusive.
  // For a hash taken at 12:00:10, a file modified at 12:00:07 is current, while one modified at
  // 12:00:08 or 12:00:11 is hashed again.
  const bool racy = record.ModTime >= record.HashTime.Add(-kRacy) && record.ModTime < record.HashTime.Add(kRacy);
  return !racy;
}

// The result points into versions, so it is valid only while that vector lives unchanged; null
// when the ID is not there.
const TextVersion* Find(const std::vector<TextVersion>& versions, const TextVersionID& id) {
  for (const TextVersion& v : versions) {
    if (v.GetID() == id) return &v;
  }
  return nullptr;
}

// Wraps ErrNoSuchText, which FileText::ReadLiveText looks for to answer with no text instead of an
// error.
base::Error NoLiveVersion(std::string_view path) {
  return base::Errorf("%w: %s has no live version", vaulterr::ErrNoSuchText(), path);
}

// The text's own vault binding, as search and indexing reach it.
class BoundTexts final : public port::text::VaultTexts {
 public:
  BoundTexts(std::shared_ptr<const Texts> texts, Vault vault) : texts_(std::move(texts)), vault_(std::move(vault)) {}

  base::Result<bool> IsTextSource(const base::Context& ctx, std::string_view path) override {
    return texts_->IsTextSource(ctx, vault_, path);
  }
  base::Result<std::string> GetContentHash(const base::Context& ctx, std::string_view path) override {
    return texts_->GetContentHash(ctx, vault_, path);
  }
  base::Result<VersionText> GetLiveText(const base::Context& ctx, std::string_view path,
                                        std::string_view content_hash) override {
    return texts_->GetLiveText(ctx, vault_, path, content_hash);
  }
  base::Result<TextVersionID> FindLiveVersion(const base::Context& ctx, std::string_view path,
                                              std::string_view content_hash) override {
    QUORL_ASSIGN_OR_RETURN(TextListing listing, texts_->ListVersions(ctx, vault_, path, content_hash));
    // ListVersions leaves live empty when nothing qualifies, which is no failure there; here the
    // caller asked for one ID, so it becomes an error.
    if (listing.live.empty()) return base::Fail(NoLiveVersion(path));
    return listing.live;
  }
  base::Result<VersionText> GetVersionText(const base::Context& ctx, std::string_view path,
                                           const TextVersionID& version) override {
    return texts_->GetVersionText(ctx, vault_, path, version);
  }

 private:
  std::shared_ptr<const Texts> texts_;
  Vault vault_;
};

}  // namespace

QUORL_DEFINE_ERROR(ErrFileUnreadable, kFailedPrecondition, "the file cannot be read")

base::Result<std::vector<TextVersion>> Texts::GetVersions(const base::Context& ctx, const Vault& vault,
                                                          std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.stores->OpenVersionReader(vault));
  return reader->GetVersions(ctx, path);
}

base::Result<std::string> Texts::HashFile(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                          std::string_view path) const {
  auto file = reader.Open(ctx, path);
  if (!file) return base::Fail(MarkFileFailure(ctx, file.error()));
  auto hash = domain::HashReader(**file);
  // Closed before either result is looked at, so a failed hash does not skip the close. A failed
  // close also discards the hash, and both errors are reported together.
  auto closed = (*file)->Close();
  if (!hash || !closed) {
    return base::Fail(MarkFileFailure(ctx, base::Join({hash ? base::Error() : hash.error(), base::ErrorOf(closed)})));
  }
  return *hash;
}

// Answers from the stored record when the stat shows the same file, and otherwise hashes the
// content and stores a new record. Failures to stat or read the file carry ErrFileUnreadable
// unless ctx has ended; failures to open the vault or its stores are passed on without that mark.
base::Result<std::string> Texts::GetContentHash(const base::Context& ctx, const Vault& vault,
                                                std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.readers->Open(vault));
  auto stat = reader->StatFile(ctx, path);
  if (!stat) {
    // A file the vault does not list has no record to keep.
    if (base::Is(stat.error(), vaulterr::ErrNotANote())) return HashFile(ctx, *reader, path);
    return base::Fail(MarkFileFailure(ctx, stat.error()));
  }
  QUORL_ASSIGN_OR_RETURN(auto hashes, p_.stores->OpenContentHashes(vault));
  QUORL_ASSIGN_OR_RETURN(auto record, hashes->FindContentHash(ctx, path));
  if (record && IsCurrent(*record, *stat)) return record->Hash;
  QUORL_ASSIGN_OR_RETURN(std::string hash, HashFile(ctx, *reader, path));
  // Uses the stat taken before the hashing. If the file is modified in between, the record holds
  // the old size or time, no longer matches the next stat and is not reused.
  const ContentHash fresh{.Path = std::string(path),
                          .Hash = hash,
                          .Size = stat->Size,
                          .ModTime = stat->ModTime,
                          .FileID = stat->FileID,
                          .HashTime = Now(p_.clock)};
  // The hash is right even if it could not be stored, so a failed save only costs another hashing
  // next time. Only an ended context is passed on.
  if (auto saved = hashes->SaveContentHash(ctx, fresh); !saved) {
    if (base::Error ended = ctx.Err()) return base::Fail(ended);
  }
  return hash;
}

base::Result<std::optional<domain::Frontmatter>> Texts::ReadProperties(const base::Context& ctx, const Vault& vault,
                                                                       std::string_view path,
                                                                       const std::vector<TextVersion>& versions) const {
  // Reading the note is skipped when no version names a source property, so a note that cannot be
  // parsed does no harm to files whose versions do not depend on it.
  const bool any = std::ranges::any_of(versions, [](const TextVersion& v) { return !v.SourceProperty.Key.empty(); });
  if (!any) return std::optional<domain::Frontmatter>();
  // Without a note reader the properties count as empty, and that is no error.
  if (!p_.notes) return std::optional<domain::Frontmatter>(domain::Frontmatter{});
  auto read = p_.notes->Execute(ctx, vault, std::string(path));
  if (!read) return base::Fail(base::Errorf("read the properties of %s: %w", path, read.error()));
  return std::optional<domain::Frontmatter>(std::move(read->Frontmatter));
}

// Leaves the choice to FindLiveVersion and supplies the test of whether a version's file can be
// used: it must be readable and its text must still have the recorded hash.
std::optional<TextVersion> Texts::ChooseLive(const base::Context& ctx, const Vault& vault,
                                             const std::vector<TextVersion>& versions, std::string_view content_hash,
                                             const std::optional<domain::Frontmatter>& properties) const {
  const auto files = p_.files->Open(vault);
  // A version whose segment file went missing or changed is passed over.
  auto readable = [&](const TextVersion& v) {
    auto read = files->ReadTextFile(ctx, v.PluginID, v.File);
    return read && read->TextHash == v.TextHash;
  };
  static const domain::Frontmatter kNone;
  return domain::FindLiveVersion(versions, content_hash, properties ? *properties : kNone, readable);
}

// Keeps what was found so far beside the error. Changes::Update relies on this: when the file
// cannot be read, it still sees the versions in Value next to an Err that wraps ErrFileUnreadable.
LiveFound Texts::FindLive(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  LiveFound out;
  auto versions = GetVersions(ctx, vault, path);
  if (!versions) {
    out.Err = versions.error();
    return out;
  }
  out.Value.Versions = std::move(*versions);
  // Returns before the file is hashed, so a path without versions costs no read of its content and
  // cannot fail on it.
  if (out.Value.Versions.empty()) return out;
  auto hash = GetContentHash(ctx, vault, path);
  if (!hash) {
    out.Err = base::Errorf("read %s: %w", path, hash.error());
    return out;
  }
  auto properties = ReadProperties(ctx, vault, path, out.Value.Versions);
  if (!properties) {
    out.Err = properties.error();
    return out;
  }
  out.Value.Live = ChooseLive(ctx, vault, out.Value.Versions, *hash, *properties);
  return out;
}

base::Result<TextListing> Texts::ListVersions(const base::Context& ctx, const Vault& vault, std::string_view path,
                                              std::string_view content_hash) const {
  TextListing out;
  QUORL_ASSIGN_OR_RETURN(out.versions, GetVersions(ctx, vault, path));
  if (out.versions.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(auto properties, ReadProperties(ctx, vault, path, out.versions));
  // No live version is a valid outcome here: the listing then has versions and an empty live ID.
  if (auto live = ChooseLive(ctx, vault, out.versions, content_hash, properties)) out.live = live->GetID();
  return out;
}

base::Result<TextListing> Texts::ListFileVersions(const base::Context& ctx, const Vault& vault,
                                                  std::string_view path) const {
  auto hash = GetContentHash(ctx, vault, path);
  if (!hash) {
    // A file that cannot be read is reported as having no such text. Both errors stay in the
    // chain, so a caller can still test for either; other failures, such as a store that does not
    // open, pass unchanged.
    if (base::Is(hash.error(), ErrFileUnreadable())) {
      return base::Fail(base::Errorf("%w: %w", vaulterr::ErrNoSuchText(), hash.error()));
    }
    return base::Fail(hash.error());
  }
  return ListVersions(ctx, vault, path, *hash);
}

base::Result<std::vector<TargetVersion>> Texts::ListTargetVersions(const base::Context& ctx, const Vault& vault,
                                                                   std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto versions, GetVersions(ctx, vault, path));
  if (versions.empty()) return std::vector<TargetVersion>{};
  auto hash = GetContentHash(ctx, vault, path);
  if (!hash) return base::Fail(base::Errorf("read %s: %w", path, hash.error()));
  QUORL_ASSIGN_OR_RETURN(auto properties, ReadProperties(ctx, vault, path, versions));
  // Worked out once for the whole list, then compared by ID for each version below, so at most one
  // ID is marked live.
  const auto live = ChooseLive(ctx, vault, versions, *hash, properties);
  static const domain::Frontmatter kNone;
  std::vector<TargetVersion> out;
  for (const TextVersion& v : versions) {
    out.push_back(TargetVersion{
        .Kind = v.Kind.str(),
        .PluginID = v.PluginID,
        .IsLive = live && live->GetID() == v.GetID(),
        .IsValid = domain::IsChainValid(versions, v.GetID(), *hash, properties ? *properties : kNone)});
  }
  return out;
}

base::Result<bool> Texts::IsTextSource(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto versions, GetVersions(ctx, vault, path));
  return !versions.empty();
}

base::Result<VersionText> Texts::ReadText(const base::Context& ctx, const Vault& vault,
                                          const TextVersion& version) const {
  auto read = p_.files->Open(vault)->ReadTextFile(ctx, version.PluginID, version.File);
  if (!read) return base::Fail(base::Errorf("read text %s of %s: %w", version.GetID().str(), version.Path, read.error()));
  // The file may have been replaced since the version was recorded. Its text is then refused as
  // ErrNoSuchText, so a caller never gets text that differs from what the version stands for.
  if (read->TextHash != version.TextHash) {
    return base::Fail(
        base::Errorf("%w: the file of %s of %s changed", vaulterr::ErrNoSuchText(), version.GetID().str(), version.Path));
  }
  return VersionText(version, *read->Segments);
}

base::Result<VersionText> Texts::GetLiveText(const base::Context& ctx, const Vault& vault, std::string_view path,
                                             std::string_view content_hash) const {
  QUORL_ASSIGN_OR_RETURN(auto versions, GetVersions(ctx, vault, path));
  QUORL_ASSIGN_OR_RETURN(auto properties, ReadProperties(ctx, vault, path, versions));
  auto live = ChooseLive(ctx, vault, versions, content_hash, properties);
  if (!live) return base::Fail(NoLiveVersion(path));
  return ReadText(ctx, vault, *live);
}

base::Result<VersionText> Texts::GetVersionText(const base::Context& ctx, const Vault& vault, std::string_view path,
                                                const TextVersionID& id) const {
  QUORL_ASSIGN_OR_RETURN(auto versions, GetVersions(ctx, vault, path));
  const TextVersion* version = Find(versions, id);
  if (!version) return base::Fail(base::Errorf("%w: version %s of %s", vaulterr::ErrNoSuchText(), id.str(), path));
  return ReadText(ctx, vault, *version);
}

// The cursor is the decimal index of the first segment wanted, and an empty one starts at 0. If a
// page held 100 segments, a text of 250 would give the cursors 100 and 200 and then none.
base::Result<TextPage> Texts::GetTextPage(const base::Context& ctx, const Vault& vault, std::string_view path,
                                          const TextVersionID& id, std::string_view cursor) const {
  int64_t first = 0;
  if (!cursor.empty()) {
    const auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), first);
    // The whole cursor must be a plain number: 12x stops before the end, and too many digits set
    // ec. The sign is tested apart because -0 parses to 0 and would pass the range test.
    if (ec != std::errc() || end != cursor.data() + cursor.size() || first < 0 || cursor.front() == '-' ||
        cursor.front() == '+') {
      return base::Fail(base::Errorf("%w: cursor %q", vaulterr::ErrNoSuchText(), cursor));
    }
  }
  QUORL_ASSIGN_OR_RETURN(VersionText text, GetVersionText(ctx, vault, path, id));
  const auto& segments = text.GetSegments();
  const auto count = static_cast<int64_t>(segments.size());
  // An index equal to the count is allowed and gives an empty last page; a greater one would put
  // the iterators below past the end.
  if (first > count) return base::Fail(base::Errorf("%w: cursor %q", vaulterr::ErrNoSuchText(), cursor));
  const int64_t end = std::min(count, first + kPageSegments);
  TextPage page;
  page.segments.assign(segments.begin() + first, segments.begin() + end);
  // Set only while segments remain, so an empty next_cursor tells the caller to stop.
  if (end < count) page.next_cursor = std::to_string(end);
  return page;
}

// Takes byte positions in the joined text. A start beyond the end is clamped and gives an empty
// range, a length of 0 means up to the end, and negative values are refused.
base::Result<TextRange> Texts::GetTextRange(const base::Context& ctx, const Vault& vault, std::string_view path,
                                            const TextVersionID& id, int64_t start, int64_t length) const {
  if (start < 0 || length < 0) {
    return base::Fail(base::Errorf("invalid range of the text of %s: start %d and length %d must be >= 0", path,
                                   start, length));
  }
  QUORL_ASSIGN_OR_RETURN(VersionText text, GetVersionText(ctx, vault, path, id));
  const std::string& whole = text.Text();
  const auto size = static_cast<int64_t>(whole.size());
  start = std::min(start, size);
  // Comparing length with what remains avoids adding first, so a huge length cannot overflow. For
  // a size of 10 and start 4, length 3 ends at 7, while length 0 or 20 ends at 10.
  const int64_t end = length > 0 && length < size - start ? start + length : size;
  const auto fitted = kernel::domain::chunking::WholeCharacters(
      start, std::string_view(whole).substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), size);
  TextRange out;
  // The fitted offset, not the start that was asked for, so a caller must place the segments by
  // out.start.
  out.start = fitted.Offset;
  out.size = size;
  const int64_t fitted_end = fitted.Offset + static_cast<int64_t>(fitted.Bytes.size());
  // An empty range leaves segments empty but still reports start and size.
  if (fitted_end > fitted.Offset) out.segments = text.GetSegmentsIn(fitted.Offset, fitted_end);
  return out;
}

base::Result<std::shared_ptr<port::text::VaultTexts>> Texts::Open(const Vault& vault) const {
  // shared_from_this requires that this object is already owned by a shared_ptr; otherwise it
  // throws. The bound object then keeps Texts alive for as long as it is in use itself.
  return std::shared_ptr<port::text::VaultTexts>(std::make_shared<BoundTexts>(shared_from_this(), vault));
}

base::Result<std::optional<VersionText>> FileText::ReadLiveText(const base::Context& ctx, const Vault& vault,
                                                                std::string_view path) const {
  auto hash = texts_.GetContentHash(ctx, vault, path);
  if (!hash) return base::Fail(base::Errorf("read %s: %w", path, hash.error()));
  auto text = texts_.GetLiveText(ctx, vault, path, *hash);
  if (!text) {
    // Covers both no live version and a text file changed since it was chosen, because ReadText
    // reports that with the same error. An unreadable source file has already failed above.
    if (base::Is(text.error(), vaulterr::ErrNoSuchText())) return std::optional<VersionText>();
    return base::Fail(text.error());
  }
  return std::optional<VersionText>(std::move(*text));
}

base::Result<TextVersion> FileText::CreateEdit(const base::Context& ctx, const Vault& vault,
                                               const TextEdit& edit) const {
  return versions_.CreateEdit(ctx, vault, edit);
}

}  // namespace quorl::core::kernel::usecase::textversion
