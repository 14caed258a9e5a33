/*
 * Reads a vault's files and folders from disk while other programs may be changing them. The calls
 * that open a file go through OpenChecked, which first tries the path below the root's handle
 * without following links and, failing that, resolves it whole and checks where it leads. StatFile
 * and List resolve the path at once, and WalkFiles goes down from one open folder to the next.
 * Size and type checks before a read use the stat of the opened file. A walk passes over what
 * vanishes on the way, while a caller who named a path gets an error.
 */
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/config.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"
#include "platform/file_stream.h"
#include "platform/rooted.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader {
namespace {

namespace vault = domain::vault;
using port::vaultport::Entry;
using port::vaultport::FileStat;

// The root's prefix is empty, so an entry there becomes "a.md" and not "/a.md"; "notes" and "a.md"
// give "notes/a.md".
std::string JoinRel(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out += '/';
  out += name;
  return out;
}

// A path without a slash is its own last element. The result points into the caller's bytes and
// must not outlive them.
std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "Gone" covers what a concurrent change or a dangling link leaves behind:
// a vanished entry, a link that loops or leads out of the vault.
bool IsGone(const base::Error& err) {
  const int e = platform::ErrnoOf(err);
  return base::Is(err, platform::ErrNotExist()) || base::Is(err, platform::ErrOutsideRoot()) || e == ELOOP;
}

// One folder's entries read from an open descriptor (which it takes over).
base::Result<std::vector<platform::FolderEntry>> ReadEntries(int fd, const std::string& name) {
  // Once this succeeds the descriptor belongs to dir and closedir releases it. On failure it is
  // still ours to close, with errno saved first because close may overwrite it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return base::Fail(platform::MakeSysError("readdir", name, err));
  }
  std::vector<platform::FolderEntry> entries;
  // readdir returns null both at the end and on an error, and errno alone tells them apart, so it
  // must be zero when the call is made.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    entries.push_back({std::string(entry), e->d_type});
    // The push_back above allocates and may leave errno set, which would make the folder's end
    // look like a failure.
    errno = 0;
  }
  // Taken before closedir, which may change it. After a failure part of the way through, the
  // entries gathered so far are dropped, so a caller does not mistake them for the whole folder.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return base::Fail(platform::MakeSysError("readdir", name, err));
  return entries;
}

FileStat MakeStat(std::string path, SourceKind kind, const struct stat& st) {
  FileStat stat;
  stat.Path = std::move(path);
  stat.Kind = std::move(kind);
  stat.Size = static_cast<int64_t>(st.st_size);
  stat.ModTime = platform::ModTimeOf(st);
  return stat;
}

// Goes through a vault depth first, Folder and Entry calling each other, and hands regular files
// to the visitor. Entries are reached through the descriptor of the folder they were listed in,
// and links through the root's handle. It keeps references, so what it is built from must outlive
// it.
class Walker {
 public:
  Walker(const VaultReader& reader, const platform::RootedFolder& root, const base::Context& ctx,
         const port::vaultport::WalkFunc& visit)
      : reader_(reader), root_(root), ctx_(ctx), visit_(visit) {}

