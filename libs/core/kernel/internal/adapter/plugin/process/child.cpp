/*
 * Decides which program and working folder a plugin process may use, filters its environment,
 * starts it, and keeps its process and its last failed start. Paths are compared as text first
 * (CleanAbsolute, IsInside) and again after Resolve has followed the links, so a link is judged by
 * where it leads. Environment entries are admitted by name, and a secret marker overrules both the
 * fixed list and the plugin's own declarations. Starter::Start runs a Command as given and repeats
 * none of these checks, so validation has to come before it. Child and StartFailure each guard
 * their fields with their own mutex.
 */
#include "core/kernel/internal/adapter/plugin/process/child.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/random.h"
#include "platform/syserror.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace quorl::core::kernel::internal::adapter::plugin::process {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII only, so the result does not depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBlank(const std::string& s) { return Trim(s).empty(); }

// lexically_normal keeps a final slash. Left in place, it would make parent_path return the folder
// itself and lstat follow a link instead of examining it. A lone "/" stays.
std::string StripTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The path with every link resolved; fails when some part does not exist.
base::Result<std::string> Resolve(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::Fail(platform::MakeSysError("resolve", path, ec.value()));
  return real.string();
}

QUORL_DEFINE_ERROR(ErrEscapes, kPermissionDenied, "plugin entrypoint escapes plugin directory")

QUORL_DEFINE_ERROR(ErrTemporary, kPermissionDenied, "executing plugin binaries from temporary directory is prohibited")

base::Result<std::string> CheckBrokenLink(const std::string& realDir, const std::string& program,
                                          const base::Error& resolveErr) {
  // Runs only for a link that failed to resolve, and every path through it returns an error. The
  // checks merely choose which one: a target in a temporary folder or outside the plugin is
  // reported as such, anything else with the original cause.
  std::error_code ec;
  fs::path target = fs::read_symlink(program, ec);
  if (ec) return base::Fail(base::Errorf("resolve entrypoint symlink: %w", resolveErr));
  // A relative target counts from the link's own folder: /p/x pointing to "../outside/missing"
  // gives /outside/missing once cleaned.
  if (target.is_relative()) target = fs::path(program).parent_path() / target;
  const std::string absolute = CleanAbsolute(target.string());
  if (absolute.empty()) {
    return base::Fail(base::Errorf("resolve entrypoint symlink target: %w",
                                   platform::MakeSysError("resolve", target.string(), EINVAL)));
  }
  if (IsSystemTempDir(absolute)) return base::Fail(ErrTemporary());
  if (!IsInside(realDir, absolute)) return base::Fail(ErrEscapes());
  // A dangling link never runs, even one that points inside.
  return base::Fail(base::Errorf("resolve entrypoint symlink: %w", resolveErr));
}

}  // namespace

std::string CleanAbsolute(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return "";
  // ".." is removed as text, without asking the file system, so this also works for paths that do
  // not exist.
  return StripTrailingSlash(abs.lexically_normal().string());
}

bool IsInside(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  // The relative path tells the answer: from /p, the path /p/a gives "a", /p itself gives ".", and
  // /px gives "../px", which a plain prefix comparison would wrongly accept.
  const fs::path rel = fs::path(path).lexically_relative(folder);
  if (rel.empty()) return false;
  const std::string r = rel.string();
  // Testing for "../" with its slash keeps a child named "..data" inside.
  return r != ".." && !r.starts_with("../");
}

