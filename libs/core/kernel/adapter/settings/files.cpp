/*
 * Reads and rewrites the settings text on disk. The writing methods hand Run an action; Run
 * settles the real path, makes the folder, takes both locks, calls the action and counts its
 * success. SaveComputed and ChangeConnections read the current text inside that action and splice
 * into it, so the bytes around the spliced values survive, while WriteWhole replaces the text
 * without reading it. OpenAt reads outside the frame and enters it, through WriteWhole, only when
 * the file is missing. An action must not call back into Run, since mu_ is already held and is not
 * recursive.
 */
#include "core/kernel/adapter/settings/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/splice.h"
#include "platform/file_lock.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

namespace fs = std::filesystem;
namespace connection = domain::connection;

// The newline at the end survives splicing, so a file first made by a write ends in one.
constexpr std::string_view kMissingText = "{}\n";
// Readable and writable by the owner alone; the settings file and the lock file both get it.
constexpr mode_t kFileMode = 0600;

// realpath needs each part of the path to exist, so a missing file, a dangling link and a loop of
// links all give nullopt. The buffer must hold PATH_MAX bytes.
std::optional<std::string> RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Works upwards until it meets a path that exists, then makes the folders on the way back down:
// for /t/deep/er with only /t present, /t/deep is made first and /t/deep/er second.
base::Result<void> MakeFolders(const std::string& folder) {
  if (folder.empty()) return base::Ok();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return base::Ok();
  // The parent of "/" is "/" again, so it is swapped for an empty string, which ends the
  // recursion.
  QUORL_RETURN_IF_ERROR(MakeFolders(fs::path(folder).parent_path().string() == folder
                                        ? std::string()
                                        : fs::path(folder).parent_path().string()));
  // Another process may make the same folder between the stat and this call, so EEXIST counts as
  // success.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Fail(platform::MakeSysError("mkdir", folder, errno));
  }
  return base::Ok();
}

// A checked value that a written setting covers: the written path joined with
// dots is the key or a prefix of it at a dot.
bool IsFieldCovered(const std::vector<SettingWrite>& writes, const std::string& key) {
  for (const SettingWrite& w : writes) {
    const std::string joined = domain::settings::DisplayPath(w.At);
    // The dot test keeps whole names apart: a write at app.editor covers app.editor.fontSize, but
    // one at app.edit does not, because the next character of the key is 'o'.
    if (joined == key || (key.size() > joined.size() && key.starts_with(joined) && key[joined.size()] == '.')) {
      return true;
    }
  }
  return false;
}

// Gives an empty error when the text passes. file is filled before the single settings are
// checked, so its contents count only when no error comes back.
base::Error CompareWrittenSettings(std::string_view text, const std::vector<SettingWrite>& writes, File& file,
                                   const AppSettings& app, double desktop_scale) {
  if (auto read = UnmarshalJSON(file, text, app, desktop_scale); !read) return read.error();
  // The declared keys are looked up by name, which needs the generic tree beside the typed file.
  auto decoded = DecodeValue(text);
  if (!decoded) return decoded.error();
  const auto found = decoded->find("app");
  if (found == decoded->end() || !found->is_object()) return {};
  for (const Declared& setting : app) {
    const std::string key = "app." + setting.Key;
    const Value* at = &*found;
    std::string_view rest = setting.Key;
    bool reached = true;
    // Goes down one name per round: "editor.fontSize" looks up "editor", then "fontSize", and
    // stops there because no dot is left. A missing name or a parent that is not an object means
    // that the setting is absent.
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string name(rest.substr(0, dot));
      if (!at->is_object() || !at->contains(name)) {
        reached = false;
        break;
      }
      at = &(*at)[name];
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    // Only settings that these writes touched are checked, so a bad value already in the file does
    // not block a write to something else.
    if (!reached || !IsFieldCovered(writes, key)) continue;
    if (base::Error err = domain::settings::CheckDeclared(nullptr, *at, setting)) {
      return base::Errorf("%q: %w", key, err);
    }
  }
  return {};
}