  // Walks the open folder fd (taken over) whose vault path is prefix.
  base::Result<void> Folder(int fd, const std::string& prefix) {
    // The listing gets a duplicate because closedir closes the descriptor it reads from, while the
    // original is still needed to look at and open the entries. During the recursion one
    // descriptor stays open per level of depth.
    const int list_fd = ::dup(fd);
    if (list_fd < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(platform::MakeSysError("dup", prefix, err));
    }
    // The name is what a failed listing is reported under; the empty prefix of the vault itself
    // would say nothing, so the root's path takes its place.
    platform::File folder(fd, prefix.empty() ? reader_.Root() : prefix);
    auto entries = ReadEntries(list_fd, folder.name());
    if (!entries) return base::Fail(entries.error());
    // readdir's order is up to the filesystem; sorting by bytes makes it repeatable. The order
    // holds within one folder and not for whole paths: folder "a" sorts before "a.md", so "a/x.md"
    // is visited before "a.md", although "." sorts before "/".
    std::sort(entries->begin(), entries->end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    for (const platform::FolderEntry& entry : *entries) {
      // Asked before each entry, so a cancelled walk also stops in the middle of a large folder.
      if (ctx_.Done()) return base::Fail(ctx_.Err());
      if (!vaultconfig::IsPortableName(entry.name)) continue;
      // An error from an entry, the visitor's own included, ends the whole walk and comes back
      // through the folders above.
      QUORL_RETURN_IF_ERROR(Entry(folder, prefix, entry));
    }
    return base::Ok();
  }

 private:
  // Success here means that the walk goes on, whether the entry was visited, passed over or found
  // gone.
  base::Result<void> Entry(const platform::File& folder, const std::string& prefix,
                           const platform::FolderEntry& entry) {
    const std::string rel = JoinRel(prefix, entry.name);
    unsigned char type = entry.type;
    struct stat st {};
    bool have_stat = false;
    // Some filesystems give no type in the listing, so the entry is asked itself, without
    // following a link. A pipe or a socket stays DT_UNKNOWN and is passed over further down.
    if (type == DT_UNKNOWN) {
      if (::fstatat(folder.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return base::Ok();
        return base::Fail(platform::MakeSysError("lstat", rel, errno));
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (reader_.IsSkipped(rel, entry.name)) return base::Ok();
      // Opening by name below the parent's descriptor keeps the walk in the folder it listed, even
      // when one above is renamed meanwhile. O_NOFOLLOW makes a link put in the folder's place
      // fail instead of being entered.
      const int fd = ::openat(folder.fd(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        // Gone, or replaced by a link or a file since it was listed.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return base::Ok();
        return base::Fail(platform::MakeSysError("open", rel, errno));
      }
      return Folder(fd, rel);
    }
    // No folder above is ignored (the walk did not enter those), so the
    // entry's own patterns decide.
    if (reader_.ignoring().MatchesOwn(rel, false)) return base::Ok();
    if (type == DT_REG) {
      // A stat made above for an unknown type is used again; a type from the listing has brought
      // neither size nor time yet.
      if (!have_stat && ::fstatat(folder.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return base::Ok();
        return base::Fail(platform::MakeSysError("lstat", rel, errno));
      }
      // The name may have become a link since it was listed, and is then treated as one below. If
      // it became a folder, the check for a regular file drops it.
      if (S_ISLNK(st.st_mode)) type = DT_LNK;
    }
    if (type == DT_LNK) {
      // A link counts as the file it leads to, when that lies inside the vault.
      auto target = root_.Stat(rel);
      if (!target) {
        if (IsGone(target.error())) return base::Ok();
        return base::Fail(target.error());
      }
      st = *target;
    } else if (type != DT_REG) {
      return base::Ok();
    }
    // A link to a folder ends here: the walk does not enter it, so links that form a ring cannot
    // keep it going.
    if (!S_ISREG(st.st_mode)) return base::Ok();
    // For a link, the path and the kind follow the link's own name, while size and time are its
    // target's.
    return visit_(MakeStat(rel, reader_.options().Kind(entry.name), st));
  }

  const VaultReader& reader_;
  const platform::RootedFolder& root_;
  const base::Context& ctx_;
  const port::vaultport::WalkFunc& visit_;
};

}  // namespace

// An open file with the stat taken from its descriptor, so that what is checked is the file that
// is read, whatever the path leads to by then.
struct VaultReader::OpenedFile {
  platform::File file;
  struct stat st;
};

// vault_root_ is made from root_ and ignored_ from opts_, since the parameters have been moved
// from by then. Members are set in the order the class declares them, so root_ and opts_ must stay
// declared before the two that read them.
VaultReader::VaultReader(std::string root, Options opts)
    : root_(std::move(root)), vault_root_(root_), opts_(std::move(opts)), ignored_(opts_.CompileIgnoring()) {}

// Expects name to be the last element of rel. The slash added at the end asks the patterns about a
// folder: "build" is looked up as "build/".
bool VaultReader::IsSkipped(std::string_view rel, std::string_view name) const {
  if (opts_.IsService(name)) return true;
  std::string folder(rel);
  folder += '/';
  return ignored_.MatchesPath(folder);
}

// Gives no value for a path outside the root, and "." for the root itself, so that an empty string
// is not handed out.
std::optional<std::string> VaultReader::Relative(std::string_view abs) const {
  const std::string cleaned = vaultconfig::CleanSlashes(abs);
  std::string rel;
  if (!vaultconfig::RelativeTo(root_, cleaned, &rel)) return std::nullopt;
  if (rel.empty()) return ".";
  return rel;
}

// Judges the path as written and cleaned, not the place a link leads to. No value means that it
// does not resolve, is ignored, or lies below a service or ignored folder; the caller is not told
// which.
std::optional<SourceKind> VaultReader::GetKind(std::string_view rel) const {
  auto resolved = vaultconfig::ResolveBelowResolvedRoot(root_, rel, opts_.GetServiceDir());
  if (!resolved) return std::nullopt;
  const std::string& path = resolved->cleaned;
  if (ignored_.MatchesPath(path)) return std::nullopt;
  // Goes up through the folders above the file, nearest first: for "a/b/c.md" the slash is found
  // at 3 and then at 1, giving "a/b" and "a". The file's own match does not cover a folder
  // pattern, hence the separate question for each ancestor.
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    const std::string_view ancestor = std::string_view(path).substr(0, slash);
    if (opts_.IsService(LastElement(ancestor))) return std::nullopt;
    if (ignored_.MatchesPath(std::string(ancestor) + "/")) return std::nullopt;
  }
  return opts_.Kind(LastElement(path));
}

// Finds out afterwards why a path was refused. Leading out of the vault comes first, then not
// being there, and what remains exists but is no note. lstat looks at a link itself, so a dangling
// one counts as being there.
base::Error VaultReader::NotANoteError(std::string_view path) const {
  auto resolved = vaultconfig::ResolveBelowResolvedRoot(root_, path, opts_.GetServiceDir());
  // A path that climbs out is told as such, not as a missing file.
  if (!resolved && base::Is(resolved.error(), vault::ErrOutside())) return resolved.error();
  struct stat st {};
  if (!resolved || ::lstat(resolved->joined.c_str(), &st) != 0) {
    return platform::MakeSysError("stat", std::string(path), ENOENT);
  }
  return base::Errorf("%s: %w", path, vault::ErrNotANote());
}

// An empty result does not refuse the path: it sends OpenChecked on to the full resolving, which
// finds the reason. That is why the errors met here are dropped.
std::optional<platform::File> VaultReader::OpenWithoutLinks(std::string_view path,
                                                            const platform::RootedFolder* root) const {
  // Without a link anywhere on the way the path as written is the real one,
  // so its name alone tells the service folder, and the folder's handle
  // keeps it inside the vault: no resolving of each element is needed.
  auto cleaned = vaultconfig::CleanPath(path);
  if (!cleaned || vaultconfig::InServiceFolder(*cleaned, opts_.GetServiceDir())) return std::nullopt;
  // Owns the handle that root points to when the caller gave none, so it has to live until the
  // file has been opened.
  std::optional<platform::RootedFolder> opened;
  if (root == nullptr) {
    auto now = vault_root_.Open();
    if (!now) return std::nullopt;
    root = &opened.emplace(std::move(*now));
  }
  // Not blocking on open: a named pipe would otherwise hold the reader until
  // some writer came; it is refused as not a file.
  auto file = root->OpenFileWithoutLinks(*cleaned, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// Returns a regular file or a folder, open for reading, with its stat. A null root means that the
// vault's folder is opened for this call; a given one is merely borrowed.
base::Result<VaultReader::OpenedFile> VaultReader::OpenChecked(const base::Context& ctx, std::string_view path,
                                                               const platform::RootedFolder* root) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::optional<platform::File> file = OpenWithoutLinks(path, root);
  if (!file) {
    // A link on the way, or a failure: the path is resolved and checked
    // whole, which also says why it cannot be opened.
    QUORL_ASSIGN_OR_RETURN(auto resolved, vaultconfig::ResolveBelowResolvedRoot(root_, path, opts_.GetServiceDir()));
    std::string rel;
    // Tests the path with its links followed, so a link inside the vault that leads out is refused
    // here.
    if (!vaultconfig::RelativeTo(root_, resolved.real, &rel)) {
      return base::Fail(base::Errorf("%s: %w", resolved.cleaned, vault::ErrOutside()));
    }
    // The vault's folder is opened afresh here, even when the caller passed a handle. The file is
    // then opened below it, so a link changed after the check above is still met by the handle's
    // own bounds.
    QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, vault_root_.Open());
    auto opened = root.OpenFile(rel, O_RDONLY | O_NONBLOCK);
    if (!opened) return base::Fail(vaultconfig::OutsideIfEscaped(path, opened.error()));
    file = std::move(*opened);
  }
  auto st = file->Stat();
  if (!st) return base::Fail(base::Join({st.error(), base::ErrorOf(file->Close())}));
  // Pipes, sockets and devices are refused. Folders get through, and the callers deal with them:
  // OpenWhole tests for one, ReadIn lets the read fail.
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    return base::Fail(
        base::Join({base::Errorf("%s: %w", path, vault::ErrNotANote()), base::ErrorOf(file->Close())}));
  }
  // The flag does nothing to a regular file's reads (it is asked of a file
  // that is not yet known to be one), so only a folder has it cleared.
  if (!S_ISREG(st->st_mode)) {
    const int flags = ::fcntl(file->fd(), F_GETFL);
    // Skipped when the flags could not be read, since a result of -1 would be taken for nearly all
    // flags at once.
    if (flags >= 0) ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return OpenedFile{std::move(*file), *st};
}

// An empty error means that the size fits; a file of exactly the limit still does. The limit
// depends on the name, and ReadIn works it out by the same rule, so the two must change together.
base::Error VaultReader::TooLarge(std::string_view path, int64_t size) const {
  const bool note = opts_.IsNote(LastElement(path));
  const int64_t limit = note ? opts_.GetMaxNoteBytes() : kMaxFileBytes;
  if (size <= limit) return base::Error();
  // A note's cap says the note is none this vault holds; any other file is
  // simply more than is read whole.
  return note ? base::Errorf("%s is %d bytes, and %d is the most a note is read at: %w", path, size, limit,
                             vault::ErrNotANote())
              : base::Errorf("%s is %d bytes, and %d is the most a file is read at", path, size, limit);
}

base::Result<std::string> VaultReader::Read(const base::Context& ctx, std::string_view path) const {
  return ReadIn(ctx, path, nullptr);
}

// Gives one result per path, in the order of paths. A path that fails leaves its error in its
// place and the others are still read.
std::vector<base::Result<std::string>> VaultReader::ReadMany(const base::Context& ctx,
                                                             std::span<const std::string> paths) const {
  // A folder that cannot be opened now is opened again by each read, which
  // then tells why.
  auto root = vault_root_.Open();
  std::vector<base::Result<std::string>> out;
  out.reserve(paths.size());
  // The pointer leads into root above, which therefore has to stay until the loop ends.
  for (const std::string& path : paths) out.push_back(ReadIn(ctx, path, root ? &*root : nullptr));
  return out;
}

base::Result<std::string> VaultReader::ReadIn(const base::Context& ctx, std::string_view path,
                                              const platform::RootedFolder* root) const {
  QUORL_ASSIGN_OR_RETURN(OpenedFile opened, OpenChecked(ctx, path, root));
  const bool note = opts_.IsNote(LastElement(path));
  const int64_t limit = note ? opts_.GetMaxNoteBytes() : kMaxFileBytes;
  auto too_big = [&](int64_t size) {
    return base::Fail(base::Join({TooLarge(path, size), base::ErrorOf(opened.file.Close())}));
  };
  const int64_t size = static_cast<int64_t>(opened.st.st_size);
  // Refuses by the size known at opening, before anything is read.
  if (size > limit) return too_big(size);
  // No more than the cap is read, also when the file grows meanwhile.
  auto data = opened.file.ReadAtMost(static_cast<size_t>(limit), static_cast<size_t>(size) + 1);
  // The file fitted when it was opened and has grown since, so the cap is tested again on what was
  // really read.
  if (data && static_cast<int64_t>(data->size()) > limit) {
    auto now = opened.file.Stat();
    // Takes the larger of the two sizes, because TooLarge gives an empty error for one within the
    // limit. A file cut short again by now, or a Stat that fails, would otherwise leave the
    // refusal without its reason.
    return too_big(std::max<int64_t>(now ? static_cast<int64_t>(now->st_size) : 0,
                                     static_cast<int64_t>(data->size())));
  }
  // Closed before the result is looked at, so a failed close is reported too: joined to a read
  // error, or alone in place of the data.
  const base::Error close_err = base::ErrorOf(opened.file.Close());
  if (!data) return base::Fail(base::Join({data.error(), close_err}));
  if (close_err) return base::Fail(close_err);
  return std::move(*data);
}

namespace {

// Exactly size bytes of an open file, closed at their end. A file that ends
// before them or goes on past them changed while it was read.
class ExactBytes final : public base::Reader {
 public:
  ExactBytes(platform::File file, std::string path, int64_t size)
      : file_(std::move(file)), path_(std::move(path)), size_(size), left_(size) {}

  base::Result<size_t> Read(char* buffer, size_t max) override {
    // A failure is final: later calls repeat the same error and do not touch the file.
    if (failed_) return base::Fail(failed_);
    // Without a failure the file is closed just when its end has been confirmed, so a further call
    // reports the end again.
    if (!file_.IsOpen()) return size_t{0};
    // All promised bytes are out. One more is asked for, and getting it means that the file has
    // grown; the end is reported only after this and the close have gone well.
    if (left_ == 0) {
      char more;
      auto n = file_.Read(&more, 1);
      const base::Error closed = base::ErrorOf(file_.Close());
      if (!n) return Fail(base::Join({n.error(), closed}));
      if (*n > 0) return Fail(base::Errorf("%s grew past %d bytes while it was read", path_, size_));
      if (closed) return Fail(closed);
      return size_t{0};
    }
    // Asks for no more than is still due, so bytes past the promised size do not reach the caller.
    // With size 10 and max 4, full reads bring 4, 4 and 2, and the next call makes the test for
    // growth.
    auto n = file_.Read(buffer, static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(max))));
    if (!n) return Fail(base::Join({n.error(), base::ErrorOf(file_.Close())}));
    if (*n == 0) {
      return Fail(base::Join({base::Errorf("%s ended after %d of its %d bytes while it was read", path_,
                                           size_ - left_, size_),
                              base::ErrorOf(file_.Close())}));
    }
    left_ -= static_cast<int64_t>(*n);
    return *n;
  }

 private:
  // Keeps the error for later calls and closes the file if the caller has not. A second error from
  // that close is dropped in favour of the first.
  base::Result<size_t> Fail(base::Error err) {
    failed_ = std::move(err);
    if (file_.IsOpen()) (void)file_.Close();
    return base::Fail(failed_);
  }

  platform::File file_;
  std::string path_;
  int64_t size_;
  // Bytes still due; size_ less this is what has been handed out, which the error for a file that
  // ended early reports.
  int64_t left_;
  base::Error failed_;
};

}  // namespace

// Streams a file whose size is given out beforehand. ExactBytes holds the stream to that size, so
// a reader ends up with exactly that many bytes or an error.
base::Result<port::vaultport::WholeFile> VaultReader::OpenWhole(const base::Context& ctx, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(OpenedFile opened, OpenChecked(ctx, path));
  if (!S_ISREG(opened.st.st_mode)) {
    // A folder: Read tells why it cannot be read.
    (void)opened.file.Close();
    return port::vaultport::VaultReader::OpenWhole(ctx, path);
  }
  const int64_t size = static_cast<int64_t>(opened.st.st_size);
  if (base::Error err = TooLarge(path, size)) return base::Fail(base::Join({err, base::ErrorOf(opened.file.Close())}));
  return port::vaultport::WholeFile{std::make_unique<ExactBytes>(std::move(opened.file), std::string(path), size), size};
}

// No size limit applies on this way, unlike ReadIn and OpenWhole, since the file is not taken into
// memory here.
base::Result<std::unique_ptr<base::ReadSeekCloser>> VaultReader::Open(const base::Context& ctx,
                                                                      std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(OpenedFile opened, OpenChecked(ctx, path));
  return std::unique_ptr<base::ReadSeekCloser>(std::make_unique<platform::FileStream>(std::move(opened.file)));
}

// The kind comes from the path as written, size and time from the file it resolves to. The result
// carries the path in the caller's spelling, not the cleaned one.
base::Result<FileStat> VaultReader::StatFile(const base::Context& ctx, std::string_view path) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  const std::optional<SourceKind> kind = GetKind(path);
  if (!kind) return base::Fail(NotANoteError(path));
  QUORL_ASSIGN_OR_RETURN(auto resolved, vaultconfig::ResolveBelowResolvedRoot(root_, path, opts_.GetServiceDir()));
  std::string rel;
  if (!vaultconfig::RelativeTo(root_, resolved.real, &rel)) {
    return base::Fail(base::Errorf("%s: %w", resolved.cleaned, vault::ErrOutside()));
  }
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, vault_root_.Open());
  auto st = root.Stat(rel);
  if (!st) return base::Fail(vaultconfig::OutsideIfEscaped(path, st.error()));
  if (!S_ISREG(st->st_mode)) return base::Fail(base::Errorf("%s: %w", path, vault::ErrNotANote()));
  return MakeStat(std::string(path), *kind, *st);
}

