// The editor's window opened in-process as the programs open it
// (editorplugins::Window::Open), over a host of the harness's own that runs
// no plugin or over the test's, on a temporary index and vault list, its page handler mounted
// on a loopback server, for the tests and benchmarks that check the
// composed window over real HTTP. The editor takes the harness's resources
// whole, so that a test lends it stand-ins for the plugins' hooks.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editorplugins/window.h"
#include "core/kernel/container/host/host.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::container::editor::testing {

struct Reply {
  int status = 0;
  std::string body;
};

// A vault folder with its identity file and the given notes (path, content).
Vault MakeVault(const std::filesystem::path& root, const std::string& id, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& notes);

class Harness {
 public:
  // A temporary folder holding "data/index.db" and "config/vaults.json".
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The configuration on the temporary folder.
  Config config;
  Resources resources;
  EditorOptions options;
  // The host the window opens over, such as a test's real plugin host,
  // which lends the window the page's plugins and is lent its share; it
  // must outlive the window (Drop before it goes). It opens the index
  // once, so that a test that opens again after Close needs its own host.
  // Null: one of the harness's own that runs no plugin, made at each Open.
  host::Host* host = nullptr;
  // Runs once the editor is open, before its page handler is built (what
  // the shell sets up first, such as the themes).
  std::function<void(Editor&)> before_serving;

  // Puts the vault on the list.
  void Register(const Vault& vault);
  // Opens the window and serves its page handler; the failure of the open,
  // which leaves the index closed. A second open starts on a new host.
  base::Result<void> Open();
  // Closes the editor, then the index it was lent (the server keeps
  // serving, so that calls reach the shut window).
  base::Result<void> Close();
  // Stops the server, then closes and drops the window, so that no call
  // reaches a window that went and what it reaches may go before the
  // temporary folder does.
  void Drop();

  Editor& editor() { return window_->editor(); }
  // The index the editor was lent; the harness's host keeps it, closed
  // once the window closed, until the harness goes.
  adapter::index::DB& index() { return *opened_on_->index(); }
  bool IsOpen() const { return window_ != nullptr; }
  std::filesystem::path Path(std::string_view rel) const { return tree_.Path(rel); }
  std::string IndexPath() const { return config.paths.index_path; }
  // "http://127.0.0.1:PORT" of the page handler's server.
  std::string BaseUrl() const { return server_ ? server_->BaseUrl() : ""; }

  // A Connect call as JSON through the page handler.
  Reply Post(const std::string& procedure, const std::string& json, const std::string& caller = "");
  // The same call from plugin's frame: sent to the plugin's own host, which
  // is what makes the handler take the caller for that plugin.
  Reply PostFromFrame(const std::string& plugin, const std::string& procedure, const std::string& json);
  // Every line of the day files beside the index.
  std::vector<std::string> LogLines() const;

 private:
  Reply Send(const std::string& procedure, const std::string& json, const std::string& caller, const std::string& host);

  base::testing::TempTree tree_;
  // Before the window: it holds the index the window reads.
  std::unique_ptr<host::Host> own_host_;
  host::Host* opened_on_ = nullptr;  // own_host_ or host
  std::unique_ptr<editorplugins::Window> window_;
  // After the window, so that it stops before the window goes.
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;
  std::shared_ptr<shared::protocol::connect::HttpClient> http_;
};

}  // namespace quorl::core::kernel::container::editor::testing
