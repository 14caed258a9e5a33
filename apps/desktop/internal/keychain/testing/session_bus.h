// A private D-Bus session for tests, with a gnome-keyring serving the Secret
// Service on it, or with no services at all. Everything lives in a temporary
// folder that stands in for HOME; the processes it started are stopped by
// their ids when it goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/testing/temp_tree.h"
#include "platform/process.h"

namespace quorl::desktop::internal::keychain::testing {

class SessionBus {
 public:
  // with_keyring: a gnome-keyring unlocked with a test password; otherwise
  // a bus that knows no service, so nothing owns org.freedesktop.secrets.
  static base::Result<std::unique_ptr<SessionBus>> Start(bool with_keyring);
  ~SessionBus();

  const std::string& Address() const { return address_; }
  std::string Home() const { return tree_.Path().string(); }
  // HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, PATH.
  const std::vector<std::string>& Env() const { return env_; }
  // Points this process's environment at the session (before the first
  // Secret Service call of the process).
  void Enter() const;

  // Runs a program of the machine (secret-tool) in the session: its exit
  // code and standard output.
  base::Result<std::pair<int, std::string>> Run(const std::string& program,
                                                const std::vector<std::string>& args) const;

 private:
  SessionBus() = default;

  base::testing::TempTree tree_;
  std::string address_;
  pid_t bus_pid_ = 0;
  std::shared_ptr<platform::Process> keyring_;
  // Kept open: a daemon that writes to a closed pipe would die of SIGPIPE.
  platform::File keyring_stdout_;
  std::vector<std::string> env_;
};

}  // namespace quorl::desktop::internal::keychain::testing