base::Result<std::vector<Entry>> VaultReader::List(const base::Context& ctx, std::string_view path) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  // prefix is the folder as the caller sees it, rel where it really lies. With a link "l" leading
  // to "real", rows are named "l/a.md" and looked up at "real/a.md". Both stay empty for the vault
  // itself.
  std::string prefix;
  std::string rel;
  if (!path.empty()) {
    QUORL_ASSIGN_OR_RETURN(auto resolved, vaultconfig::ResolveBelowResolvedRoot(root_, path, opts_.GetServiceDir()));
    prefix = resolved.cleaned;
    if (!vaultconfig::RelativeTo(root_, resolved.real, &rel)) {
      return base::Fail(base::Errorf("%s: %w", resolved.cleaned, vault::ErrOutside()));
    }
  }
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, vault_root_.Open());
  auto folder_stat = root.Stat(rel);
  if (!folder_stat) return base::Fail(vaultconfig::OutsideIfEscaped(path, folder_stat.error()));
  // A file in the folder's place is told as a folder that does not exist.
  if (!S_ISDIR(folder_stat->st_mode)) return base::Fail(base::Errorf("list %s: %w", prefix, platform::ErrNotExist()));
  auto entries = root.ReadFolder(rel);
  if (!entries) return base::Fail(vaultconfig::OutsideIfEscaped(path, entries.error()));
  std::vector<Entry> out;
  for (const platform::FolderEntry& entry : *entries) {
    if (!vaultconfig::IsPortableName(entry.name)) continue;
    const std::string entry_path = JoinRel(prefix, entry.name);
    const std::string entry_rel = JoinRel(rel, entry.name);
    // Lstat sees a link itself and not what it leads to, so a link to a folder is not listed as a
    // folder.
    auto own = root.Lstat(entry_rel);
    const bool is_folder = entry.type == DT_DIR || (entry.type == DT_UNKNOWN && own && S_ISDIR(own->st_mode));
    Entry row;
    row.Path = entry_path;
    row.Name = entry.name;
    if (is_folder) {
      if (opts_.IsService(entry.name) || ignored_.MatchesPath(entry_path + "/")) continue;
      row.IsFolder = true;
      if (own) row.ModTime = platform::ModTimeOf(*own);
    } else {
      if (ignored_.MatchesPath(entry_path)) continue;
      auto target = root.Stat(entry_rel);  // a link counts as what it leads to inside the vault
      // A link that leads nowhere or out of the vault still gets its row, with neither time nor
      // kind filled in.
      if (target) {
        row.ModTime = platform::ModTimeOf(*target);
        if (S_ISREG(target->st_mode)) row.Kind = opts_.Kind(entry.name);
      }
    }
    out.push_back(std::move(row));
  }
  // Folders come first, then names without regard to case. The raw name settles a tie, so "A.md"
  // comes before "a.md" and the order does not depend on how the folder was read.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.IsFolder != b.IsFolder) return a.IsFolder;
    const std::string la = base::FoldCase(a.Name);
    const std::string lb = base::FoldCase(b.Name);
    if (la != lb) return la < lb;
    return a.Name < b.Name;
  });
  return out;
}

