/*
 * Finds a program or library that is already on the machine and, when a checksum is pinned,
 * compares it. Find calls Locate, which turns a requirement into candidate file names, tries them
 * folder by folder and asks the loader cache last, for libraries only; the hit is then hashed,
 * through the HashCache if the Discovery has one. FindInSearch is a separate way in that expands
 * variables in path patterns and compares no checksum. The lookups return an empty string for not
 * found, whatever the cause; only hashing reports an error.
 */
#include "core/kernel/adapter/provision/discovery.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/hash.h"

extern char** environ;

namespace quorl::core::kernel::adapter::provision {

namespace {

// Caps on ldconfig's output, 16 MiB in all and 65536 bytes a line. A listing over the first is
// dropped whole; a line over the second ends the search, not just that line.
constexpr size_t kMaxLoaderCache = 16u << 20;
constexpr size_t kMaxLoaderLine = 64u << 10;

// stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The cast is needed because isalnum is undefined for negative values, which a plain char above
// 127 can have.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The pattern's matches in sorted order; none for a malformed pattern.
std::vector<std::string> Glob(const std::string& pattern) {
  // Zeroed so that globfree below is valid even when glob fails. With flags 0 the matches come
  // sorted and a backslash escapes a special character, which EscapeGlob relies on.
  glob_t found{};
  std::vector<std::string> out;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return out;
}

std::string FirstRegular(const std::string& pattern) {
  for (const std::string& match : Glob(pattern)) {
    if (IsRegularFile(match)) return match;
  }
  return "";
}

// A folder's own characters taken literally in a pattern.
std::string EscapeGlob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// The lock is not held while hashing, so a large file does not block other lookups. Two threads
// may therefore hash the same file at once; both reads count and the later entry stands.
base::Result<std::string> HashCache::Hash(const std::string& path) {
  struct stat st {};
  // Without a stat there is nothing to compare an entry with, so HashFile runs uncached and
  // reports why the file cannot be opened.
  if (::stat(path.c_str(), &st) != 0) return HashFile(path);
  // Taken before the file is read: if the file is rewritten meanwhile, the entry keeps the old
  // time and the next call hashes again. A time of 5 s and 20 ns becomes 5000000020.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.size == st.st_size && it->second.mtime_ns == mtime &&
        it->second.ino == st.st_ino && it->second.dev == st.st_dev) {
      return it->second.digest;
    }
  }
  // A failed read returns here, so errors are neither cached nor counted.
  QUORL_ASSIGN_OR_RETURN(std::string digest, HashFile(path));
  std::lock_guard lock(mu_);
  ++reads_;
  entries_[path] = Entry{st.st_size, mtime, st.st_ino, st.st_dev, digest};
  return digest;
}

int64_t HashCache::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::vector<std::string> GetSystemDirs(const Environment& env) {
  std::vector<std::string> out;
  const std::string path = env.Get("PATH");
  size_t start = 0;
  // Empty parts are kept: "/a::/b" gives "/a", "" and "/b", and an empty PATH gives one empty
  // entry. Locate skips them.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (const char* dir :
       {"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/usr/local/lib", "/usr/lib", "/usr/lib64",
        "/opt/homebrew/lib", "/usr/lib/amd64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
    out.emplace_back(dir);
  }
  return out;
}

Discovery NewDiscovery(const Environment& env) {
  Discovery out;
  out.dirs = GetSystemDirs(env);
  // The function itself is stored, so ldconfig runs only when a library lookup has found nothing
  // in the folders.
  out.ldconfig = ReadLoaderCache;
  return out;
}

std::string ReadLoaderCache() {
  return RunLoaderCache({"/sbin/ldconfig", "/usr/sbin/ldconfig", "/usr/bin/ldconfig", "/bin/ldconfig"},
                        std::chrono::seconds(5));
}

std::string RunLoaderCache(const std::vector<std::string>& programs, std::chrono::milliseconds limit) {
  std::string program;
  // Only the first executable candidate is run; if it fails, the later ones are not tried.
  for (const std::string& candidate : programs) {
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return "";
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the dup2 below
  // gives it a standard output without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program;
  std::string arg1 = "-p";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The parent's write end is closed next, because read reports end of file only once no writer is
  // left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return "";
  }
  std::string out;
  bool failed = false;
  // One deadline covers the whole run. The time left is worked out anew on each pass, so output
  // that trickles in cannot stretch the limit; less than a millisecond left rounds to 0 and counts
  // as expired.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failed = true;
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      failed = true;
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > kMaxLoaderCache) {
      failed = true;
      break;
    }
  }
  ::close(fds[0]);
  // Killed before the wait, as a child that is still running would hold up waitpid. The wait is
  // needed in either case, or the child would stay as a zombie.
  if (failed) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return out;
}

// With HOME=/h and V unset, "$HOME/${V}/x" gives "/h//x" and false. A "$" that starts no name, as
// in "$/", "${}" or an unclosed "${", is copied as it stands, and scanning goes on with the
// character after it.
std::pair<std::string, bool> ExpandPattern(std::string_view pattern, const Environment& env) {
  std::string out;
  bool complete = true;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '$' || i + 1 >= pattern.size()) {
      out += pattern[i++];
      continue;
    }
    std::string name;
    size_t next = i + 1;
    if (pattern[next] == '{') {
      const size_t close = pattern.find('}', next + 1);
      if (close == std::string_view::npos) {
        out += pattern[i++];
        continue;
      }
      name = std::string(pattern.substr(next + 1, close - next - 1));
      next = close + 1;
    } else {
      size_t end = next;
      while (end < pattern.size() && IsNameChar(pattern[end])) ++end;
      name = std::string(pattern.substr(next, end - next));
      next = end;
    }
    if (name.empty()) {
      out += pattern[i++];
      continue;
    }
    std::string value = env.Get(name);
    if (value.empty()) complete = false;
    out += value;
    i = next;
  }
  return {out, complete};
}

