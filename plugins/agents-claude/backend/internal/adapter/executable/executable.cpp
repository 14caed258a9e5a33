/*
 * Finds the program by trying candidates in a fixed order and returning the first that is a
 * runnable regular file. Find goes from the configured path over two environment variables and the
 * search path to the known install places, which are expanded as glob patterns. A candidate that
 * fails the check is passed over silently, so a wrong setting leads to the next source and not to
 * an error.
 */
#include "agents-claude/backend/internal/adapter/executable/executable.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quorl::plugins::agents_claude::backend::internal::adapter::executable {

bool IsRunnable(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // stat follows links, so a link to a program passes; folders are refused here because they often
  // carry the execute bit too.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

const std::vector<std::string>& SearchPlaces() {
  static const std::vector<std::string> places = {
      "~/.local/bin/claude",
      "~/.claude/local/claude",
      "~/Applications/Claude Code URL Handler.app/Contents/MacOS/claude",
      "/Applications/Claude Code URL Handler.app/Contents/MacOS/claude",
      "~/.bun/bin/claude",
      "~/.volta/bin/claude",
      "~/.npm-global/bin/claude",
      "~/.nvm/versions/node/*/bin/claude",
      "~/.nix-profile/bin/claude",
      "/opt/homebrew/bin/claude",
      "/usr/local/bin/claude",
      "/run/current-system/sw/bin/claude",
      "/nix/var/nix/profiles/default/bin/claude",
  };
  return places;
}

namespace {

// Makes a path literal for glob: "/home [x]" becomes "/home \[x]". A "]" needs no escape once its
// "[" has one.
std::string EscapeGlob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {  // sorted
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return out;
}

}  // namespace

Finder::Finder(FinderOptions options) : options_(std::move(options)) {}

std::string Finder::Env(const char* name) const {
  if (options_.getenv) return options_.getenv(name);
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string Finder::Find(std::string_view configured) const {
  if (IsRunnable(std::string(configured))) return std::string(configured);
  for (const char* name : {"QUORL_CLAUDE_COMMAND", "CLAUDE_COMMAND"}) {
    const std::string value = Env(name);
    if (IsRunnable(value)) return value;
  }
  const std::string path = Env("PATH");
  // An empty entry means the current folder, as in a shell. The <= lets a trailing one in: for
  // "/a:" start becomes 3, the size, and "." is tried last.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/claude";
    if (IsRunnable(candidate)) return candidate;
    start = end + 1;
  }
  const std::string home = options_.home.empty() ? Env("HOME") : options_.home;
  for (const auto& place : SearchPlaces()) {
    std::string pattern;
    if (place.starts_with("~/")) {
      if (home.empty()) continue;
      // Only the home part is escaped, so a "*" in the place itself still matches.
      pattern = EscapeGlob(home) + "/" + place.substr(2);
    } else {
      pattern = place;
    }
    // Blanks in the known places are plain characters to glob already.
    for (const auto& match : Glob(pattern)) {
      if (IsRunnable(match)) return match;
    }
  }
  return {};
}

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::executable