base::Result<void> VaultReader::WalkFiles(const base::Context& ctx, const port::vaultport::WalkFunc& visit) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto root = vault_root_.Open();
  if (!root) {
    if (base::Is(root.error(), platform::ErrNotExist())) return base::Ok();  // a vanished vault walks as empty
    return base::Fail(root.error());
  }
  // The walk lists the folder the handle is on, never what the path leads to now.
  const int fd = ::openat(root->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Ok();
    return base::Fail(platform::MakeSysError("open", root_, errno));
  }
  Walker walker(*this, *root, ctx, visit);
  return walker.Folder(fd, "");
}

// The reader gets the root and the options that OpenVaultFolder hands back, not the ones passed
// in.
base::Result<std::shared_ptr<VaultReader>> Open(const std::string& folder, Options opts) {
  QUORL_ASSIGN_OR_RETURN(vaultconfig::VaultFolder opened, vaultconfig::OpenVaultFolder(folder, std::move(opts)));
  return std::make_shared<VaultReader>(std::move(opened.root), std::move(opened.opts));
}

base::Result<std::shared_ptr<port::vaultport::VaultReader>> Readers::Open(const port::vaultport::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, vaultreader::Open(vault.Path, opts_));
  return std::shared_ptr<port::vaultport::VaultReader>(std::move(reader));
}

