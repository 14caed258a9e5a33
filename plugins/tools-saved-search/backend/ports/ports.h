// What the saved-search plugin uses of the host, as the interfaces its use
// cases are written against; the SDK's host clients stand behind them in
// the program (service) and in-memory fakes in the tests.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"

namespace quorl::plugins::tools_saved_search::backend::ports {

namespace host = ::quorl::plugin::sdk::host;

// The vault the window shows.
class Window {
 public:
  virtual ~Window() = default;
  virtual base::Result<host::domain::Vault> GetVault(const base::Context& ctx) const = 0;
};

// The host's task list.
class Tasks {
 public:
  virtual ~Tasks() = default;
  virtual base::Result<void> ReportTask(const base::Context& ctx, const host::Task& task) const = 0;
  virtual base::Result<void> FinishTask(const base::Context& ctx, std::string_view id) const = 0;
};

// The notes of one vault.
class Notes {
 public:
  virtual ~Notes() = default;
  virtual base::Result<host::FileContent> Read(const base::Context& ctx, std::string_view path) const = 0;
  virtual base::Result<host::domain::FileStat> Write(const base::Context& ctx, std::string_view path,
                                                     std::string content,
                                                     const host::domain::FileStat& baseline) const = 0;
  virtual base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const = 0;
  virtual base::Result<void> Scan(const base::Context& ctx, std::vector<std::string> paths) const = 0;
  virtual base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx,
                                                                std::string_view type) const = 0;
};

class NoteLookup {
 public:
  virtual ~NoteLookup() = default;
  // Paths the host does not know are absent.
  virtual base::Result<std::map<std::string, host::domain::NoteRef>> GetNotes(
      const base::Context& ctx, std::vector<std::string> paths) const = 0;
};

// The host's kept searches of one vault.
class Search {
 public:
  virtual ~Search() = default;
  virtual base::Result<std::string> StartSearch(const base::Context& ctx, const host::SearchStart& start) const = 0;
  virtual base::Result<host::SearchState> GetSearch(const base::Context& ctx, std::string_view id,
                                                    const host::SearchRead& read) const = 0;
  virtual base::Result<void> RemoveSearch(const base::Context& ctx, std::string_view id) const = 0;
  virtual base::Result<host::SearchFunctions> ListSearchFunctions(const base::Context& ctx) const = 0;
};

// The plugin's store of one vault.
class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string content) const = 0;
  virtual base::Result<void> Delete(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<std::vector<host::StoreFile>> List(const base::Context& ctx) const = 0;
};

// Debug entries of the process's log.
class Log {
 public:
  virtual ~Log() = default;
  virtual void Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const = 0;
};

// Random bytes.
class Entropy {
 public:
  virtual ~Entropy() = default;
  virtual void Fill(std::span<uint8_t> out) const = 0;
};

}  // namespace quorl::plugins::tools_saved_search::backend::ports
