// A stand-in for the host endpoint that plugins call, for the tests of the
// SDK and of every plugin: a Connect server of the vault, window, store,
// log, process release, queue, text, search, dependency and health services
// over temporary vault folders, served in this process (in memory) or on
// 127.0.0.1.
//
//   FakeHost host({.plugins = {{.token = "t", .id = "acme.notes", .permissions = {"vault:read"}}}});
//   auto client = NewHostVaultServiceClient(host.NewInMemoryClient(), host.BaseUrl(), bearer("t"));
//   host.Program("HostVaultService/ReadFile", {.code = 4, .detail = "x"});
//   EXPECT_EQ(host.Requests("HostVaultService/ReadFile").size(), 1u);
//
// It keeps the host's rules that plugins meet: the bearer token, the vault
// that "Quorl-Vault" names (not found when it names none the host lists),
// the host's path rules, by the host's own code (links that lead out or go
// round, the application's folder, NUL bytes, backslashes, device names,
// names too long; files.h and shared/vaultpath/disk), its moves of notes,
// folders and links as entries and its removals into the vault's trash,
// which a table of hostile paths holds against the host itself,
// permissions per plugin, the batch and page limits, the timed vault lock and
// content-hash baselines, kept search runs, the queue's order and the rules
// of health items. It is no second host: it keeps no index and watches
// nothing; lookups (names, types, links, frontmatter), the change feed, the
// search hits and the index's answers come from what the test gives
// (controls.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/testing/fakehost/controls.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/hostwindow.pb.h"
#include "quorl/v1/logs.pb.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::testing::fakehost {

// A running plugin as the host knows it: its token and what it may do.
struct Plugin {
  std::string token;
  std::string id;
  // "vault:read", "vault:write", "vault:manage", "window:focus", ...
  std::set<std::string> permissions;
};

// A vault on the host's list, made as a fresh temporary folder with files.
struct VaultSpec {
  std::string id;
  std::string name;
  std::vector<base::testing::TreeEntry> files;
};

// What the lookups answer, per vault; the host reads no index.
struct Lookups {
  // note path -> its reference
  std::map<std::string, ::quorl::v1::HostNoteRef> notes;
  // note path -> its type
  std::map<std::string, std::string> types;
  // name -> the paths it names
  std::map<std::string, std::vector<std::string>> named;
  // links of the vault, read by GetLinks (from) and GetBacklinks (to)
  std::vector<::quorl::v1::HostLink> links;
  // note path -> its frontmatter as a JSON object
  std::map<std::string, std::string> frontmatter;
  // note path -> the source id its frontmatter is answered with (0 without)
  std::map<std::string, int64_t> source_ids;
};

struct Options {
  std::vector<VaultSpec> vaults = {{.id = "V1", .name = "One", .files = {}}};
  // The vault the window shows, the one a call without "Quorl-Vault" gets;
  // empty: the window shows none.
  std::string shown = "V1";
  std::vector<Plugin> plugins = {{.token = "token-1",
                                  .id = "test.plugin",
                                  .permissions = {"vault:read", "vault:write", "vault:manage", "window:focus"}}};
  // The clock of the vault lock's hold and of programmed delays; null: the
  // machine's clock. Not owned; it outlives the host.
  base::Clock* clock = nullptr;
  // Whether the host has a window (the window service answers no window without).
  bool window = true;
  // Whether the host keeps log entries of plugins.
  bool logs = true;
  // How long LockVault's lease holds without UnlockVault.
  std::chrono::nanoseconds lock_hold = std::chrono::seconds(120);
};

// A programmed answer of one procedure, in place of the host's own. Fields
// combine: a delay and then the host's answer, a delay and then a code, ...
struct Reply {
  // Waited on the host's clock before anything else (the call's end cuts it short).
  std::chrono::nanoseconds delay{0};
  // Never answers; the call ends with the caller's context.
  bool hang = false;
  // The call fails with this RPC status and message.
  std::optional<base::ErrorCode> status;
  std::string message;
  // The answer carries only this error code, with detail where the answer
  // has a "detail" field.
  int32_t code = 0;
  std::string detail;
  // Answers the method's message with nothing but code and detail set, even
  // when code is 0 (an answer without stat, content, ...).
  bool bare = false;
  // How many calls it answers; -1: every call until cleared.
  int times = -1;
};