std::string FindInSearch(const std::vector<std::string>& patterns, const Environment& env) {
  for (const std::string& pattern : patterns) {
    auto [expanded, complete] = ExpandPattern(pattern, env);
    // With ROOT unset, "$ROOT/lib" would shrink to "/lib" and match something unrelated. A
    // relative pattern would depend on the working directory.
    if (!complete || expanded.empty() || expanded.front() != '/') continue;
    if (std::string found = FirstRegular(expanded); !found.empty()) return found;
  }
  return "";
}

// The names are in order of preference and may be patterns: "libz.so.*" finds versioned files
// where there is no plain "libz.so". An unknown kind gives no names, so nothing is found.
std::vector<std::string> GetFileNames(std::string_view kind, std::string_view name, const Platform& platform) {
  const std::string n(name);
  const bool windows = platform.os == "windows";
  if (kind == "binary") {
    if (windows) return {n + ".exe", n};
    return {n};
  }
  if (kind == "runtime") {
    if (windows) return {"lib" + n + ".so", "lib" + n + ".dylib", n + ".dll", "lib" + n + ".so.*"};
    return {"lib" + n + ".so", "lib" + n + ".so.*"};
  }
  return {};
}

std::string FindInDir(const std::string& folder, const std::vector<std::string>& candidates) {
  // Only the folder is escaped, "/opt/a[1]" becoming "/opt/a\[1\]"; the candidates are not, so
  // that their "*" still matches.
  std::string base = EscapeGlob(folder);
  if (!base.empty() && base.back() != '/') base += '/';
  for (const std::string& candidate : candidates) {
    if (std::string found = FirstRegular(base + candidate); !found.empty()) return found;
  }
  return "";
}

// For the name "z", the line "libz.so.1 (libc6,x86-64) => /lib/libz.so.1" starts with "libz.so"
// and gives "/lib/libz.so.1". Lines without an arrow, such as a heading, are skipped, and the
// first match wins.
std::string FindInLoaderCache(std::string_view listing, std::string_view name) {
  const std::string prefix = "lib" + std::string(name) + ".so";
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    if (line.size() > kMaxLoaderLine) return "";
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    line = TrimBlanks(line);
    const size_t arrow = line.find("=>");
    if (arrow == std::string_view::npos) continue;
    const std::string_view left = TrimBlanks(line.substr(0, arrow));
    const std::string_view right = TrimBlanks(line.substr(arrow + 2));
    if (left.starts_with(prefix) && !right.empty()) return std::string(right);
  }
  return "";
}

base::Result<std::string> HashFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::Errorf("open %s: %s", path, std::string(std::strerror(errno))));
  base::Sha256 digest;
  std::string buffer(1u << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(base::Errorf("read %s: %s", path, std::string(std::strerror(err))));
    }
    if (n == 0) break;
    digest.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.FinishHex();
}

std::string GetFoundPin(const DependencyRequirement& requirement, const Platform& platform) {
  if (!requirement.ChecksumSHA256.empty()) return requirement.ChecksumSHA256;
  auto source = requirement.GetSource(platform.os, platform.arch);
  if (!source) return "";
  return GetReadySum(*source);
}

std::string Locate(const Discovery& discovery, const DependencyRequirement& requirement) {
  if (requirement.Kind != "binary" && requirement.Kind != "runtime") return "";
  std::string name = requirement.ID;
  // A non-empty "binary" entry replaces the ID as the name to look for, for libraries as well as
  // programs.
  if (auto it = requirement.Metadata.find("binary"); it != requirement.Metadata.end() && !it->second.empty()) {
    name = it->second;
  }
  // Checked before the name goes into a glob pattern, where it is not escaped.
  if (!IsPlainName(name)) return "";
  const std::vector<std::string> candidates = GetFileNames(requirement.Kind, name, discovery.platform);
  for (const std::string& dir : discovery.dirs) {
    // An empty folder would make the pattern relative to the working directory.
    if (dir.empty()) continue;
    if (std::string found = FindInDir(dir, candidates); !found.empty()) return found;
  }
  if (requirement.Kind == "runtime" && discovery.ldconfig) {
    std::string found = FindInLoaderCache(discovery.ldconfig(), name);
    // The cache may be stale: only a file that is there now counts.
    if (!found.empty() && IsRegularFile(found)) return found;
  }
  return "";
}

std::string Find(const Discovery& discovery, const DependencyRequirement& requirement) {
  std::string found = Locate(discovery, requirement);
  if (found.empty()) return "";
  const std::string pin = GetFoundPin(requirement, discovery.platform);
  // Without a pin the file is accepted as found; with one, a file that cannot be hashed is treated
  // like one that differs.
  if (pin.empty()) return found;
  auto digest = discovery.hashes ? discovery.hashes->Hash(found) : HashFile(found);
  if (!digest || *digest != pin) return "";
  return found;
}

}  // namespace quorl::core::kernel::adapter::provision
