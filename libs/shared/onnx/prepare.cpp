/*
 * Makes a model from a hub repository ready to load: a graph path, its external data beside it,
 * and the tokenizer. PrepareModel takes the file list from the shipped names or from the hub's
 * listing, fetches each file, settles which digest it must have and verifies it. A graph with no
 * companion files is used where the fetch put it. Otherwise the files are linked, or copied, into
 * a cache folder named after the set, under a file lock held until the folder is complete. Digest
 * checks that passed are remembered for the life of the process.
 */
#include "shared/onnx/prepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/random.h"
#include "platform/file_lock.h"
#include "platform/rooted.h"
#include "shared/onnx/runtime.h"

namespace quorl::shared::onnx {

namespace fs = std::filesystem;

namespace {

// A hub listing larger than this is refused rather than read.
constexpr size_t kMaxListingBytes = 64 << 20;

// Takes the error number as an argument, so that nothing done while formatting can change errno
// first.
base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", std::string(op), path, std::string(std::strerror(err)));
}

// Escapes "/" too, so a revision such as "refs/pr/1" stays one address segment, "refs%2Fpr%2F1".
std::string EscapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // c is unsigned because isalnum is undefined for negative values other than EOF.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Only the trailing slashes of base are dropped; the parts go in as they are. Callers must escape
// a part themselves if its slashes should not separate segments.
std::string JoinUrl(std::string base, std::initializer_list<std::string_view> parts) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (auto p : parts) {
    base += '/';
    base += p;
  }
  return base;
}

// "onnx/model.onnx" gives "onnx"; a path without a slash gives ".", which callers compare against
// to recognise the repository root.
std::string FolderOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The lead byte gives the length of the sequence: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte in lead position matches no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked before the continuation bytes are read, so a sequence cut off at the
    // end is refused without reading past it.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// A JSON string value's text, decoded.
base::Result<std::string> JsonStringValue(std::string_view value) {
  // Only the String callback succeeds. A null, number, object or array in its place is an error,
  // not an empty text.
  struct H : base::JsonHandler {
    std::string s;
    bool ok = false;
    base::Result<void> Refuse() { return base::Fail(base::NewError("not a string")); }
    base::Result<void> Null() override { return Refuse(); }
    base::Result<void> Bool(bool) override { return Refuse(); }
    base::Result<void> Number(std::string_view) override { return Refuse(); }
    base::Result<void> String(std::string v) override {
      s = std::move(v);
      ok = true;
      return base::Ok();
    }
    base::Result<void> BeginObject() override { return Refuse(); }
    base::Result<void> Key(std::string) override { return Refuse(); }
    base::Result<void> EndObject() override { return Refuse(); }
    base::Result<void> BeginArray() override { return Refuse(); }
    base::Result<void> EndArray() override { return Refuse(); }
  } h;
  if (auto r = base::ReadJson(value, h); !r) return base::Fail(r.error());
  return h.s;
}

// Each element's text of the JSON array value.
base::Result<std::vector<std::string_view>> JsonArrayItems(std::string_view value) {
  // The items are views into value, so the listing text must outlive them.
  std::vector<std::string_view> items;
  size_t pos = base::SkipJsonSpace(value, 0);
  if (pos >= value.size() || value[pos] != '[') return base::Fail(base::NewError("not an array"));
  pos = base::SkipJsonSpace(value, pos + 1);
  if (pos < value.size() && value[pos] == ']') return items;
  for (;;) {
    pos = base::SkipJsonSpace(value, pos);
    auto end = base::ScanJsonValue(value, pos);
    if (!end) return base::Fail(end.error());
    items.push_back(value.substr(pos, *end - pos));
    pos = base::SkipJsonSpace(value, *end);
    if (pos < value.size() && value[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < value.size() && value[pos] == ']') return items;
    return base::Fail(base::NewError("unterminated array"));
  }
}

base::Result<std::string> ReadCapped(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  platform::File f(fd, path);
  return f.ReadCapped(max);
}

// Identity of one version of a file, for the once-per-process digest check.
using FileId = std::tuple<dev_t, ino_t, off_t, int64_t, std::string>;

// Guards the set below. VerifyModelFile holds it for the lookup and the insert but not while
// hashing, so a long hash does not hold up checks of other files; two threads may then hash the
// same file, which only costs time.
std::mutex g_verified_mu;
std::set<FileId>& Verified() {
  static auto* s = new std::set<FileId>();  // never destroyed: checks may run at exit
  return *s;
}

// Streamed: graphs run to gigabytes.
base::Result<std::string> HashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  platform::File f(fd, path);
  auto digest = DescriptorDigest(fd);
  if (!digest) return base::Fail(base::Errorf("read %s: %w", path, digest.error()));
  return *digest;
}

