/*
 * Finds the Antigravity program, builds the command of a run, lists models and starts processes.
 * Both command makers go through MakeCommand, which sets up a private home and a run folder and
 * gathers arguments, environment and stdin; for a task with tools the result is then rewritten so
 * that bwrap runs the program with only chosen folders put back. The folders on disk belong to the
 * returned command, whose holder must call Release once the process has ended. When building
 * fails, what was created is removed before the error is returned.
 */
#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/process/agent.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity {

namespace fs = std::filesystem;
namespace shared = plugin::agents::process;
using nlohmann::json;

namespace {

// The listing's output is read up to this much; the rest is dropped.
constexpr size_t kListingLimit = 4u * 1024 * 1024;

// An existing entry that is not a folder and that we may run.
bool IsRunnable(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // status follows links, so a link counts as what it points to and a dangling one as missing.
  // Folders are ruled out by hand because their search permission would pass the X_OK test.
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

base::Error JoinTwo(base::Error a, base::Error b) {
  if (!a) return b;
  if (!b) return a;
  return base::Join({std::move(a), std::move(b)});
}

base::Error Released(const std::string& dir) {
  auto removed = shared::RemoveTree(dir);
  return removed ? base::Error() : removed.error();
}

// Links every entry of from into into, but skip; a missing from links nothing.
base::Result<void> LinkEntries(const fs::path& from, const fs::path& into, std::string_view skip) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  // A user without this folder has nothing to mirror, which is no failure; a path that exists but
  // is not a folder gives another error and does fail.
  if (ec == std::errc::no_such_file_or_directory) return base::Ok();
  if (ec) return base::Fail(base::Errorf("read %s: %s", from.string(), ec.message()));
  std::vector<base::Error> errs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      errs.push_back(base::Errorf("read %s: %s", from.string(), ec.message()));
      break;
    }
    const std::string name = it->path().filename().string();
    if (name == skip) continue;
    const fs::path link = into / name;
    std::error_code made;
    fs::create_symlink(it->path(), link, made);
    // A name already present keeps what it has. Other failures are gathered, so one entry that
    // cannot be linked does not keep the rest out.
    if (made && made != std::errc::file_exists) {
      errs.push_back(base::Errorf("link %s: %s", link.string(), made.message()));
    }
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

// A missing file, broken JSON or a document without an "mcpServers" object gives an empty object,
// so a user's broken configuration does not fail the run.
json ReadMCPServers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = base::ParseJson(text);
  if (!doc || !doc->is_object()) return json::object();
  const auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return json::object();
  return *servers;
}

// Whether path lies in folder or is it; both absolute and clean.
bool IsWithin(const std::string& folder, const std::string& path) {
  // The added slash keeps "/tmp2" from counting as inside "/tmp"; the root already ends in one.
  return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

// The path with its folder's links resolved, the last part as written; the
// path itself when its folder does not resolve.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  // Only the folder is resolved: the program may itself be a link, and the question is where that
  // link lies, not where it leads.
  const fs::path folder = fs::canonical(p.parent_path(), ec);
  return ec ? path : (folder / p.filename()).string();
}

// The existing folders among candidates, links resolved, each once and only
// the outermost of nested ones, parents first.
std::vector<std::string> HiddenFolders(const std::vector<std::string>& candidates) {
  std::vector<std::string> real;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    std::error_code ec;
    const fs::path path = fs::canonical(candidate, ec);
    // The root is left out, since an empty folder mounted there would cover the whole file system.
    // Candidates that do not exist drop out because canonical fails for them.
    if (ec || !fs::is_directory(path, ec) || path == "/") continue;
    real.push_back(path.string());
  }
  std::sort(real.begin(), real.end());
  std::vector<std::string> outer;
  for (const auto& path : real) {
    // Sorting puts a folder ahead of what lies in it, so one pass is enough: of "/tmp", "/tmp" and
    // "/tmp/run" only the first stays.
    if (std::none_of(outer.begin(), outer.end(), [&](const std::string& o) { return IsWithin(o, path); })) {
      outer.push_back(path);
    }
  }
  return outer;
}

