// The whole program as its start puts it together (the plugin services, the
// settings, the real editor and its window), run on a thread of its own with
// a window shell that shows no window: it serves the window's page handler
// on loopback, as the real shell hands it the webview's requests, until the
// program is ended. For the tests and benchmarks of the composed program.
//
//   auto program = RunningProgram::Start({.options = {.registry_path = list, .vault = "Notes"},
//                                         .sources = MachineIn(root)});
//   Post((*program)->BaseUrl() + "/quorl.v1.SearchService/SearchText", ...);
//   (*program)->End();
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "desktop/app/options.h"
#include "desktop/internal/platform/paths.h"

namespace quorl::desktop::app::testing {

// A machine whose home and working folder are root/home and root, whose
// environment is this process's own, and whose program file is unknown (so
// no plugin folder is looked for beside it).
internal::platform::Sources MachineIn(const std::filesystem::path& root);

class RunningProgram {
 public:
  struct Config {
    app::Options options;
    internal::platform::Sources sources;
    // How long the start may take before Start gives up on it.
    std::chrono::seconds start_limit{120};
  };

  // Starts the program and returns once its window serves; the start's
  // failure, or that it did not come up within the limit, otherwise.
  static base::Result<std::unique_ptr<RunningProgram>> Start(Config config);
  // Ends the program when End was not called.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // "http://127.0.0.1:PORT" of the window's page handler.
  const std::string& BaseUrl() const { return base_url_; }
  // The shown window, as the shell hands it dropped files; valid until End.
  core::kernel::adapter::window::installation::Installation& Window() const { return *window_; }

  // Ends the window's loop and waits for the program's shutdown; the
  // program's failure. Later calls give the first answer.
  base::Result<void> End();
  // What the program wrote to its output and its errors; read them after
  // End, as the program's thread writes them unguarded.
  std::string Output() const;
  std::string Errors() const;

  struct State;

 private:
  RunningProgram() = default;

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::string base_url_;
  core::kernel::adapter::window::installation::Installation* window_ = nullptr;
  std::optional<base::Result<void>> ended_;
};

}  // namespace quorl::desktop::app::testing
