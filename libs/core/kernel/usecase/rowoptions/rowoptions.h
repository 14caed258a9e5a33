// Row options: the rows a plugin's setting offers to whoever picks a
// connection, and the options of row fields (a model name, say) that only
// the provider plugin can list. Complete answers are kept in the provider
// plugin's cache, keyed by the question and by the version of everything the
// answer may depend on, and refreshed in the background when the connection
// changes or after a successful call while the plugin runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/port/provider/connection_lookup.h"
#include "core/kernel/port/provider/connection_pages.h"
#include "core/kernel/port/provider/provider.h"
#include "core/kernel/port/search/rerank_rows.h"

namespace quorl::core::kernel::usecase::rowoptions {

namespace dc = domain::connection;
namespace mc = domain::modelcall;

using Options = std::vector<mc::Option>;
using Strings = std::map<std::string, std::string>;

// The provider plugin's cache file of option lists. A file that cannot be
// read reads as not found (the storage reports it itself).
class ListFiles {
 public:
  virtual ~ListFiles() = default;
  virtual std::optional<std::vector<dc::OptionList>> ReadOptionLists(const std::string& plugin_id) = 0;
  virtual void WriteOptionLists(const std::string& plugin_id, const std::vector<dc::OptionList>& lists) = 0;
};

class ConfigRevisions {
 public:
  virtual ~ConfigRevisions() = default;
  virtual std::string GetPluginConfigRevision(const std::string& plugin_id) = 0;
};

// The same question: connection, field, row options and operations.
bool SameRequest(const dc::OptionList& a, const dc::OptionList& b);
// Answered by the same versions of connection, plugin, configuration and grants.
bool SameVersion(const dc::OptionList& a, const dc::OptionList& b);

// The cache, read from the plugin's file on every use, under one lock.
class Lists {
 public:
  Lists(ListFiles* files, ConfigRevisions* configs) : files_(files), configs_(configs) {}

  std::optional<Options> Get(const std::string& plugin_id, const dc::OptionList& request);
  // Keeps the list, replacing the same request and older versions of the
  // connection; nothing when a newer revision is kept already.
  void Put(const std::string& plugin_id, const dc::OptionList& list);
  void Drop(const std::string& plugin_id, const std::string& connection_id);
  std::vector<dc::OptionList> ListRequests(const std::string& plugin_id, const std::string& connection_id);
  // Marks a refresh from the running plugin; false while one is under way.
  bool Begin(const std::string& connection_id);
  void End(const std::string& connection_id);
  std::string ConfigRevision(const std::string& plugin_id) { return configs_ ? configs_->GetPluginConfigRevision(plugin_id) : ""; }

 private:
  ListFiles* files_;
  ConfigRevisions* configs_;
  std::mutex mu_;
  std::set<std::string> refreshing_;
};

using port::provider::GrantRevision;

// Lent; each outlives the row options.
struct OptionsDeps {
  const port::provider::ConnectionResolver* resolve = nullptr;
  const port::provider::ConnectionSecrets* read_secrets = nullptr;
  port::provider::ProviderSource* source = nullptr;     // activates the plugin for the question
  port::provider::RunningProviders* running = nullptr;  // only plugins that run
  Lists* lists = nullptr;
  port::provider::OperationTitles* titles = nullptr;    // optional
  const port::provider::GrantRevisions* grants = nullptr;
};

inline constexpr std::chrono::seconds kAnswerTime{2};
inline constexpr std::chrono::seconds kGrantedAnswerTime{15};
inline constexpr std::chrono::seconds kRefreshLimit{30};

class RowOptions final : public port::provider::RowOptionRefresh {
 public:
  explicit RowOptions(OptionsDeps deps) : deps_(std::move(deps)) {}
  // Waits for the background refreshes it started.
  ~RowOptions() override;

  // From the cache when it can.
  base::Result<Options> ListOptions(const base::Context& ctx, const std::string& connection_id,
                                    const std::string& field, const Strings& options,
                                    const std::vector<std::string>& operations);
  // Always from the provider, asked not to answer from its own cache.
  base::Result<Options> RefreshOptions(const base::Context& ctx, const std::string& connection_id,
                                       const std::string& field, const Strings& options,
                                       const std::vector<std::string>& operations) override;
  // Renews the connection's kept lists in the background.
  void RefreshConnection(const std::string& connection_id);
  // Renews them from the running plugin, one refresh per connection at most.
  void RefreshRunning(const std::string& connection_id);
  void DropConnection(const std::string& plugin_id, const std::string& connection_id);

  // Waits until no background refresh runs (for tests and shutdown).
  void WaitIdle();

 private:
  struct Field {
    dc::Resolved resolved;
    dc::ConnectionField field;
  };
  struct Request {
    dc::OptionList list;
    std::chrono::nanoseconds answer_time{};
  };
  base::Result<Options> Read(const base::Context& ctx, const std::string& connection_id, const std::string& field,
                             const Strings& options, const std::vector<std::string>& operations, bool fresh);
  base::Result<Field> ResolveField(const base::Context& ctx, const std::string& connection_id,
                                   const std::string& field);
  base::Result<Request> NewRequest(const Field& field, const Strings& options,
                                   const std::vector<std::string>& operations);
  base::Result<Options> AskProvider(const base::Context& ctx, port::provider::Provider& provider,
                                    const std::string& operation, const Strings& secrets, const Request& request,
                                    const dc::Resolved& resolved, bool fresh);
  void RefreshKept(const base::Context& ctx, const std::string& connection_id,
                   const std::function<std::optional<port::provider::Lease>(const base::Context&, const std::string&)>&
                       open,
                   bool fresh);
  void Spawn(std::function<void()> task);

  OptionsDeps deps_;
  std::mutex tasks_mu_;
  std::condition_variable tasks_idle_;
  int tasks_ = 0;
};

// The failure of an option question: the caller's context error when it
// ended, else ErrProviderUnavailable with the reason's text.
base::Error Failed(const base::Context& ctx, dc::FailureReason reason);

// Rows of a plugin's setting as offered to callers (reranking among them),
// and their options.
class Rows final : public port::search::RerankRows {
 public:
  // Lent, and outlive the rows; options may be null: rows only (search).
  Rows(const port::provider::ConnectionResolver& resolve, const port::provider::ConnectionRows& rows,
       RowOptions* options)
      : resolve_(resolve), rows_(rows), options_(options) {}

  base::Result<std::vector<mc::Row>> ListRows(const std::string& plugin_id,
                                              const std::string& operation) const override;
  base::Result<Options> ListRowOptions(const base::Context& ctx, const std::string& plugin_id,
                                       const std::string& operation, const std::string& connection_id,
                                       const std::string& field, const Strings& options) const;

 private:
  const port::provider::ConnectionResolver& resolve_;
  const port::provider::ConnectionRows& rows_;
  RowOptions* options_;
};

}  // namespace quorl::core::kernel::usecase::rowoptions