// Reads the environment anew on each call, so a changed variable takes effect at once.
std::vector<std::string> SystemTempDirs() {
  std::vector<std::string> names;
  const char* tmpdir = std::getenv("TMPDIR");
  names.push_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  for (const char* var : {"TEMP", "TMP"}) {
    const char* value = std::getenv(var);
    // A std::string cannot be built from a null pointer, so an unset variable becomes an empty
    // name, which the loop below skips.
    names.push_back(value != nullptr ? value : "");
  }
  std::vector<std::string> dirs;
  auto add = [&](const std::string& dir) {
    if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  for (const auto& name : names) {
    // A name of blanks would otherwise become a folder of that name under the current directory.
    if (IsBlank(name)) continue;
    const std::string absolute = CleanAbsolute(name);
    add(absolute);
    // Both forms are needed because callers may hold a path from either side of a link. A folder
    // that does not exist adds only its absolute form.
    if (auto real = Resolve(absolute)) add(*real);
  }
  return dirs;
}

bool IsSystemTempDir(const std::string& path) {
  const std::string absolute = CleanAbsolute(path);
  if (absolute.empty()) return false;
  auto real = Resolve(absolute);
  for (const auto& dir : SystemTempDirs()) {
    // The textual test also covers paths that do not exist yet; the resolved one catches a link
    // elsewhere that leads into a temporary folder.
    if (IsInside(dir, absolute)) return true;
    if (real && IsInside(dir, *real)) return true;
  }
  return false;
}

base::Result<std::string> ValidateExecutablePath(const std::string& pluginDir, const std::string& entrypoint) {
  if (IsBlank(entrypoint)) return base::Fail(base::NewError("plugin entrypoint is empty"));
  const std::string dir = CleanAbsolute(pluginDir);
  if (dir.empty()) {
    return base::Fail(base::Errorf("resolve plugin directory: %w", platform::MakeSysError("resolve", pluginDir, EINVAL)));
  }
  // Joining with an absolute entrypoint discards dir, so such an entrypoint passes only if it
  // already names a path inside the plugin folder.
  const std::string program = CleanAbsolute((fs::path(dir) / entrypoint).string());
  if (program.empty()) {
    return base::Fail(base::Errorf("resolve binary path: %w", platform::MakeSysError("resolve", entrypoint, EINVAL)));
  }
  if (!IsInside(dir, program)) return base::Fail(ErrEscapes());
  // dir is tested as well because a missing program cannot be resolved: if dir is a link into a
  // temporary folder, only resolving dir itself reveals it.
  if (IsSystemTempDir(program) || IsSystemTempDir(dir)) return base::Fail(ErrTemporary());
  // Resolved paths must be compared with a resolved folder. If /a/p links to /b/p, the program
  // resolves to /b/p/server, which is not inside /a/p.
  const std::string realDir = Resolve(dir).value_or(dir);

  auto real = Resolve(program);
  if (!real) {
    struct stat st{};
    // lstat does not follow the link, which separates a dangling link from a program that is
    // simply absent.
    if (::lstat(program.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return CheckBrokenLink(realDir, program, real.error());
    return program;  // a missing program fails when it is started
  }
  if (IsSystemTempDir(*real)) return base::Fail(ErrTemporary());
  if (!IsInside(realDir, *real)) return base::Fail(ErrEscapes());
  // The link's target is returned, so the path that was checked is the path that gets started.
  return *real;
}

namespace {

// Inside base, lexically and with both sides' links resolved.
bool IsWithin(const std::string& base, const std::string& target) {
  if (IsBlank(base) || IsBlank(target)) return false;
  const std::string b = CleanAbsolute(base), t = CleanAbsolute(target);
  // Both comparisons must hold: a link inside base that leads out fails the second, a path outside
  // that leads in fails the first.
  if (b.empty() || t.empty() || !IsInside(b, t)) return false;
  auto rb = Resolve(b);
  auto rt = Resolve(t);
  // Resolving needs existing paths, so a folder that does not exist is refused.
  if (!rb || !rt) return false;
  return IsInside(*rb, *rt);
}

}  // namespace

base::Result<std::string> ValidateWorkingDirectory(const std::string& dir, const std::string& sandbox,
                                                   const std::string& vault) {
  if (IsBlank(dir)) return base::Fail(base::NewError("working directory cannot be empty"));
  const std::string absolute = CleanAbsolute(dir);
  if (absolute.empty()) {
    return base::Fail(base::Errorf("resolve working directory: %w", platform::MakeSysError("resolve", dir, EINVAL)));
  }
  if (IsSystemTempDir(absolute)) return base::Fail(ErrTemporary());
  // The accepted path is returned with its links unresolved, unlike the one from
  // ValidateExecutablePath.
  if (IsWithin(sandbox, absolute) || (!IsBlank(vault) && IsWithin(vault, absolute))) return absolute;
  return base::Fail(base::NewError("plugin working directory escapes plugin sandbox and vault"));
}

bool IsSecretEnvName(std::string_view name) {
  const std::string upper = Upper(name);
  for (const char* marker : {"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL", "AUTH"}) {
    // Matches anywhere in the name, so AUTHOR is refused for containing AUTH.
    if (upper.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool IsWhitelistedEnv(std::string_view name) {
  const std::string n = Upper(Trim(name));
  // The marker test precedes the list and the prefixes, so QUORL_TEST_KEY is refused despite its
  // prefix.
  if (n.empty() || IsSecretEnvName(n)) return false;
  static const char* const kExact[] = {"PATH",      "TEMP",        "TMP",        "TMPDIR",      "USER",
                                       "HOME",      "LANG",        "APPDATA",    "LOCALAPPDATA", "SYSTEMROOT",
                                       "SYSTEMDRIVE", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",   "SSL_CERT_DIR",
                                       "SSL_CERT_FILE"};
  for (const char* exact : kExact) {
    if (n == exact) return true;
  }
  return n.starts_with("LC_") || n.starts_with("QUORL_TEST_");
}

bool IsDeclaredEnv(std::string_view name, const std::vector<std::string>& declared) {
  const std::string n = Upper(Trim(name));
  if (n.empty() || IsSecretEnvName(n)) return false;
  for (const auto& entry : declared) {
    // Declared names are upper-cased but not trimmed, so " HF_*" matches nothing.
    const std::string e = Upper(entry);
    if (!e.empty() && e.back() == '*') {
      // Only a final '*' is a wildcard: "HF_*" admits names starting with HF_, and a lone "*"
      // leaves an empty prefix that every non-secret name matches.
      if (n.starts_with(std::string_view(e).substr(0, e.size() - 1))) return true;
    } else if (e == n) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> SanitizeEnvironment(const std::vector<std::string>& parent,
                                             const std::vector<std::string>& added,
                                             const std::vector<std::string>& declared) {
  std::vector<std::string> out;
  for (const auto& entry : parent) {
    const size_t eq = entry.find('=');
    // Without '=' there is no name to judge, so the entry is dropped.
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(entry).substr(0, eq);
    if (IsWhitelistedEnv(name) || IsDeclaredEnv(name, declared)) out.push_back(entry);
  }
  // Added entries skip the name filter, and a name present on both sides is not merged.
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

std::vector<std::string> GetPluginVars(const std::string& pluginID, const std::string& vaultPath, int port,
                                       int hostPort, const std::string& token,
                                       const std::vector<std::string>& dependencyVars,
                                       const std::vector<std::string>& storageVars) {
  std::vector<std::string> vars = {
      "QUORL_VAULT_PATH=" + vaultPath,
      "QUORL_PLUGIN_PORT=" + std::to_string(port),
      std::string(kTokenVar) + "=" + token,
      "QUORL_PLUGIN_ID=" + pluginID,
  };
  // Zero or less means no host port, and the variable is left out rather than set to 0.
  if (hostPort > 0) vars.push_back("QUORL_HOST_PORT=" + std::to_string(hostPort));
  vars.insert(vars.end(), storageVars.begin(), storageVars.end());
  vars.insert(vars.end(), dependencyVars.begin(), dependencyVars.end());
  return vars;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  // The array ends with a null pointer and can itself be null once the environment has been
  // cleared.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Command NewCommand(const std::string& program, int port) {
  return Command{program, {"--port=" + std::to_string(port)}, "", {}};
}

std::vector<std::string> WithoutToken(std::vector<std::string> vars) {
  // Including '=' in the prefix removes only this exact name, not longer names that begin with it.
  std::erase_if(vars, [](const std::string& entry) { return entry.starts_with(std::string(kTokenVar) + "="); });
  return vars;
}

base::Result<platform::Spawned> Starter::Start(const Command& command) {
  platform::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.dir = command.dir;
  options.env = command.env;
  // A mark of this run alone: every process that inherits it descends from
  // the run and ends with it, even one that left its group and lost its
  // parent.
  QUORL_ASSIGN_OR_RETURN(std::string mark, base::SecureRandomHex(16));
  options.lineage = std::string(kRunVar) + "=" + mark;
  // Added to the copy in options, so the caller's command stays unmarked and can be started again
  // under a new mark.
  options.env.push_back(options.lineage);
  return platform::Spawn(options);
}

base::Result<void> SetNice(pid_t pid, int nice) { return platform::SetNice(pid, nice); }

void Child::SetProcess(std::shared_ptr<platform::Process> process) {
  std::lock_guard lock(mu_);
  // Must run before the move, while both pointers can still be compared. Setting the same process
  // again keeps the remembered value.
  if (process != process_) nice_.reset();
  process_ = std::move(process);
}

std::shared_ptr<platform::Process> Child::GetProcess() const {
  std::lock_guard lock(mu_);
  return process_;
}

pid_t Child::GetProcessID() const {
  std::lock_guard lock(mu_);
  return process_ ? process_->Pid() : 0;
}

base::Result<void> Child::SetNice(int nice) {
  std::lock_guard lock(mu_);
  // An empty nice_ equals no value, so the first call for a new process goes through. Without a
  // process the call succeeds and remembers nothing.
  if (!process_ || nice_ == nice) return base::Ok();
  nice_ = nice;  // a failed attempt is not retried for the same value
  // The qualifier is needed because the member SetNice hides the free function. The lock is held
  // throughout, so the process cannot be swapped in between.
  return process::SetNice(process_->Pid(), nice);
}

bool StartFailure::Record(base::Time at, base::Error cause) {
  std::lock_guard lock(mu_);
  // Read before cause_ is overwritten. Later failures replace the cause and time but return false.
  const bool first = !cause_;
  cause_ = std::move(cause);
  failedAt_ = at;
  return first;
}

bool StartFailure::Clear() {
  std::lock_guard lock(mu_);
  const bool had = static_cast<bool>(cause_);
  cause_ = base::Error();
  failedAt_ = base::Time();
  return had;
}

base::Error StartFailure::GetCause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

base::Time StartFailure::GetFailedAt() const {
  std::lock_guard lock(mu_);
  return failedAt_;
}

bool StartFailure::IsFailed() const {
  std::lock_guard lock(mu_);
  // cause_ alone marks a failure; the time plays no part.
  return static_cast<bool>(cause_);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::process