// Places the elements that could not be read back among the new entries:
// each after as many new entries as there were readable ones before it.
std::string JoinElements(const std::vector<std::string>& entries, const std::vector<RawElement>& old) {
  // With old elements A, X, B, where X is unreadable, this holds (1, X). For the new entries P, Q,
  // R the result is [P,X,Q,R].
  std::vector<std::pair<size_t, std::string>> kept;  // readable count before, text
  size_t readable = 0;
  for (const RawElement& e : old) {
    if (e.connection) ++readable;
    else kept.emplace_back(readable, e.text);
  }
  std::string out = "[";
  bool first = true;
  const auto add = [&](const std::string& text) {
    if (!first) out += ',';
    first = false;
    out += text;
  };
  size_t next = 0;
  // Runs one step past the last entry so that elements still waiting are added even when the new
  // list is shorter than their count; with no entries at all, X alone gives [X].
  for (size_t i = 0; i <= entries.size(); ++i) {
    while (next < kept.size() && (kept[next].first <= i || i == entries.size())) add(kept[next++].second);
    if (i < entries.size()) add(entries[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// An existing file is settled by the first RealPath call. The rest of the loop serves a link whose
// target does not exist yet, following it by hand so that the write creates the target and leaves
// the link in place.
std::string ResolvePath(const std::string& path) {
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) return path;
  // The bound ends a loop of links, which would otherwise be followed forever.
  for (int i = 0; i < 32; ++i) {
    if (auto real = RealPath(current.string())) return *real;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink(current.c_str(), target, sizeof(target) - 1);
    if (n < 0) break;
    fs::path next(std::string(target, static_cast<size_t>(n)));
    // A relative target counts from the folder of the link: /a/link pointing to ../b/f becomes
    // /b/f.
    if (next.is_relative()) next = current.parent_path() / next;
    current = next.lexically_normal();
  }
  // The file itself is missing here, but its folder may exist and be reached through links. If the
  // folder is missing too, the path is returned as it stands and Run makes the folders.
  if (auto folder = RealPath(current.parent_path().string())) return (fs::path(*folder) / current.filename()).string();
  return current.string();
}

bool IsUnwritable(const base::Error& err) {
  const int code = platform::ErrnoOf(err);
  return code == EACCES || code == EPERM || code == EROFS || base::Is(err, base::ErrPermission());
}

base::Result<std::string> ReadSettingsText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  platform::File file(fd, path);
  QUORL_ASSIGN_OR_RETURN(std::string text, file.ReadAtMost(kMaxFileBytes));
  if (text.size() > kMaxFileBytes) {
    return base::Fail(base::Errorf("%s: the file is larger than %d bytes", path, static_cast<int64_t>(kMaxFileBytes)));
  }
  return text;
}

namespace {

// The text a write changes: a missing file reads as an empty object.
base::Result<std::string> ReadTextToChange(const std::string& path) {
  // Any other read error is passed on: taking an unreadable file for an empty one would replace
  // all stored settings with the new values alone.
  auto read = ReadSettingsText(path);
  if (!read && base::Is(read.error(), base::ErrNotExist())) return std::string(kMissingText);
  return read;
}

}  // namespace

Files::Files(FilesOptions options) : options_(std::move(options)) {
  // own_clock_ keeps the default clock alive as long as this object. A clock given by the caller
  // is only pointed to and must outlive it.
  if (options_.clock == nullptr) {
    own_clock_ = std::make_unique<base::RealClock>();
    options_.clock = own_clock_.get();
  }
}

domain::logs::Level Files::GetLogLevel() const {
  const int32_t level = log_level_.load();
  // The stored number starts at 0, which is no level; anything outside 1 to 4 is answered as info
  // before the cast.
  return level >= 1 && level <= 4 ? static_cast<domain::logs::Level>(level) : domain::logs::Level::kInfo;
}

base::Result<uint64_t> Files::Run(const base::Context& ctx, const std::string& path,
                                  const std::function<base::Result<void>(const std::string& resolved)>& action) {
  std::lock_guard lock(mu_);
  // Resolved before locking, so writers that reach one file through different links meet at the
  // same lock file.
  const std::string resolved = ResolvePath(path);
  // Must come before the open below, since O_CREAT makes the lock file but not its folder.
  QUORL_RETURN_IF_ERROR(MakeFolders(fs::path(resolved).parent_path().string()));
  const std::string lock_path = resolved + ".lock";
  // The lock file is never removed here. If it were, one process could hold a lock on the removed
  // file while another locked a new one of the same name.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", lock_path, errno));
  platform::File lock_file(fd, lock_path);
  // Without the lock the action does not run, and the version stays as it was.
  if (auto locked = platform::LockFirstByte(ctx, lock_file, *options_.clock, options_.lock_wait); !locked) {
    return base::Fail(base::Join({locked.error(), base::ErrorOf(lock_file.Close())}));
  }
  auto done = action(resolved);
  uint64_t version = 0;
  // Raised while both locks are still held. The count follows the action's success, so an action
  // that finds nothing to change and returns Ok is counted too.
  if (done) version = ++version_;
  // Closing the handle drops the lock.
  const base::Error released = base::ErrorOf(lock_file.Close());
  if (base::Error err = base::Join({base::ErrorOf(done), released})) return base::Fail(err);
  return version;
}

base::Result<void> Files::WriteWhole(const base::Context& ctx, const std::string& path, const File& file) {
  // Rendered before the frame is entered, so a document that cannot be written as JSON fails
  // without making a folder or taking a lock.
  QUORL_ASSIGN_OR_RETURN(const std::string compact, MarshalJSON(file));
  const std::string text = IndentJson(compact) + "\n";
  auto done = Run(ctx, path, [&](const std::string& resolved) {
    return shared::atomicfile::WriteFile(resolved, text, kFileMode);
  });
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

base::Result<void> Files::OpenAt(const base::Context& ctx, const std::string& path, File& file,
                                 const AppSettings& app) {
  auto text = ReadSettingsText(path);
  if (!text && base::Is(text.error(), base::ErrNotExist())) {
    file.Appearance.InterfaceScale = DesktopScale(app);
    if (auto written = WriteWhole(ctx, path, file); !written && !IsUnwritable(written.error())) {
      file.AddNotice(base::Sprintf("%s: cannot write the file: %v; the default settings apply and are not saved", path,
                                   written.error()));
    }
    return base::Ok();
  }
  if (!text) return base::Fail(text.error());
  if (auto read = UnmarshalJSON(file, *text, app, DesktopScale(app)); !read) {
    return base::Fail(base::Errorf("%s: %w", path, read.error()));
  }
  const size_t start = base::SkipJsonSpace(*text, 0);
  // Four characters are enough to tell, since no other JSON value begins with them.
  if (std::string_view(*text).substr(start, 4) == "null") {
    return base::Fail(base::Errorf("%w: quorl.json: the file is not a JSON object", ErrSettingsUnreadable()));
  }
  // A file without a usable "v", such as one made by writing a single setting, counts as version
  // 1.
  if (file.Version <= 0) file.Version = 1;
  return base::Ok();
}

base::Result<uint64_t> Files::SaveVersioned(const base::Context& ctx, const std::string& path, File& file,
                                            const std::vector<SettingWrite>& writes, const AppSettings& app) {
  // The callback ignores the text and hands back the fixed list, so both kinds of save share one
  // path. Capturing by reference holds because SaveComputed calls it before returning.
  return SaveComputed(
      ctx, path, file, [&](std::string_view) -> base::Result<std::vector<SettingWrite>> { return writes; }, app);
}

base::Result<uint64_t> Files::SaveComputed(const base::Context& ctx, const std::string& path, File& file,
                                           const ComputeWrites& compute, const AppSettings& app) {
  const double desktop_scale = DesktopScale(app);
  return Run(ctx, path, [&](const std::string& resolved) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(std::string text, ReadTextToChange(resolved));
    // The whole text must be one JSON value before compute sees it. For "{} x" the value ends at
    // 2, and the error names offset 3, where the extra data begins.
    if (auto valid = base::ScanJsonValue(text); !valid || base::SkipJsonSpace(text, *valid) != text.size()) {
      const base::Error err = valid ? base::MakeError<base::JsonSyntaxError>(base::SkipJsonSpace(text, *valid),
                                                                              "unexpected data after the value")
                                    : valid.error();
      return base::Fail(base::Errorf("%s: %w", resolved, err));
    }
    QUORL_ASSIGN_OR_RETURN(const std::vector<SettingWrite> writes, compute(text));
    if (writes.empty()) {
      // Nothing to change: the file stays as it is, and file receives it.
      if (auto read = UnmarshalJSON(file, text, app, desktop_scale); !read) {
        return base::Fail(base::Errorf("%s: %w: %w", resolved, ErrSettingsUnreadable(), read.error()));
      }
      return base::Ok();
    }
    // Each write is applied to the result of the one before, so a later one can land inside an
    // object that an earlier one created. A failure halfway drops only the text in memory.
    for (const SettingWrite& w : writes) {
      auto spliced = ApplySetting(text, w.At, w.JSON);
      if (!spliced) return base::Fail(base::Errorf("%s: %w", resolved, spliced.error()));
      text = std::move(*spliced);
    }
    // ReadSettingsText refuses files above this size, so a larger result could not be opened
    // again.
    if (text.size() > kMaxFileBytes) {
      return base::Fail(base::Errorf("%s: the settings would be larger than %d bytes", resolved,
                                     static_cast<int64_t>(kMaxFileBytes)));
    }
    // Has to happen before the file is replaced: a refused text then never reaches the disk and
    // the old one stays.
    if (base::Error err = CompareWrittenSettings(text, writes, file, app, desktop_scale)) {
      return base::Fail(base::Errorf("%s: %w: %w", resolved, ErrSettingsUnreadable(), err));
    }
    return shared::atomicfile::WriteFile(resolved, text, kFileMode);
  });
}

base::Result<void> Files::ChangeConnections(const base::Context& ctx, const std::string& path,
                                            const ConnectionsChange& change) {
  auto done = Run(ctx, path, [&](const std::string& resolved) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(std::string text, ReadTextToChange(resolved));
    std::optional<std::string_view> raw;
    const size_t start = base::SkipJsonSpace(text, 0);
    // raw is a view into text, so text must stay unchanged until the elements have been listed
    // from it.
    auto walked = base::ForEachJsonMember(text, start, [&](std::string key, std::string_view value) {
      if (key == "connections") raw = value;
      return base::Ok();
    });
    // The walk ends with the closing brace of the object, so data behind it needs a test of its
    // own.
    if (walked && base::SkipJsonSpace(text, *walked) != text.size()) {
      walked = base::Fail(base::MakeError<base::JsonSyntaxError>(base::SkipJsonSpace(text, *walked),
                                                                 "unexpected data after the value"));
    }
    if (!walked) return base::Fail(base::Errorf("%s: %w", resolved, walked.error()));
    std::vector<RawElement> elements;
    // A missing member and a null both leave the list empty.
    if (raw && base::TrimSpace(*raw) != "null") {
      if (auto listed = ListElements(*raw)) elements = std::move(*listed);
    }
    std::vector<connection::Connection> current;
    // change sees only the connections that could be read; the others wait in elements until
    // JoinElements puts them back.
    for (const RawElement& e : elements) {
      if (e.connection) current.push_back(*e.connection);
    }
    QUORL_ASSIGN_OR_RETURN(const std::vector<connection::Connection> next, change(current));
    std::vector<std::string> old_entries;
    std::vector<std::string> new_entries;
    for (const auto& c : current) {
      QUORL_ASSIGN_OR_RETURN(std::string entry, WriteConnectionEntry(c));
      old_entries.push_back(std::move(entry));
    }
    for (const auto& c : next) {
      QUORL_ASSIGN_OR_RETURN(std::string entry, WriteConnectionEntry(c));
      new_entries.push_back(std::move(entry));
    }
    // Both lists went through the same writer, so this compares content and order, not the layout
    // in the file. An unchanged list leaves the file's bytes alone.
    if (old_entries == new_entries) return base::Ok();
    // The whole array is replaced: readable connections take the writer's form, unreadable ones
    // keep their text.
    auto spliced = SpliceValue(text, {"connections"}, JoinElements(new_entries, elements));
    if (!spliced) return base::Fail(base::Errorf("%s: %w", resolved, spliced.error()));
    return shared::atomicfile::WriteFile(resolved, *spliced, kFileMode);
  });
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::settings
