/*
 * Finds the codex executable on disk. One search tries a preferred path, then the folders of PATH,
 * then a fixed list of install places, and ends in a bare name. Installation::Find turns that last
 * resort into an empty answer, while ResolveProgram passes it on to its caller.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {

namespace {

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, which a string must not be built from; unset and
  // empty read alike.
  return value == nullptr ? std::string() : std::string(value);
}

// "codex" in the folders of PATH, as the shell finds it.
std::string SearchPath(const std::string& path) {
  // The <= gives a trailing colon its turn: "/a:" yields "/a", then an empty entry, which stands
  // for the current folder.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/codex";
    if (IsRunnable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& KnownPlaces() {
  static const std::vector<std::string> places = {
      "~/.local/bin/codex",      "~/.codex/bin/codex",   "~/.npm-global/bin/codex",  "~/.bun/bin/codex",
      "/opt/homebrew/bin/codex", "/usr/local/bin/codex", "~/.nix-profile/bin/codex", "/run/current-system/sw/bin/codex",
  };
  return places;
}

bool IsRunnable(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // A folder can pass the X_OK check too, so only regular files count; stat follows links, so a
  // linked program is accepted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string FindCodexIn(const std::vector<std::string>& places, std::string_view preferred,
                        const SearchOptions& options) {
  if (IsRunnable(std::string(preferred))) return std::string(preferred);
  if (std::string found = SearchPath(options.path ? *options.path : FromEnv("PATH")); !found.empty()) return found;
  const std::string home = options.home ? *options.home : FromEnv("HOME");
  for (const auto& place : places) {
    std::string candidate = place;
    if (place.starts_with("~/") && !home.empty()) {
      // substr(2) drops the slash with the tilde, because joining an absolute path would replace
      // home: "/home/a" and "~/.bun/bin/codex" give "/home/a/.bun/bin/codex".
      candidate = (std::filesystem::path(home) / place.substr(2)).lexically_normal().string();
    }
    if (IsRunnable(candidate)) return candidate;
  }
  return "codex";
}

std::string Installation::Find(std::string_view configured) const {
  std::string found = FindCodexIn(KnownPlaces(), configured, options_);
  // The bare name is the search's last resort, not a program found.
  if (found == "codex" && configured != "codex") return {};
  return IsRunnable(found) ? found : std::string();
}

std::string ResolveProgram(std::string_view program, const SearchOptions& options) {
  // A given program is returned without a check that it exists or can run.
  if (!program.empty()) return std::string(program);
  return FindCodexIn(KnownPlaces(), "", options);
}

}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
