/*
 * Finds theme stylesheets in three places and turns changes in the user's folder into batches of
 * titles. Own themes pass through the same title rule and the same bounded read whether they are
 * listed or read singly, and the watch names a changed file by that title rule too. Listings skip
 * what they cannot read, while reads of a single theme return the error. A change travels from the
 * hub's event queue through a task that filters, holds and merges it before the reader sees a
 * batch.
 */
#include "core/kernel/internal/adapter/themefiles/themefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/theme/theme.h"
#include "core/kernel/internal/adapter/themefiles/embedded.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "platform/user_dirs.h"
#include "platform/watch/event_queue.h"
#include "plugin/catalog/manifestjson/package.h"

namespace quorl::core::kernel::internal::adapter::themefiles {
namespace {

namespace fs = std::filesystem;
namespace theme = domain::theme;

constexpr std::string_view kPresetsFolder = "presets";
constexpr std::string_view kSuffix = ".css";

// Works on the text alone, so links are not resolved. Normalizing "/t/themes/" keeps its last
// slash, which the loop drops; the size test leaves "/" whole.
std::string Clean(std::string_view path) {
  std::string cleaned = fs::path(path).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

// The title of a file name ending in ".css" (exactly this case), when plain.
std::optional<std::string> TitleOf(std::string_view name) {
  // A file called just ".css" yields an empty title, which is left to the plainness check.
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string title(name.substr(0, name.size() - kSuffix.size()));
  if (!theme::IsPlainTitle(title)) return std::nullopt;
  return title;
}

// Reads a stylesheet of the folder: a regular file (a FIFO or a device is
// never waited on), at most kMaxThemeBytes.
base::Result<std::string> ReadLimited(const platform::RootedFolder& root, const std::string& name) {
  const std::string path = root.path() + "/" + name;
  // Opening a FIFO for reading would block until a writer came; O_NONBLOCK lets the open return so
  // that the type check below can refuse it. O_NOCTTY keeps a terminal device from becoming the
  // process's controlling one.
  QUORL_ASSIGN_OR_RETURN(platform::File file, root.OpenFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  auto st = file.Stat();
  if (!st) return base::Fail(st.error());
  if (!S_ISREG(st->st_mode)) return base::Fail(base::Errorf("%s: a theme is a regular file", path));
  auto text = file.ReadAtMost(theme::kMaxThemeBytes, static_cast<size_t>(st->st_size));
  auto closed = file.Close();
  base::Error err = text ? base::Error() : text.error();
  // The limit is checked on the bytes read, not on the size from Stat, so a file that grows in
  // between is still held to it.
  if (text && text->size() > theme::kMaxThemeBytes) {
    err = base::Errorf("%s: a theme is read up to %d bytes", path, static_cast<int64_t>(theme::kMaxThemeBytes));
  }
  // A failed close discards text that was read well, and when both steps fail both errors are
  // reported.
  err = base::Join({err, base::ErrorOf(closed)});
  if (err) return base::Fail(err);
  return std::move(*text);
}

}  // namespace

Files::Files(FilesOptions options) : Files(std::string(), options) {}

Files::Files(std::string dir, FilesOptions options)
    : dir_(std::move(dir)), options_(options), watches_(std::make_unique<base::Threads>()) {
  // The machine's clock is held by a shared pointer, so the plain pointer in options_ stays good
  // when these Files are moved and while a watch task holds its own share.
  if (!options_.clock) {
    own_clock_ = std::make_shared<base::RealClock>();
    options_.clock = own_clock_.get();
  }
}

Files::Opened Files::Open(FilesOptions options) {
  auto config = platform::UserConfigDir();
  if (!config) return Opened{Files(options), config.error()};
  return OpenAt((fs::path(*config) / "quorl" / "themes").string(), options);
}

Files::Opened Files::OpenAt(const std::string& folder, FilesOptions options) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  base::Error err;
  // The failure is put into err at once, because canonical reuses ec below.
  if (ec) err = base::Errorf("make the themes folder %s: %s", folder, ec.message());
  std::string dir = folder;
  if (auto real = fs::canonical(folder, ec); !ec) dir = real.string();
  return Opened{Files(std::move(dir), options), err};
}

std::vector<File> Files::ListPresets() const {
  std::vector<File> files;
  auto names = EmbeddedFiles().ReadDir(kPresetsFolder);
  if (!names) return files;
  for (const auto& name : *names) {
    auto text = EmbeddedFiles().ReadFile(std::string(kPresetsFolder) + "/" + name);
    if (!text) continue;
    // Unlike a user's file, a preset without the suffix is still listed, under its full name.
    std::string title = name.ends_with(kSuffix) ? name.substr(0, name.size() - kSuffix.size()) : name;
    files.push_back(File{std::move(title), std::string(*text), theme::DeclaresColorScheme(*text)});
  }
  return files;
}

base::Result<std::string> Files::ReadPreset(std::string_view title) const {
  QUORL_ASSIGN_OR_RETURN(auto text,
                         EmbeddedFiles().ReadFile(std::string(kPresetsFolder) + "/" + std::string(title) + ".css"));
  return std::string(text);
}

std::vector<File> Files::ListOwnThemes() const {
  std::vector<File> files;
  if (dir_.empty()) return files;
  auto root = platform::RootedFolder::Open(dir_);
  if (!root) return files;
  auto entries = root->ReadFolder(".");
  if (!entries) return files;
  std::set<std::string> names;
  for (const auto& entry : *entries) {
    // The set puts the names in byte order, as a folder read promises none. Just the directories
    // are dropped here; links pass, and ReadLimited judges what they lead to.
    if (entry.type != DT_DIR) names.insert(entry.name);
  }
  for (const auto& name : names) {
    auto title = TitleOf(name);
    if (!title) continue;
    auto text = ReadLimited(*root, name);
    if (!text) continue;
    const bool pinned = theme::DeclaresColorScheme(*text);
    files.push_back(File{std::move(*title), std::move(*text), pinned});
  }
  return files;
}

base::Result<std::string> Files::ReadOwnTheme(std::string_view title) const {
  if (dir_.empty()) return base::Fail(theme::ErrNoThemesFolder());
  // Checked before the title becomes part of a file name, so ".." is refused without touching the
  // folder.
  if (!theme::IsPlainTitle(title)) return base::Fail(theme::ErrNoSuchTheme());
  QUORL_ASSIGN_OR_RETURN(auto root, platform::RootedFolder::Open(dir_));
  auto text = ReadLimited(root, std::string(title) + std::string(kSuffix));
  // Absence alone becomes ErrNoSuchTheme. A file that is too large or not regular keeps its own
  // error, so a caller can tell a broken theme from a missing one.
  if (!text && base::Is(text.error(), base::ErrNotExist())) return base::Fail(theme::ErrNoSuchTheme());
  return text;
}

// Compares the parent folders as cleaned text: with dir "/t/themes/", the path
// "/t/themes//Dusk.css" has the parent "/t/themes" and gives "Dusk", while
// "/t/themes/sub/Dusk.css" has another parent and gives none.
std::optional<std::string> GetTitle(std::string_view dir, std::string_view path) {
  const fs::path p(path);
  if (Clean(p.parent_path().string()) != Clean(dir)) return std::nullopt;
  return TitleOf(p.filename().string());
}

base::Result<std::shared_ptr<port::theme::TitleBatches>> Files::WatchOwnThemes(const base::Context& ctx,
                                                                              std::chrono::nanoseconds hold) {
  if (dir_.empty()) return base::Fail(theme::ErrNoThemesFolder());
  if (!options_.hub) return base::Fail(adapterlib::watchhub::ErrNoHub());
  platform::watch::EventQueue queue(kWatchRoom);
  // Asked for before the task starts, so a failure here returns with no task or batches to wind
  // down.
  QUORL_ASSIGN_OR_RETURN(base::Hold watched, options_.hub->Watch(dir_, false, queue));
  // Shared by the task and the way out when the task cannot start; the
  // task's function must be copyable.
  auto stop = std::make_shared<base::Hold>(std::move(watched));
  auto batches = std::make_shared<port::theme::TitleBatches>();
  if (hold <= std::chrono::nanoseconds::zero()) hold = kDefaultHold;
  // The task owns what it touches but the clock, which is the caller's. It
  // ends with the caller's context or when these Files go, whichever comes
  // first. The hub's watch stops before the batches close, so a reader that
  // waits for the close knows the hub is done with it.
  auto [watchCtx, cancel] = base::WithCancel(ctx);
  // The task takes copies and never captures this, so the Files can be moved while it runs. keep
  // holds the machine's clock alive when no clock was given.
  const bool started = watches_->Go([ctx = watchCtx, cancel, queue, stop, batches, hold, dir = dir_,
                                     clock = options_.clock, keep = own_clock_](const base::Context& closing) {
    // Ties the end of watches_ to the same cancel as the caller's context, so Pop and Sleep have
    // one context to wait on.
    auto closed = closing.OnDone(cancel);
    for (;;) {
      auto event = queue.Pop(ctx);
      if (!event) break;
      std::set<std::string> pending;
      if (auto title = GetTitle(dir, event->Path)) pending.insert(std::move(*title));
      // Filtered before the hold, so an event for some other file neither starts a timer nor
      // yields an empty batch.
      if (pending.empty()) continue;
      // Later events of the burst join without moving the deadline.
      if (!clock->Sleep(ctx, hold)) break;
      // With a hold of 50 ms, saves of "Dusk.css" at 0, 20 and 40 ms become one batch at 50 ms
      // naming "Dusk" once, since the set drops repeats. A save at 60 ms starts a new hold.
      for (const auto& later : queue.TakeAll()) {
        if (auto title = GetTitle(dir, later.Path)) pending.insert(std::move(*title));
      }
      batches->Add(std::vector<std::string>(pending.begin(), pending.end()));
    }
    stop->Release();
    batches->Close();
    cancel();
  });
  // The lambda never ran, so its clean-up is done here in the same order. The caller then gets
  // batches that are already closed, not an error.
  if (!started) {
    stop->Release();
    batches->Close();
    cancel();
  }
  return batches;
}

// Lists what the manifests declare without opening the stylesheets, so a theme whose file is gone
// still appears. A plugin that GetPlugin withholds, such as a disabled one, is skipped; without a
// host the list is empty.
std::vector<domain::theme::PluginTheme> PluginThemes::ListThemes() const {
  std::vector<domain::theme::PluginTheme> themes;
  if (!host_) return themes;
  for (const auto& id : host_->ListPluginIDs()) {
    auto plugin = host_->GetPlugin(id);
    if (!plugin) continue;
    for (const auto& declared : plugin->Manifest.Contributes.Themes) {
      themes.push_back({plugin->Manifest.ID, declared.ID, declared.Name, declared.Appearance});
    }
  }
  return themes;
}

// No host, an unavailable plugin, an undeclared theme and an absent file all give ErrNoSuchTheme.
// Other read failures pass through unchanged.
base::Result<std::string> PluginThemes::ReadTheme(std::string_view plugin_id, std::string_view theme_id) const {
  if (!host_) return base::Fail(theme::ErrNoSuchTheme());
  auto plugin = host_->GetPlugin(plugin_id);
  if (!plugin) return base::Fail(theme::ErrNoSuchTheme());
  for (const auto& declared : plugin->Manifest.Contributes.Themes) {
    if (declared.ID != theme_id) continue;
    auto text = plugin::catalog::manifestjson::ReadThemeFile(plugin->Dir, declared.File);
    if (!text && base::Is(text.error(), base::ErrNotExist())) return base::Fail(theme::ErrNoSuchTheme());
    return text;
  }
  return base::Fail(theme::ErrNoSuchTheme());
}

}  // namespace quorl::core::kernel::internal::adapter::themefiles
