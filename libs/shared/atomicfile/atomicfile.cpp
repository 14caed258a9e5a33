#include "shared/atomicfile/atomicfile.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/hash.h"
#include "base/random.h"
#include "platform/syserror.h"

namespace quorl::shared::atomicfile {
namespace {

constexpr int kTempAttempts = 10000;

struct SplitName {
  std::string folder;   // "" for the handle's own folder
  std::string element;  // the last path element
};

SplitName Split(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

std::string JoinName(const std::string& folder, const std::string& element) {
  return folder.empty() ? element : folder + "/" + element;
}

// A new temporary file in folder (a handle on the target's folder): the
// open file and its name there.
base::Result<std::pair<platform::File, std::string>> CreateTempFile(const platform::RootedFolder& folder,
                                                                     const SplitName& split) {
  const std::string prefix = TempNamePrefix(split.element);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string name = prefix + std::to_string(static_cast<uint32_t>(base::FastRandom()));
    auto file = folder.OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (file) return std::pair<platform::File, std::string>(std::move(*file), name);
    if (!base::Is(file.error(), platform::ErrExist())) return base::Fail(file.error());
  }
  return base::Fail(base::Errorf("%s: no free name beside it", split.folder.empty() ? folder.path() : split.folder));
}

// Flushes the folder; folders that cannot be flushed are not an error.
base::Error SyncFolder(const platform::RootedFolder& root, const std::string& folder) {
  auto dir = root.OpenFile(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return base::Error();
  auto synced = dir->Sync();
  base::Error sync_err;
  if (!synced) {
    const int err = platform::ErrnoOf(synced.error());
    if (err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP) sync_err = synced.error();
  }
  return base::Join({sync_err, base::ErrorOf(dir->Close())});
}

// A rename over the target.
class PlainMove final : public Mover {
 public:
  explicit PlainMove(const platform::RootedFolder& root) : root_(root) {}
  base::Result<void> Move(std::string_view from, std::string_view to) override { return root_.Rename(from, to); }

 private:
  const platform::RootedFolder& root_;
};

// A rename over the target, retried while the file is in use.
class RetryingMove final : public Mover {
 public:
  RetryingMove(const base::Context& ctx, const platform::RootedFolder& root) : ctx_(ctx), root_(root) {}
  base::Result<void> Move(std::string_view from, std::string_view to) override {
    return Rename(ctx_, root_, from, to);
  }

 private:
  const base::Context& ctx_;
  const platform::RootedFolder& root_;
};

// A writer killed between creating its temporary file and renaming it leaves
// the file behind. Such files of one target are removed by a later write of
// the same target, once they are older than any write still under way could
// be; each target's folder is listed for this at most once a minute in this
// process, so frequent writes do not list large folders every time.
constexpr auto kStaleAfter = std::chrono::minutes(1);
constexpr size_t kSweptRemembered = 4096;

bool IsOwnTemporaryName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool DueForSweep(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::chrono::steady_clock::time_point> swept;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto it = swept.find(key);
  if (it != swept.end() && now - it->second < kStaleAfter) return false;
  if (swept.size() >= kSweptRemembered) swept.clear();
  swept[key] = now;
  return true;
}

// Removes the stale temporary files of element in folder; best effort.
void RemoveStaleTemporaries(const platform::RootedFolder& folder, const std::string& element) {
  if (!DueForSweep(folder.path() + "\n" + element)) return;
  auto entries = folder.ReadFolder(".");
  if (!entries) return;
  const std::string prefix = TempNamePrefix(element);
  const base::Time cutoff = base::Time::Now().Add(-std::chrono::nanoseconds(kStaleAfter));
  for (const auto& entry : *entries) {
    if (!IsOwnTemporaryName(entry.name, prefix)) continue;
    auto st = folder.Lstat(entry.name);
    if (!st || !S_ISREG(st->st_mode) || platform::ModTimeOf(*st) >= cutoff) continue;
    (void)folder.Remove(entry.name);
  }
}

}  // namespace

std::string TempNamePrefix(std::string_view element) {
  // "." + element + "." + up to 10 digits must fit 255 bytes: keep element
  // while its length plus 12 is below 256, cutting whole characters.
  size_t keep = element.size();
  while (keep + 12 >= 256) {
    --keep;
    while (keep > 0 && (static_cast<unsigned char>(element[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string out = ".";
  out += element.substr(0, keep);
  out += '.';
  return out;
}

bool IsFileInUse(const base::Error& err) {
  const int e = platform::ErrnoOf(err);
  return e == EBUSY || e == ETXTBSY;
}

Replaced ReplaceWith(const platform::RootedFolder& root, std::string_view name, base::Reader& content, mode_t mode,
                     Mover& mover, FolderFlush flush) {
  const SplitName split = Split(name);
  // The temporary file is made, and removed after a failure, through one
  // handle on the target's folder: a folder swapped meanwhile cannot leave
  // it behind.
  std::optional<platform::RootedFolder> opened;
  if (!split.folder.empty()) {
    auto folder = root.OpenFolder(split.folder);
    if (!folder) return Replaced{.err = folder.error()};
    opened = std::move(*folder);
  }
  const platform::RootedFolder& folder = opened ? *opened : root;
  auto created = CreateTempFile(folder, split);
  if (!created) return Replaced{.err = created.error()};
  platform::File file = std::move(created->first);
  const std::string temp_element = std::move(created->second);
  const std::string temp_name = JoinName(split.folder, temp_element);

  Replaced result;
  bool renamed = false;
  // Copy while hashing, flush, take size and time, set the mode, rename.
  [&] {
    base::Sha256 digest;
    char buffer[65536];
    for (;;) {
      auto n = content.Read(buffer, sizeof buffer);
      if (!n) {
        result.err = base::Join({n.error(), base::ErrorOf(file.Close())});
        return;
      }
      if (*n == 0) break;
      const std::string_view piece(buffer, *n);
      auto written = file.WriteAll(piece);
      if (!written) {
        result.err = base::Join({written.error(), base::ErrorOf(file.Close())});
        return;
      }
      digest.Update(piece);
    }
    auto flushed = file.Sync();
    if (!flushed) {
      result.err = base::Join({flushed.error(), base::ErrorOf(file.Close())});
      return;
    }
    auto st = file.Stat();
    auto chmoded = file.Chmod(mode);
    auto closed = file.Close();
    if (!st || !chmoded || !closed) {
      result.err = base::Join({base::ErrorOf(st), base::ErrorOf(chmoded), base::ErrorOf(closed)});
      return;
    }
    auto moved = mover.Move(temp_name, name);
    if (!moved) {
      result.err = moved.error();
      return;
    }
    renamed = true;
    result.size = static_cast<int64_t>(st->st_size);
    result.mod_time = platform::ModTimeOf(*st);
    result.hash = digest.FinishHex();
    if (flush == FolderFlush::kNow) result.err = SyncFolder(root, split.folder);
  }();

  if (!renamed) {
    auto removed = folder.Remove(temp_element);
    if (!removed && !base::Is(removed.error(), platform::ErrNotExist())) {
      result.err = base::Join({result.err, removed.error()});
    }
  }
  RemoveStaleTemporaries(folder, split.element);
  return result;
}

base::Result<void> Rename(const base::Context& ctx, const platform::RootedFolder& root, std::string_view from,
                          std::string_view to) {
  const std::string f(from), t(to);
  return RetryRename(ctx, [&] { return root.Rename(f, t); }, base::MachineClock());
}

Replaced Replace(const base::Context& ctx, const platform::RootedFolder& root, std::string_view name,
                 base::Reader& content, mode_t mode, FolderFlush flush) {
  RetryingMove mover(ctx, root);
  return ReplaceWith(root, name, content, mode, mover, flush);
}

base::Result<void> WriteFile(const std::string& path, base::Reader& content, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string element = slash == std::string::npos ? path : path.substr(slash + 1);
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  PlainMove mover(root);
  Replaced replaced = ReplaceWith(root, element, content, mode, mover);
  return base::ToResult(base::Join({replaced.err, base::ErrorOf(root.Close())}));
}

base::Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  base::StringReader reader(content);
  return WriteFile(path, reader, mode);
}

}  // namespace quorl::shared::atomicfile
