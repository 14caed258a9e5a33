// An HTTP proxy on loopback that logs every request it is sent (Debian's
// tinyproxy), for the tests of clients that must honour or must ignore the
// proxy variables of the environment.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "base/testing/eventually.h"
#include "platform/process.h"
#include "platform/testing/free_port.h"

namespace quorl::platform::testing {

class LoggingProxy {
 public:
  // Starts it with its configuration and log in folder; fails when tinyproxy
  // is missing (scripts/setup installs it) or never listens. The port is
  // let go for tinyproxy to take, and another process may take it first:
  // tinyproxy then ends at once, and is started again on another port.
  base::Result<void> Start(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(kProgram)) return base::Fail(base::NewError("tinyproxy is missing: run scripts/setup"));
    log_ = folder / "proxy.log";
    const auto conf = folder / "proxy.conf";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      port_ = FreePort();
      if (port_ == 0) return base::Fail(base::NewError("no free loopback port"));
      std::filesystem::remove(log_);
      std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << log_.string()
                          << "\"\nLogLevel Connect\nMaxClients 16\nAllow 127.0.0.1\n";
      SpawnOptions options;
      options.program = kProgram;
      options.args = {"-d", "-c", conf.string()};
      auto spawned = Spawn(options);
      if (!spawned) return base::Fail(spawned.error());
      spawned_ = std::move(*spawned);
      // Whatever holds the port accepts the probe; only tinyproxy's own log
      // tells that it was tinyproxy.
      bool ended = false;
      const bool listens = base::testing::Eventually([&] {
        ended = HasEnded(spawned_.process->Pid());
        return ended || (Accepts(port_) && LoggedAConnection());
      });
      if (listens && !ended) return base::Ok();
      (void)spawned_.process->Kill();
      (void)spawned_.process->Wait(base::Context::Background());
      spawned_ = {};
      if (!ended) break;
    }
    return base::Fail(base::NewError("tinyproxy did not listen"));
  }
  ~LoggingProxy() {
    if (!spawned_.process) return;
    (void)spawned_.process->Signal(SIGTERM);
    (void)spawned_.process->Wait(base::Context::Background());
  }

  // "http://127.0.0.1:PORT".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request lines it logged, one a line. Its log level for connections
  // is also named "CONNECT", and the readiness probe is a connection, so only
  // the request lines count.
  std::string Requests() const {
    std::ifstream in(log_);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      if (line.find("Request (file descriptor") != std::string::npos) out += line + "\n";
    }
    return out;
  }

 private:
  static constexpr char kProgram[] = "/usr/bin/tinyproxy";
  static constexpr int kAttempts = 10;

  static bool Connect(int fd, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Whether the child has ended, without reaping it (its Process does).
  static bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  bool LoggedAConnection() const {
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Connect (file descriptor") != std::string::npos) return true;
    }
    return false;
  }
  static bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = Connect(fd, port);
    ::close(fd);
    return ok;
  }

  uint16_t port_ = 0;
  std::filesystem::path log_;
  Spawned spawned_;
};

}  // namespace quorl::platform::testing
