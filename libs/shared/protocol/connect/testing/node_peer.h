// Runs the Node.js peer (interop_peer.cjs) as a child process, for the interop
// tests and the benchmarks.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quorl::shared::protocol::connect::testing {

// Where the peer, its packages and the schema's descriptor set lie, given the
// source and build folders.
struct NodePeerPaths {
  std::string script;
  std::string node_modules;
  std::string descriptor_set;

  static NodePeerPaths Of(const std::string& source_dir, const std::string& descriptor_set) {
    return {source_dir + "/libs/shared/protocol/connect/interop_peer.cjs",
            source_dir + "/third_party/connect-node/node_modules", descriptor_set};
  }
  // Empty when everything is there; else what is missing.
  std::string Missing() const {
    for (const auto& p : {script, node_modules + "/@connectrpc/connect-node/package.json", descriptor_set}) {
      if (!std::filesystem::exists(p)) return p + " is missing (scripts/setup fetches the Node packages)";
    }
    return {};
  }
};

class NodePeer {
 public:
  // Starts "node script args..." with stdin and stdout on pipes.
  NodePeer(const NodePeerPaths& paths, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv_s = {"node", paths.script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = {"NODE_PATH=" + paths.node_modules};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("NODE_PATH=")) continue;
      env_s.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~NodePeer() {
    CloseStdin();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    if (stdout_ != nullptr) std::fclose(stdout_);
  }

  bool started() const { return pid_ > 0; }

  // One line of the peer's output without its line feed; false at the end.
  bool ReadLine(std::string& line) {
    line.clear();
    if (stdout_ == nullptr) return false;
    int c;
    while ((c = std::fgetc(stdout_)) != EOF) {
      if (c == '\n') return true;
      line += static_cast<char>(c);
    }
    return !line.empty();
  }

  std::string ReadAll() {
    std::string all, line;
    while (ReadLine(line)) all += line + "\n";
    return all;
  }

  // Writes all of text to the peer's standard input.
  bool Send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void CloseStdin() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

  // The exit status; -1 when it did not exit normally.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
  bool waited_ = false;
};

}  // namespace quorl::shared::protocol::connect::testing