// One request as the host received it.
struct Recorded {
  // "/quorl.v1.HostVaultService/ReadFile"
  std::string procedure;
  shared::protocol::connect::Headers header;
  std::shared_ptr<const google::protobuf::Message> message;
};

// An entry that a plugin wrote to the host's log.
struct LogEntry {
  ::quorl::v1::LogLevel level = ::quorl::v1::LOG_LEVEL_UNSPECIFIED;
  // Always the calling plugin's id, whatever the request said.
  std::string source;
  std::string message;
  std::map<std::string, std::string> properties;
};

class FakeHost {
 public:
  explicit FakeHost(Options options = {});
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The HTTP handler of every service, for any transport.
  std::shared_ptr<shared::protocol::connect::HttpHandler> Handler() const;
  // An HTTP client that reaches this host in memory; use it with BaseUrl().
  std::shared_ptr<shared::protocol::connect::HttpClient> NewInMemoryClient() const;
  // The base address of clients: the loopback address once Listen ran, else
  // a placeholder that the in-memory client ignores.
  std::string BaseUrl() const;
  // Serves on 127.0.0.1 on a port the system chooses; once.
  base::Result<void> Listen();
  // The port Listen got; 0 before.
  uint16_t Port() const;
  // The whole environment of a plugin process this host starts: the test's
  // own (as the host passes it on) with the host's port, after Listen. The
  // token goes on the plugin's standard input, as the host hands it over.
  std::vector<std::string> PluginEnvironment() const;

  // Programs a procedure ("HostVaultService/ReadFile" or its full path).
  void Program(std::string_view procedure, Reply reply);
  void ClearPrograms();

  // Every request received, in order; only those of one procedure when named.
  std::vector<Recorded> Requests(std::string_view procedure = {}) const;
  // The messages of one procedure's requests, typed.
  template <typename T>
  std::vector<T> Sent(std::string_view procedure) const {
    std::vector<T> out;
    for (const Recorded& r : Requests(procedure)) {
      T msg;
      msg.CopyFrom(*r.message);
      out.push_back(std::move(msg));
    }
    return out;
  }

  // The folder of a vault on the list; empty for an unknown id.
  std::filesystem::path VaultPath(std::string_view id) const;
  // The window now shows this vault (empty: none).
  void Show(std::string id);
  // The answers of the lookups for one vault.
  void SetLookups(std::string_view vault_id, Lookups lookups);
  // The window's open tabs and the active one.
  void SetTabs(std::vector<::quorl::v1::OpenTab> tabs, std::string active_id);
  // The notes and files the window was asked to show, in order.
  std::vector<std::string> Focused() const;
  // The log entries plugins wrote, in order.
  std::vector<LogEntry> Logs() const;
  // Names of the vault locks held now.
  std::vector<std::string> HeldLocks() const;
  // Tells every WatchMoves stream that the index changed.
  void SignalMoves();
  // Ends every WatchMoves stream open now, with an RPC error or cleanly.
  void EndMoves(base::Error err = {});

  // The change feed, work queue, texts, search runs and index, model files
  // and health items, as a test drives and reads them.
  fakehost::Feed& Feed();
  WorkQueue& Queue();
  fakehost::Texts& Texts();
  fakehost::Searches& Searches();
  ModelFiles& Models();
  HealthItems& Health();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// options with its first plugin known by token: the token a test hands the
// plugin program on its standard input, which is the one it calls with.
Options WithPluginToken(Options options, std::string token);

// The full procedure path of a short name: "HostVaultService/ReadFile" ->
// "/quorl.v1.HostVaultService/ReadFile"; a full path is kept.
std::string ProcedurePath(std::string_view procedure);

}  // namespace quorl::plugin::sdk::testing::fakehost
