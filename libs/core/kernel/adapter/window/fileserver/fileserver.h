// The loopback file server: the page plays recordings, shows videos and
// pictures and opens documents of the vaults through addresses on a small
// HTTP server of its own. Each address carries a token of its own (an HMAC
// under a key made once per run), so a page can use only the addresses this
// run gave out, and a fingerprint of the file, so a changed file is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/window/closer.h"
#include "core/kernel/port/windowfiles/windowfiles.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::fileserver {

using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// 32 random bytes as 64 lower-case hexadecimal digits.
base::Result<std::string> NewToken();
// Only for a non-empty wanted token of the same length; looks at every byte.
bool IsTokenEqual(std::string_view wanted, std::string_view received);

struct FileServer {
  std::function<Vault()> vaults;                                     // the shown vault
  port::window::TaskNotices* tasks = nullptr;                               // may be absent
  std::shared_ptr<const port::windowfiles::VaultFileOpener> open;  // may be absent
  uint16_t port = 0;                                                 // 0: any free port
};

class Loopback {
 public:
  // on_stop (may be empty) hears, once, that serving failed by itself;
  // addresses are no longer given out from then on.
  static base::Result<std::shared_ptr<Loopback>> Listen(const base::Context& ctx, FileServer files,
                                                        std::function<void(const base::Error&)> on_stop = nullptr);
  ~Loopback();

  // "http://127.0.0.1:PORT"
  const std::string& BaseAddress() const { return address_; }
  // The address of a vault file with the stat's fingerprint; empty once stopped.
  std::string Address(const Vault& vault, const FileStat& stat) const;
  std::string PluginFileAddress(const Vault& vault, int64_t size, const std::string& plugin_id,
                                std::string_view path) const;
  // For the frame origins of a plugin's stored file.
  void SetPlugins(std::shared_ptr<page::PluginServices> plugins) { std::atomic_store(&plugins_, std::move(plugins)); }
  // Stops accepting and ends open requests.
  void Close();

  // The token of one address, given the text after "/<token>/" and the
  // query: an address holds the token of its own rest.
  std::string TokenFor(std::string_view rest, std::string_view query) const;

  struct Impl;

 private:
  Loopback() = default;
  void Serve(shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response);
  void ServeVaultFile(shared::protocol::connect::HttpRequest& request,
                      shared::protocol::connect::ResponseWriter& response, const std::string& vault_id,
                      const std::string& path);
  void ServePluginFile(shared::protocol::connect::HttpRequest& request,
                       shared::protocol::connect::ResponseWriter& response, std::string_view rest);
  void Stream(shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response,
              base::ReadSeekCloser& body, base::Time modtime);

  FileServer files_;
  std::string key_;  // the run's key, raw bytes
  std::string address_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<page::PluginServices> plugins_;
};

// The page's view of the running server: addresses, or none while none runs.
// The window's close stops what it still plays.
class Media final : public port::window::WindowCloser {
 public:
  void SetPlaying(std::shared_ptr<Loopback> loopback) { std::atomic_store(&playing_, std::move(loopback)); }
  std::shared_ptr<Loopback> Playing() const { return std::atomic_load(&playing_); }
  void ClosePlaying();
  base::Result<void> Close(const base::Context& ctx) override;
  std::string GetMediaAddress(const Vault& vault, const FileStat& stat) const;
  std::string GetPluginFileAddress(const Vault& vault, int64_t size, const std::string& plugin_id,
                                   std::string_view path) const;

 private:
  std::shared_ptr<Loopback> playing_;
};

// Percent-escapes one path segment ("/" too).
std::string EscapeSegment(std::string_view text);

}  // namespace quorl::core::kernel::adapter::window::fileserver