base::Result<void> DefaultLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return base::Fail(SysError("link", to, errno));
  return base::Ok();
}

base::Result<void> DefaultCopy(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("read: %s", std::string(std::strerror(errno))));
    }
    if (n == 0) return base::Ok();
    // write may accept fewer bytes than asked. If it takes 4,096 of 65,536, the next call
    // continues at offset 4,096 with the remaining 61,440.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::Errorf("write: %s", std::string(std::strerror(errno))));
      }
      done += w;
    }
  }
}

// Writes dst through a ".part-" file in its folder and a rename, so that a
// failed copy leaves no partial destination.
base::Result<void> CopyGraphFile(const std::string& src, const std::string& dst, const Placing& place) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(SysError("open", src, errno));
  platform::File source(in, src);
  // In the destination's own folder, because rename cannot cross file systems. The random suffix
  // keeps concurrent copies apart, and O_EXCL refuses a name that already exists.
  std::string tmp = (fs::path(dst).parent_path() / (".part-" + base::Sprintf("%016x", base::FastRandom()))).string();
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return base::Fail(SysError("create", tmp, errno));
  platform::File temp(out, tmp);
  std::vector<base::Error> errs;
  auto copied = place.Copy(in, out);
  if (!copied) errs.push_back(copied.error());
  // Closed before the rename, since some file systems report a failed write only at close, and
  // such a file must not reach its final name.
  auto closed = temp.Close();
  if (!closed) errs.push_back(closed.error());
  // Renames only when both the copy and the close worked; after any failure, including that of the
  // rename itself, the next line removes the temporary file.
  if (errs.empty() && ::rename(tmp.c_str(), dst.c_str()) != 0) errs.push_back(SysError("rename", tmp, errno));
  if (!errs.empty() && ::unlink(tmp.c_str()) != 0) errs.push_back(SysError("remove", tmp, errno));
  if (auto c = source.Close(); !c) errs.push_back(c.error());
  return base::ToResult(base::Join(std::move(errs)));
}

// Whether dst may stay: the fetched file itself, or a file with its digest.
bool KeepDestination(const std::string& dst, const struct stat& dst_st, const std::string& src,
                     const std::string& digest) {
  struct stat src_st {};
  // The same device and inode mean dst is already a hard link to the fetched file, which saves
  // hashing what may be gigabytes.
  if (::stat(src.c_str(), &src_st) == 0 && src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) {
    return true;
  }
  if (digest.empty()) return false;
  auto h = HashFile(dst);
  return h && *h == digest;
}

}  // namespace

base::Result<void> Placing::Link(const std::string& from, const std::string& to) const { return DefaultLink(from, to); }

base::Result<void> Placing::Copy(int in_fd, int out_fd) const { return DefaultCopy(in_fd, out_fd); }

