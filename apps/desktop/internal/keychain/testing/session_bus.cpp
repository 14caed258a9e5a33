/*
 * Runs a private D-Bus session bus for tests, with or without an unlocked gnome-keyring on it.
 * Start builds a temporary home, launches the bus, adds its address to the environment list and
 * only then starts the keyring, which needs that address. Enter copies the list into this process,
 * and Run hands it to a child program, so both reach the private bus. The destructor stops the
 * keyring and then the bus.
 */
#include "desktop/internal/keychain/testing/session_bus.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"

namespace quorl::desktop::internal::keychain::testing {
namespace {

namespace fs = std::filesystem;

// A session bus that activates nothing: no service folders.
constexpr std::string_view kBareConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks the bus itself who owns the name, so the question does not start a service. A failed
// connection or call counts as no owner, which lets the caller simply ask again.
bool HasOwner(const std::string& address, const char* name) {
  GError* err = nullptr;
  // The message bus flag makes GIO send the Hello that a bus expects before other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  bool owned = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&err);
  // The connection was opened for this call alone, so closing it disturbs no other user of the
  // bus.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

// A failed read gives empty text, which Start then reports as a missing address.
std::string ReadAll(platform::File& f) { return f.ReadAll().value_or(""); }

}  // namespace

base::Result<std::unique_ptr<SessionBus>> SessionBus::Start(bool with_keyring) {
  // Held from the start, so an early return runs the destructor on whatever has been recorded in
  // it by then.
  std::unique_ptr<SessionBus> s(new SessionBus());
  const fs::path root = s->tree_.Path();
  fs::create_directories(root / "data");
  // Made owner-only just below, as XDG_RUNTIME_DIR is required to be.
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  const char* path = std::getenv("PATH");
  // Only PATH comes from the host; home and the XDG folders lie in the temporary tree, which keeps
  // the keyring's files there.
  s->env_ = {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
             "XDG_RUNTIME_DIR=" + (root / "run").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
             std::string("PATH=") + (path ? path : "/usr/bin:/bin")};

  std::vector<std::string> args = {"--fork", "--print-address=1", "--print-pid=1"};
  if (with_keyring) {
    args.insert(args.begin(), "--session");
  } else {
    const fs::path config = root / "bus.conf";
    std::ofstream(config) << kBareConfig;
    args.insert(args.begin(), "--config-file=" + config.string());
  }
  QUORL_ASSIGN_OR_RETURN(auto bus, platform::Spawn({.program = "/usr/bin/dbus-daemon", .args = args, .env = s->env_}));
  QUORL_RETURN_IF_ERROR(bus.stdin_writer.Close());
  const std::string printed = ReadAll(bus.stdout_reader);
  // Reaped by hand: Process::Wait would also kill the child's process group,
  // which the forked daemon may not have left yet.
  int status = 0;
  (void)::waitpid(bus.process->Pid(), &status, 0);
  // Two lines are expected, the address and then the pid. From "unix:path=/tmp/x\n4242\n" the
  // break is at 16, so the address is the first 16 characters and the pid is read from 17.
  const size_t line = printed.find('\n');
  if (line == std::string::npos) return base::Fail(base::NewError("dbus-daemon printed no address: " + printed));
  s->address_ = printed.substr(0, line);
  // This is the forked daemon's pid, not that of the spawned process, which has exited. Missing or
  // unreadable text gives 0, refused below.
  s->bus_pid_ = static_cast<pid_t>(std::atoi(printed.c_str() + line + 1));
  if (s->bus_pid_ <= 0) return base::Fail(base::NewError("dbus-daemon printed no pid: " + printed));
  s->env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + s->address_);

  if (with_keyring) {
    QUORL_ASSIGN_OR_RETURN(auto keyring,
                           platform::Spawn({.program = "/usr/bin/gnome-keyring-daemon",
                                            .args = {"--foreground", "--unlock", "--components=secrets"},
                                            .env = s->env_}));
    // An empty password would leave no "login" collection to store into.
    QUORL_RETURN_IF_ERROR(keyring.stdin_writer.WriteAll("quorl-test-password\n"));
    QUORL_RETURN_IF_ERROR(keyring.stdin_writer.Close());
    s->keyring_ = keyring.process;
    // Kept open while the keyring runs, as writing to a pipe without a reader would raise SIGPIPE
    // in it.
    s->keyring_stdout_ = std::move(keyring.stdout_reader);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The daemon takes its name some time after it starts, so returning earlier would let a test
    // find no Secret Service.
    while (!HasOwner(s->address_, "org.freedesktop.secrets")) {
      if (std::chrono::steady_clock::now() > until) {
        return base::Fail(base::NewError("gnome-keyring-daemon did not take org.freedesktop.secrets"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return s;
}

SessionBus::~SessionBus() {
  if (keyring_) {
    (void)keyring_->Kill();
    (void)keyring_->Wait(base::Context::Background());
  }
  // The pid check matters: kill with 0 would signal this process's own group.
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
}

// Overwrites the variables for the whole process and does not restore them. As setenv is not
// thread-safe, call it before other threads may read the environment.
void SessionBus::Enter() const {
  for (const std::string& entry : env_) {
    // Split at the first equals sign only, since a bus address such as unix:path=/tmp/x contains
    // one too.
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

base::Result<std::pair<int, std::string>> SessionBus::Run(const std::string& program,
                                                          const std::vector<std::string>& args) const {
  QUORL_ASSIGN_OR_RETURN(auto child, platform::Spawn({.program = program, .args = args, .env = env_}));
  QUORL_RETURN_IF_ERROR(child.stdin_writer.Close());
  // Read to the end before waiting, or a child with more output than the pipe holds would never
  // exit.
  std::string out = ReadAll(child.stdout_reader);
  QUORL_ASSIGN_OR_RETURN(const auto status, child.process->Wait(base::Context::Background()));
  // A child ended by a signal gives -1, which no normal exit code can be.
  return std::make_pair(status.signal != 0 ? -1 : status.code, std::move(out));
}

}  // namespace quorl::desktop::internal::keychain::testing