// The symbolic links directly in folder (NixOS keeps its current system in
// /run), each with its target as written.
std::vector<std::pair<std::string, std::string>> LinksIn(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> links;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec) links.emplace_back(it->path().string(), target.string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

// Empty when neither source is set: FindIn then leaves "~/" places unexpanded, while MakeCommand
// refuses to build a command.
std::string HomeFrom(const Options& options) {
  if (!options.home.empty()) return options.home;
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

}  // namespace

// The prompt is not among the arguments; it reaches the program on stdin as the line WriteInput
// makes.
std::vector<std::string> GetPrintArgs() {
  return {"--print=", "--input-format", "stream-json", "--output-format", "stream-json"};
}

std::string WriteInput(std::string_view prompt) {
  // Key order is part of the line: "event" first.
  std::string out = R"({"event":"user","message":{"content":)";
  // dump escapes quotes and line breaks, so a prompt of several lines still makes one line of
  // input. The replace handler swaps invalid UTF-8 for U+FFFD, where the default handler would
  // throw.
  out += json(std::string(prompt)).dump(-1, ' ', false, json::error_handler_t::replace);
  out += "}}\n";
  return out;
}

std::string MakeMCPConfig(std::string_view url, std::string_view token, const std::string& user_file) {
  json servers = json::object();
  // Without an endpoint the document lists no servers at all, not even the user's own; answers and
  // tasks without tools run that way.
  if (!url.empty()) {
    servers["quorl"] = {{"type", "http"},
                        {"serverUrl", std::string(url)},
                        {"headers", {{"Authorization", "Bearer " + std::string(token)}}}};
    const json user = ReadMCPServers(user_file);
    for (auto it = user.begin(); it != user.end(); ++it) {
      if (it.key() != "quorl") servers[it.key()] = it.value();
    }
  }
  return json{{"mcpServers", servers}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

CLI::CLI(Options options) : options_(std::move(options)) {}

std::vector<std::string> CLI::GetPlaces() {
  return {"~/.local/bin/antigravity",      "~/.local/bin/agy",           "~/.antigravity/bin/antigravity",
          "/opt/homebrew/bin/antigravity", "/usr/local/bin/antigravity", "~/.nix-profile/bin/antigravity",
          "/run/current-system/sw/bin/antigravity"};
}

std::string CLI::FindIn(const std::vector<std::string>& preferred) const {
  // A configured path that cannot be run is passed over rather than reported, and the search goes
  // on as if none were given.
  if (!preferred.empty() && IsRunnable(preferred.front())) return preferred.front();
  for (const char* name : {"agy", "antigravity"}) {
    if (auto found = shared::LookPath(name)) return *found;
  }
  const std::string home = HomeFrom(options_);
  for (std::string place : GetPlaces()) {
    // substr(2) drops "~/" whole: a slash left in front would make the rest absolute, and joining
    // it would discard home. With home "/h", "~/.local/bin/agy" becomes "/h/.local/bin/agy".
    if (place.starts_with("~/") && !home.empty()) place = (fs::path(home) / place.substr(2)).string();
    if (IsRunnable(place)) return place;
  }
  return "agy";
}

std::string CLI::Find(std::string_view configured) const {
  std::vector<std::string> preferred;
  if (!configured.empty()) preferred.emplace_back(configured);
  std::string found = FindIn(preferred);
  // FindIn never returns an empty string and may have ended at its bare fallback name, so the
  // result is tested again; empty tells the caller that nothing was found.
  return IsRunnable(found) ? found : std::string();
}

std::vector<std::string> CLI::Environment() const {
  return options_.env.empty() ? plugin::sdk::server::hostcall::GetChildEnvironment() : options_.env;
}

namespace {

void AppendRunFlags(std::vector<std::string>& args, const ports::Run& run) {
  if (!run.Model.empty() && run.Model != "default") {
    args.push_back("--model");
    args.push_back(run.Model);
  }
  if (!run.Session.empty()) {
    args.push_back("--conversation");
    args.push_back(run.Session);
  }
}

}  // namespace

base::Result<ports::Command> CLI::MakeAnswerCommand(const std::string& program, const ports::Run& run) {
  std::vector<std::string> args = GetPrintArgs();
  AppendRunFlags(args, run);
  // The empty endpoint and token give a configuration without MCP servers. The program is started
  // directly, without bwrap and without the flag that skips permissions.
  return MakeCommand(program, std::move(args), run.Prompt, {}, {});
}

base::Result<ports::Command> CLI::MakeTaskCommand(const std::string& program, const ports::Run& run) {
  if (run.ToolsURL.empty()) return MakeAnswerCommand(program, run);
  std::string sandbox = options_.sandbox;
  if (sandbox.empty()) {
    auto found = shared::LookPath("bwrap");
    if (found) sandbox = *found;
  }
  // Checked before MakeCommand creates anything, so a refusal leaves no folders behind.
  if (sandbox.empty() || !IsRunnable(sandbox)) {
    return base::Fail(base::WrapWithMessage(
        "the sandbox program bwrap is not installed",
        {plugin::sdk::connection::NewTryNextError(plugin::sdk::connection::Reason::kUnavailable, {})}));
  }
  std::vector<std::string> args = GetPrintArgs();
  args.push_back("--dangerously-skip-permissions");
  AppendRunFlags(args, run);
  QUORL_ASSIGN_OR_RETURN(ports::Command command, MakeCommand(program, std::move(args), run.Prompt, run.ToolsURL,
                                                             run.ToolsToken));
  // The program asks no one before it acts: it may write only in its run
  // folder, its private home and the user's ".gemini", sees nothing else of
  // the user's home or of the temporary folders (other runs' files, the
  // sockets of the display, the session bus and key agents), and reaches no
  // other process: its own pid and IPC namespaces, a fresh /proc, a minimal
  // /dev and a session of its own, without capabilities when started by root.
  const std::string home = HomeFrom(options_);
  std::string private_home;
  // MakeCommand puts its own HOME last, so the last match is the private home even when the
  // inherited environment carries a HOME too.
  for (const auto& entry : command.Env) {
    if (entry.starts_with("HOME=")) private_home = entry.substr(5);
  }
  const std::vector<std::string> hidden = HiddenFolders({home, "/tmp", "/var/tmp", "/run", shared::TempRoot(),
                                                         options_.temp_root, fs::path(command.Dir).parent_path()});
  const auto is_hidden = [&](const std::string& path) {
    return std::any_of(hidden.begin(), hidden.end(), [&](const std::string& folder) { return IsWithin(folder, path); });
  };
  // bwrap applies these operations in the order given, and later mounts cover earlier ones: first
  // the whole root read-only, then empty folders over the hidden ones, then the few paths put
  // back. A bind moved ahead of its folder's tmpfs would be covered again.
  std::vector<std::string> wrapped = {"--unshare-pid", "--unshare-ipc", "--new-session", "--cap-drop", "ALL",
                                      "--ro-bind",     "/",             "/",             "--dev",      "/dev",
                                      "--proc",        "/proc"};
  for (const auto& folder : hidden) wrapped.insert(wrapped.end(), {"--tmpfs", folder});
  for (const auto& [link, target] : LinksIn("/run")) {
    if (is_hidden(link)) wrapped.insert(wrapped.end(), {"--symlink", target, link});
  }
  // Name resolution: the resolver's file often lives in /run.
  {
    std::error_code ec;
    const std::string resolver = fs::canonical("/etc/resolv.conf", ec).string();
    // For example, /etc/resolv.conf may lead to /run/systemd/resolve/stub-resolv.conf; only that
    // one file is put back. When the file is missing, canonical fails and nothing is added.
    if (!ec && is_hidden(resolver)) wrapped.insert(wrapped.end(), {"--ro-bind", resolver, resolver});
  }
  if (!home.empty()) {
    const std::string gemini = (fs::path(home) / ".gemini").string();
    std::error_code ec;
    // The private home holds links into this folder, which would dangle once the user's home is
    // emptied. bwrap fails on a missing bind source, hence the test.
    if (fs::is_directory(gemini, ec)) wrapped.insert(wrapped.end(), {"--bind", gemini, gemini});
  }
  // Both usually lie in a temporary folder emptied above, so they are bound back, writable, at the
  // same paths that HOME and --chdir name.
  wrapped.insert(wrapped.end(), {"--bind", private_home, private_home, "--bind", command.Dir, command.Dir});
  // The program itself is most often installed in the user's home
  // (~/.local/bin, ~/.antigravity/bin): its folder stays visible, read-only,
  // and the path it was found at a link to it, so that a program that finds
  // its own files from its real path still does.
  {
    std::error_code ec;
    const std::string real = fs::canonical(command.Path, ec).string();
    // Example: "~/.local/bin/agy" linking to "~/.antigravity/bin/antigravity" binds the second
    // folder and makes the link anew, while the rest of "~/.local/bin" stays out of sight.
    if (!ec && is_hidden(real)) {
      const std::string folder = fs::path(real).parent_path().string();
      wrapped.insert(wrapped.end(), {"--ro-bind", folder, folder});
    }
    if (!ec && real != command.Path && is_hidden(Resolved(command.Path))) {
      wrapped.insert(wrapped.end(), {"--symlink", real, command.Path});
    }
  }
  // The emptied folders read-only too: writes there fail rather than vanish.
  for (const auto& folder : hidden) wrapped.insert(wrapped.end(), {"--remount-ro", folder});
  wrapped.insert(wrapped.end(), {"--chdir", command.Dir, "--die-with-parent", "--", command.Path});
  wrapped.insert(wrapped.end(), command.Args.begin(), command.Args.end());
  command.Path = sandbox;
  command.Args = std::move(wrapped);
  return command;
}

// Makes the private home first and the run folder last, so a failing step knows what to remove:
// until the configuration is written only the home exists. On success the caller owns both through
// Release.
base::Result<ports::Command> CLI::MakeCommand(const std::string& program, std::vector<std::string> args,
                                              const std::string& prompt, const std::string& url,
                                              const std::string& token) {
  std::string input = WriteInput(prompt);
  // The private home.
  auto made = shared::MakeTempDirFrom(options_.temp_root, "quorl-antigravity-*");
  if (!made) return base::Fail(base::Errorf("set up the Antigravity home: %w", made.error()));
  const std::string private_home = *made;
  // Removes the half-made home and returns the cause, joined with the error of that removal if it
  // fails too.
  auto fail_home = [&](base::Error err) -> base::Result<ports::Command> {
    return base::Fail(base::Errorf("set up the Antigravity home: %w", JoinTwo(std::move(err), Released(private_home))));
  };
  const std::string home = HomeFrom(options_);
  if (home.empty()) return fail_home(base::NewError("the user's home folder is not known"));
  // Only ".gemini" is mirrored: the program gets no way into the rest of
  // the user's home (keys, shell files, other vaults) through its own.
  const fs::path gemini = fs::path(private_home) / ".gemini";
  const fs::path config = gemini / "config";
  std::error_code ec;
  fs::create_directories(config, ec);
  if (!ec) fs::permissions(gemini, fs::perms::owner_all, ec);
  if (!ec) fs::permissions(config, fs::perms::owner_all, ec);
  if (ec) return fail_home(base::Errorf("create %s: %s", config.string(), ec.message()));
  const fs::path user_gemini = fs::path(home) / ".gemini";
  // "config" must be a real folder here: through a link, the mcp_config.json written below would
  // land in the user's own folder.
  if (auto linked = LinkEntries(user_gemini, gemini, "config"); !linked) return fail_home(linked.error());
  if (auto linked = LinkEntries(user_gemini / "config", config, "mcp_config.json"); !linked) {
    return fail_home(linked.error());
  }
  const std::string document = MakeMCPConfig(url, token, (user_gemini / "config" / "mcp_config.json").string());
  const fs::path file = config / "mcp_config.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Access is narrowed before the content goes in, because the document can hold the bearer
    // token and the file's first permissions depend on the umask.
    if (out) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (out) out << document;
    if (!out || ec) return fail_home(base::Errorf("write %s: %s", file.string(), "the file could not be written"));
  }
  // The run folder.
  auto run_dir = shared::MakeTempDirFrom(options_.temp_root, "quorl-antigravity-run-*");
  if (!run_dir) {
    return base::Fail(
        base::Errorf("create the folder to run in: %w", JoinTwo(run_dir.error(), Released(private_home))));
  }
  std::vector<std::string> env = Environment();
  env.push_back("HOME=" + private_home);
  ports::Command command;
  command.Path = program;
  command.Args = std::move(args);
  command.Dir = *run_dir;
  command.Env = std::move(env);
  command.Stdin = std::move(input);
  // The paths are captured by value, so Release does not depend on the command object. Both
  // removals are tried even when one of them fails.
  command.Release = [private_home, dir = *run_dir]() -> base::Result<void> {
    base::Error err = JoinTwo(Released(private_home), Released(dir));
    if (err) return base::Fail(err);
    return base::Ok();
  };
  return command;
}

base::Result<std::vector<model::Model>> CLI::List(const base::Context& ctx, const std::vector<std::string>& command) {
  std::string program = command.empty() ? FindIn({}) : command.front();
  std::vector<std::string> args;
  if (command.size() > 1) args.assign(command.begin() + 1, command.end());
  args.push_back("models");
  auto [limited, release] = base::WithTimeout(ctx, options_.list_limit);
  auto child = shared::Start(limited, {.program = program, .args = std::move(args), .env = Environment()});
  if (!child) {
    release();
    return base::Fail(base::Errorf("list the models of %s: %w", program, child.error()));
  }
  std::string output;
  char buffer[8192];
  while (true) {
    auto got = (*child)->Output().Read(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    // Reading goes on past the limit, since a child whose pipe fills up would block until the time
    // limit. With 100 bytes of room left, a read of 8192 adds 100 and drops the rest.
    if (output.size() < kListingLimit) output.append(buffer, std::min(*got, kListingLimit - output.size()));
  }
  (*child)->CloseOutput();
  // The exit status decides: the output of a program that failed is not parsed.
  auto waited = (*child)->Wait();
  release();
  if (!waited) return base::Fail(base::Errorf("list the models of %s: %w", program, waited.error()));
  return model::Parse(output);
}

// Release is not called here, even when the start fails; the folders stay until the holder of the
// command releases them.
base::Result<std::unique_ptr<ports::Process>> Launcher::Start(const base::Context& ctx, const ports::Command& command) {
  auto child = shared::Start(ctx, {.program = command.Path,
                                   .args = command.Args,
                                   .dir = command.Dir,
                                   .env = command.Env,
                                   .input = command.Stdin,
                                   .tail = shared::kCommandTail});
  if (!child) return base::Fail(base::Errorf("start antigravity: %w", child.error()));
  return plugin::agents::runner::FromChild(std::move(*child), plugin::agents::runner::CredentialValues(command.Env));
}

}  // namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity
