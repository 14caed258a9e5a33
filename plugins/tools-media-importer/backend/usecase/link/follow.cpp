// Link notes that get their texts by themselves: the follower of the shown
// vault's change feed, and the links made for a list of addresses.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/usecase/link/links.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

namespace {

namespace host = plugin::sdk::host;

// One cursor per vault, as it lies in that vault's store; Forget and Follow have to be given the
// same name.
constexpr std::string_view kCursorFile = "links.cursor.json";

}  // namespace

// Keeps a single follower thread at a time. A request during a pass only sets feedAgain_, so three
// requests during one pass lead to one more pass, not three.
void Links::StartMissingTextFetch(const base::Context& ctx, bool review) {
  {
    std::lock_guard lock(mu_);
    if (review) feedReview_ = true;  // a review asked for waits for the next pass
    if (feedRunning_) {
      feedAgain_ = true;
      return;
    }
    feedRunning_ = true;
  }
  Go(ctx, [this](const base::Context& bg) {
    for (;;) {
      bool pass_review = false;
      {
        std::lock_guard lock(mu_);
        // Taken and cleared as the pass begins; a review asked for while it runs sets the flag
        // again and is left for the pass after.
        pass_review = std::exchange(feedReview_, false);
      }
      auto pass = FetchMissingTexts(bg, pass_review);
      if (!pass && !bg.Done() && host_.report) host_.report("download the missing texts of the links", pass.error());
      std::lock_guard lock(mu_);
      // feedAgain_ is read and feedRunning_ cleared under one lock. With a gap between them, a
      // request could set feedAgain_ just as the thread leaves, and nobody would act on it.
      if (!std::exchange(feedAgain_, false)) {
        feedRunning_ = false;
        return;
      }
    }
  });
}

base::Result<void> Links::FetchMissingTexts(const base::Context& ctx, bool review) {
  // Read at the start of each pass, so switching the setting off makes passes already asked for
  // end here.
  if (!settings_ || !settings_().IsTextDownloadAutomatic) return base::Ok();
  // The empty id stands for whatever the window shows; this scope serves only to learn the vault's
  // real id. No open vault is nothing to do, not a failure.
  auto shown = host_.open("");
  auto vault = shown->Vault().vaults.GetVault(ctx);
  if (!vault) {
    if (base::Is(vault.error(), host::domain::ErrNoVault())) return base::Ok();
    return base::Fail(vault.error());
  }
  // The rest of the pass stays on this vault, whatever the window shows next.
  auto scope = host_.open(vault->ID.str());
  if (review) QUORL_RETURN_IF_ERROR(host::changes::Forget(ctx, scope->Feed(), scope->Cursors(), kCursorFile));
  // The changes may concern files of other kinds; they are passed on by path alone, and
  // FetchMissingText skips those that are not link notes.
  auto handle = [&](const base::Context& c, const std::vector<host::FileChange>& changes) -> base::Result<void> {
    std::vector<std::string> paths;
    for (const auto& change : changes) paths.push_back(change.Path);
    return FetchMissingTextsAt(c, *scope, paths);
  };
  auto review_all = [&](const base::Context& c) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto paths, scope->Vault().notes.GetPathsOfType(c, host::domain::NoteType("link")));
    return FetchMissingTextsAt(c, *scope, paths);
  };
  return host::changes::Follow(ctx, scope->Feed(), scope->Cursors(), kCursorFile,
                               {"file.added", "note.frontmatterChanged"}, handle, review_all);
}

base::Result<void> Links::FetchMissingTextsAt(const base::Context& ctx, const VaultScope& scope,
                                              const std::vector<std::string>& paths) {
  // A note that was both added and edited can be listed twice. For a.md, b.md, a.md the second
  // a.md is skipped, which also keeps a failed fetch from being tried again in the same list.
  std::set<std::string> done;
  for (const auto& path : paths) {
    if (path.empty() || !done.insert(path).second) continue;
    QUORL_RETURN_IF_ERROR(FetchMissingText(ctx, scope, path));
  }
  return base::Ok();
}

base::Result<void> Links::FetchMissingText(const base::Context& ctx, const VaultScope& scope,
                                           const std::string& path) {
  auto l = ReadLink(ctx, scope.Vault().files, scope.Vault().vaults, path);
  if (!l) {
    // The note may have been deleted or changed to another type since the change was listed; that
    // is passed over. Other read errors end the pass.
    if (base::Is(l.error(), ErrNotALinkNote()) || base::Is(l.error(), host::domain::ErrNotFound())) return base::Ok();
    return base::Fail(l.error());
  }
  QUORL_ASSIGN_OR_RETURN(bool has, HasText(ctx, scope, *l));
  if (has) return base::Ok();
  // A failed fetch is reported and the pass goes on, so one dead address does not keep the links
  // after it from their texts.
  if (auto fetched = FetchText(ctx, *l); !fetched) {
    GetTasks().ReportBackgroundError(ctx, "fetch the text of", fetched.error(), path);
  }
  // Only a cancellation stops the pass here.
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Ok();
}

// Looks at the registered versions, not at the store's files. If a note's url is edited from X to
// Y, its old version still carries X, so the answer is false and the new address gets fetched.
base::Result<bool> Links::HasText(const base::Context& ctx, const VaultScope& scope, const Link& link) const {
  auto listing = scope.Versions().ListVersions(ctx, link.Path);
  if (!listing) return base::Fail(base::Errorf("list the text versions of %s: %w", link.Path, listing.error()));
  for (const auto& v : listing->Versions) {
    // Another plugin's text, or one of an address since edited, does not count.
    if (v.PluginID == host_.plugin_id && v.SourceProperty.Key == "url" && v.SourceProperty.Value == link.URL) {
      return true;
    }
  }
  return false;
}

std::pair<std::vector<std::string>, std::vector<std::string>> Links::CreateLinks(
    const base::Context& ctx, std::string_view folder, const std::vector<std::string>& addresses) {
  std::vector<std::string> paths;
  std::vector<std::string> failed;
  for (const auto& address : addresses) {
    auto got = FindOrCreate(ctx, "", folder, address);
    if (!got) {
      if (!base::Is(got.error(), domain::address::ErrNotAWebAddress())) failed.push_back(address);
      continue;
    }
    const auto& [l, found] = *got;
    if (!found) {
      // Only a note made here starts work; a found one is left as it is. The link is captured by
      // copy, since the result it belongs to ends with this turn of the loop.
      Go(ctx, [this, l](const base::Context& bg) {
        // A wait that Close ends starts nothing.
        if (!createdFetches_.Acquire(bg)) return;
        auto fetched = FetchText(bg, l);
        // Given back before the wait for a copy turn, so a long copy does not hold up other texts.
        // With ten new notes, four fetch at once and six wait, while copies run one by one.
        createdFetches_.Release();
        if (!fetched) GetTasks().ReportBackgroundError(bg, "fetch the text of", fetched.error(), l.Path);
        // Reached after a failed fetch as well: the video is copied whether or not there was a
        // text.
        if (!IsCopyable(l.Address)) return;
        if (!createdCopies_.Acquire(bg)) return;
        auto copied = Copy(bg, "video", l);
        createdCopies_.Release();
        if (!copied) GetTasks().ReportBackgroundError(bg, "copy the video of", copied.error(), l.Path);
      });
    }
    // Different spellings can lead to one note: the first address makes it, the second finds it.
    // The path is listed once, at the place of its first address.
    if (std::find(paths.begin(), paths.end(), l.Path) == paths.end()) paths.push_back(l.Path);
  }
  return {std::move(paths), std::move(failed)};
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