// Accepts only relative paths with plain elements. A leading, trailing or doubled slash shows up
// as an empty element: in "onnx/" the last one starts at 5 and is empty. With ".." refused as
// well, a path joined to a folder cannot climb out of it by its text.
bool IsRepositoryPath(std::string_view path) {
  if (path.empty() || path == "." || !ValidUtf8(path)) return false;
  // A "?" or "#" would end the path part of the address built from it, and a backslash is a
  // separator on some systems.
  if (path.find_first_of("\\?#") != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    auto elem = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Decides whether a repository file belongs to the chosen graph. The order matters: the tokenizer
// is accepted at the root before the folder rule could refuse it, and the graph itself before the
// model's own filter is asked.
bool IsMember(const RepositoryModel& model, std::string_view path, const std::vector<std::string>& all) {
  if (!IsRepositoryPath(path)) return false;
  if (path.starts_with(model.graph + "/")) return false;
  if (path == "tokenizer.json") return true;
  if (path == model.graph) return true;
  std::string folder = FolderOf(model.graph);
  if (folder != "." && !path.starts_with(folder + "/")) return false;
  auto pin = model.pins.find(std::string(path));
  // A file with a non-empty pin skips the model's filter, but not the folder rule above or the
  // check against other graphs below.
  bool pinned = pin != model.pins.end() && !pin->second.empty();
  if (!pinned && model.member && !model.member(path)) return false;
  for (const auto& other : all) {
    // Leaves out other graphs and the data files named after them. With "onnx/model.onnx" chosen,
    // "onnx/model_int8.onnx" and "onnx/model_int8.onnx_data" both start with the name of another
    // graph and are dropped, while "onnx/model.onnx_data" stays.
    if (other.size() > 5 && other.ends_with(".onnx") && other != model.graph && path.starts_with(other)) {
      return false;
    }
  }
  return true;
}

base::Result<Selection> ReadListing(const RepositoryModel& model, std::string_view listing) {
  std::string sha;
  // Collected first and filtered after the whole listing is read, because IsMember compares each
  // path with all the others.
  std::vector<std::pair<std::string, std::string>> siblings;  // path, lfs digest
  auto read = base::ForEachJsonMember(listing, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
    if (key == "sha") {
      auto s = JsonStringValue(value);
      if (!s) return base::Fail(base::Errorf("sha: %w", s.error()));
      sha = std::move(*s);
    } else if (key == "siblings") {
      auto items = JsonArrayItems(value);
      if (!items) return base::Fail(base::Errorf("siblings: %w", items.error()));
      for (auto item : *items) {
        std::string name, digest;
        auto r = base::ForEachJsonMember(item, 0, [&](std::string k, std::string_view v) -> base::Result<void> {
          if (k == "rfilename") {
            auto s = JsonStringValue(v);
            if (!s) return base::Fail(base::Errorf("rfilename: %w", s.error()));
            name = std::move(*s);
          } else if (k == "lfs") {
            auto lr = base::ForEachJsonMember(v, 0, [&](std::string lk, std::string_view lv) -> base::Result<void> {
              if (lk != "sha256") return base::Ok();
              auto s = JsonStringValue(lv);
              if (!s) return base::Fail(base::Errorf("sha256: %w", s.error()));
              digest = std::move(*s);
              return base::Ok();
            });
            if (!lr) return base::Fail(lr.error());
          }
          return base::Ok();
        });
        if (!r) return base::Fail(base::Errorf("siblings: %w", r.error()));
        // An entry without rfilename is stored with an empty name, which IsRepositoryPath refuses
        // later, so it does not fail the listing.
        siblings.emplace_back(std::move(name), std::move(digest));
      }
    }
    return base::Ok();
  });
  if (!read) return base::Fail(base::Errorf("read the listing of %s: %w", model.repository, read.error()));
  // The commit is required because PrepareModel builds the file addresses from it rather than from
  // the branch name.
  if (sha.empty()) return base::Fail(base::Errorf("%s returned no revision", model.repository));
  std::vector<std::string> all;
  for (const auto& [p, _] : siblings) all.push_back(p);
  Selection sel;
  sel.revision = sha;
  for (const auto& [p, lfs] : siblings) {
    if (!IsMember(model, p, all)) continue;
    auto pin = model.pins.find(p);
    // A pin given with the model wins over the digest the hub publishes. When neither exists the
    // digest stays empty, and PrepareModel obtains one through PinnedDigest.
    sel.files[p] = pin != model.pins.end() && !pin->second.empty() ? pin->second : lfs;
  }
  for (const std::string& need : {model.graph, std::string("tokenizer.json")}) {
    if (!sel.files.contains(need)) return base::Fail(base::Errorf("%s publishes no %s", model.repository, need));
  }
  return sel;
}

base::Result<void> VerifyModelFile(const std::string& path, const std::string& digest) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(SysError("stat", path, errno));
  // Size, modification time in nanoseconds and the expected digest are part of the identity, so a
  // rewritten file or a different expectation is hashed again. It is taken before hashing, so a
  // change that moves the size or time during the hash leads to a new check next time.
  FileId id{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, digest};
  {
    std::lock_guard lock(g_verified_mu);
    if (Verified().contains(id)) return base::Ok();
  }
  auto h = HashFile(path);
  if (!h) return base::Fail(h.error());
  if (*h != digest) return base::Fail(base::Errorf("model file %s does not match its digest", path));
  std::lock_guard lock(g_verified_mu);
  // Only a match is recorded; a file that failed is hashed again on the next call.
  Verified().insert(id);
  return base::Ok();
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    (void)Release();  // closing unlocks even when the unlock failed
    // This lock's own descriptor is given up first, and the source is left with -1, so its later
    // Release does nothing.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

base::Result<void> FileLock::Release() {
  if (fd_ < 0) return base::Ok();
  // fd_ is cleared before anything can fail, so a second Release returns Ok and never touches a
  // descriptor number that has since been reused.
  platform::File f(std::exchange(fd_, -1), "lock");
  auto unlocked = platform::UnlockFirstByte(f);
  auto closed = f.Close();
  return base::ToResult(base::Join({base::ErrorOf(unlocked), base::ErrorOf(closed)}));
}

base::Result<FileLock> LockFile(const base::Context& ctx, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  platform::File f(fd, path);
  auto wait = std::chrono::milliseconds(10);
  for (;;) {
    auto locked = platform::TryLockFirstByte(f);
    // The descriptor moves from f to the returned lock, which has to keep it open for as long as
    // the lock is needed.
    if (locked) return FileLock(f.Release());
    // Only "held by someone else" is worth retrying; any other error ends the call.
    if (!base::Is(locked.error(), platform::ErrLocked())) {
      auto closed = f.Close();
      return base::Fail(base::Join({locked.error(), base::ErrorOf(closed)}));
    }
    if (ctx.WaitFor(wait)) {
      auto closed = f.Close();
      return base::Fail(base::Join({ctx.Err(), base::ErrorOf(closed)}));
    }
    // The waits run 10, 20, 40, 80, 160 and then 200 ms each, until the lock is free or the
    // context ends.
    wait = std::min(wait * 2, std::chrono::milliseconds(200));
  }
}

namespace {

struct Fetched {
  std::string local;
  std::string digest;
};

// Pins a file fetched without a digest on first use, so a later fetch of
// the same (repository, commit, path) must bring the same bytes.
base::Result<std::string> PinnedDigest(const std::string& cache_root, const RepositoryModel& model,
                                       const std::string& revision, const std::string& path, const std::string& local) {
  auto h = HashFile(local);
  if (!h) return base::Fail(h.error());
  // With no cache folder there is nowhere to keep a pin, so the file's own digest is the answer.
  if (cache_root.empty()) return *h;
  fs::path dir = fs::path(cache_root) / "pins";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", dir.string(), ec.message()));
  // The zero bytes separate the parts, so "ab" with "c" and "a" with "bc" give different keys.
  // Hashing also turns a path with slashes into one flat file name.
  std::string key = base::Sha256Hex(model.repository + '\0' + revision + '\0' + path);
  fs::path pin = dir / key;
  // An earlier pin is returned even if the new digest differs. The mismatch surfaces in the
  // caller, which passes the result to VerifyModelFile.
  if (auto old = ReadCapped(pin.string(), 64); old) return *old;
  std::string tmp = pin.string() + ".part-" + base::Sprintf("%016x", base::FastRandom());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(SysError("create", tmp, errno));
  platform::File f(fd, tmp);
  auto w = f.WriteAll(*h);
  auto c = f.Close();
  // The rename runs only if the write and the close both worked, so the final name never holds a
  // partly written pin.
  if (!w || !c || ::rename(tmp.c_str(), pin.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return base::Fail(base::Errorf("pin %s of %s", path, model.repository));
  }
  return *h;
}

base::Result<void> LinkGraphFiles(const std::string& folder, const std::string& graph_folder,
                                  const std::map<std::string, Fetched>& files, const Placing& place) {
  for (const auto& [rpath, f] : files) {
    // A graph names its external data relative to its own folder, so that folder is stripped: with
    // "onnx", "onnx/model.onnx_data" is placed as "model.onnx_data".
    std::string rel = rpath;
    if (graph_folder != ".") {
      if (!rel.starts_with(graph_folder + "/")) return base::Fail(base::Errorf("invalid external model file %q", rpath));
      rel = rel.substr(graph_folder.size() + 1);
    }
    if (!IsRepositoryPath(rel)) return base::Fail(base::Errorf("invalid external model file %q", rpath));
    fs::path dst = fs::path(folder) / rel;
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return base::Fail(base::Errorf("create %s: %s", dst.parent_path().string(), ec.message()));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is not taken for its target; it fails
    // the regular-file test and is replaced.
    if (::lstat(dst.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && KeepDestination(dst.string(), st, f.local, f.digest)) continue;
      // The old entry must go first, because link fails when the destination exists. A directory
      // in this place makes unlink fail and ends the call.
      if (::unlink(dst.c_str()) != 0) return base::Fail(SysError("remove", dst.string(), errno));
    } else if (errno != ENOENT) {
      return base::Fail(SysError("stat", dst.string(), errno));
    }
    // Any failure to link falls through to a copy, for instance when the fetched file lies on
    // another file system.
    if (place.Link(f.local, dst.string())) continue;
    if (auto c = CopyGraphFile(f.local, dst.string(), place); !c) return c;
  }
  return base::Ok();
}

}  // namespace

base::Result<PreparedModel> PrepareModel(const base::Context& ctx, const std::string& cache_root,
                                         const ModelFiles& fetch, const RepositoryModel& given,
                                         const Placing& place) {
  RepositoryModel model = given;
  if (model.hub.empty()) model.hub = kDefaultHub;
  // Checked before either name goes into an address or a local path.
  if (!IsRepositoryPath(model.repository) || !IsRepositoryPath(model.graph)) {
    return base::Fail(base::Errorf("invalid model repository %q or graph %q", model.repository, model.graph));
  }
  std::string revision = model.revision.empty() ? "main" : model.revision;
  Selection sel;
  // Shipped names make the listing request unnecessary. The revision is then used as given, and
  // files without a pin get an empty digest.
  if (!model.shipped.empty()) {
    sel.revision = revision;
    for (const auto& p : model.shipped) {
      if (!IsMember(model, p, model.shipped)) continue;
      auto pin = model.pins.find(p);
      sel.files[p] = pin != model.pins.end() ? pin->second : "";
    }
  } else {
    std::string address = JoinUrl(model.hub, {"api/models", model.repository, "revision", EscapeSegment(revision)}) +
                          "?blobs=true";
    auto listing = fetch.Fetch(ctx, address, "");
    if (!listing) return base::Fail(listing.error());
    auto text = ReadCapped(*listing, kMaxListingBytes);
    if (!text) return base::Fail(text.error());
    auto read = ReadListing(model, *text);
    if (!read) return base::Fail(read.error());
    sel = std::move(*read);
  }

  std::map<std::string, Fetched> files;  // ascending byte order of the path
  for (const auto& [path, digest] : sel.files) {
    // After a listing, sel.revision is the commit it reported, so files fetched one after another
    // belong to the same version even if the branch moves meanwhile.
    std::string address = JoinUrl(model.hub, {model.repository, "resolve", EscapeSegment(sel.revision), path});
    auto local = fetch.Fetch(ctx, address, digest);
    if (!local) return base::Fail(base::Errorf("fetch %s of %s: %w", path, model.repository, local.error()));
    std::string want = digest;
    // Without a published or given digest, the one pinned at the first fetch is used, so
    // VerifyModelFile always has a value to compare.
    if (want.empty()) {
      auto pinned = PinnedDigest(cache_root, model, sel.revision, path, *local);
      if (!pinned) return base::Fail(pinned.error());
      want = *pinned;
    }
    if (auto v = VerifyModelFile(*local, want); !v) return base::Fail(v.error());
    files[path] = {*local, want};
  }

  PreparedModel out;
  // Taken out of the map, because the tokenizer is read from where it was fetched and must not
  // count as a companion of the graph.
  if (auto t = files.find("tokenizer.json"); t != files.end()) {
    out.tokenizer = t->second.local;
    files.erase(t);
  }
  // A single remaining file has no external data, so its name and folder do not matter and no
  // cache folder is needed.
  if (files.size() == 1) {
    out.graph = files.begin()->second.local;
    return out;
  }
  if (cache_root.empty()) return base::Fail(base::NewError("no cache directory for ONNX external data"));
  std::string keyed;
  // The map's order makes this key the same for the same set. A file that is added or fetched to
  // another local path changes the key, so a new folder is filled and the old one is left alone.
  for (const auto& [path, f] : files) keyed += path + '\0' + f.local + '\0';
  fs::path folder = fs::path(cache_root) / "external-data" / base::Sha256Hex(keyed);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", folder.string(), ec.message()));
  fs::permissions(folder, fs::perms::owner_all, ec);
  // Keeps two processes from removing and linking entries in the same folder at once. The one that
  // waited then finds the files in place and keeps them.
  auto lock = LockFile(ctx, (folder / ".lock").string());
  if (!lock) return base::Fail(base::Errorf("lock %s: %w", folder.string(), lock.error()));
  auto linked = LinkGraphFiles(folder.string(), FolderOf(model.graph), files, place);
  // Released by hand rather than left to the destructor, so that a failed unlock is reported
  // together with any linking error.
  auto released = lock->Release();
  auto err = base::Join({base::ErrorOf(linked), base::ErrorOf(released)});
  if (err) return base::Fail(err);
  // Only the file name is appended, since LinkGraphFiles has stripped the graph's folder:
  // "onnx/model.onnx" now lies directly in the cache folder as "model.onnx".
  out.graph = (folder / fs::path(model.graph).filename()).string();
  return out;
}

}  // namespace quorl::shared::onnx