// Falls back to the path as given when its links cannot be resolved, so a missing folder still has
// a name.
std::string Identity::GetName(const std::string& path) const { return vaultconfig::ResolveLinks(path).value_or(path); }

// Opens a reader just to learn whether that works, and lets it go again.
base::Result<void> Identity::CheckReadable(const std::string& path) const {
  auto reader = vaultreader::Open(path, opts_);
  if (!reader) return base::Fail(reader.error());
  return base::Ok();
}

base::Result<std::string> Identity::EnsureIdentity(const std::string& path, base::Time now) const {
  QUORL_ASSIGN_OR_RETURN(auto config, vaultconfig::Initialize(path, opts_.GetServiceDir(), now));
  return config.ID;
}

// Tells three outcomes apart: an id, an empty value when the folder or its config is missing, and
// an error when the config cannot be read for another reason. Unlike EnsureIdentity, it does not
// call Initialize.
base::Result<std::optional<std::string>> Identity::GetVaultID(const std::string& path) const {
  auto config = vaultconfig::ReadConfig(path, opts_.GetServiceDir());
  if (config) return std::optional<std::string>(config->ID);
  if (base::Is(config.error(), domain::vault::ErrNoConfig()) || base::Is(config.error(), platform::ErrNotExist())) {
    return std::optional<std::string>();
  }
  return base::Fail(config.error());
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader
