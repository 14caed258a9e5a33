// The model call: a plugin's rows of connections for one operation, tried in
// order until a provider answers or a failure says to stop. Each failed row
// is judged (pass to the next row, try the same row once more, or stop); a
// row that failed for a reason the provider gave is cooled down and, when a
// later row answers, reported once as set aside.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/port/provider/connection_lookup.h"
#include "core/kernel/port/provider/provider.h"
#include "core/kernel/usecase/modelcall/queues.h"

namespace quorl::core::kernel::usecase::modelcall {

using Secrets = std::map<std::string, std::string>;

// What the host endpoint lends: one model call.
class ModelCalls {
 public:
  virtual ~ModelCalls() = default;
  virtual base::Result<std::string> Call(const base::Context& ctx, const std::string& plugin_id,
                                         const domain::modelcall::Request& request,
                                         const domain::modelcall::Send& send) = 0;
};

// Lent; each outlives the calls.
struct CallsDeps {
  const port::provider::ConnectionResolver* resolve = nullptr;
  const port::provider::ConnectionSecrets* read_secrets = nullptr;
  const port::provider::ConnectionRows* rows = nullptr;
  port::provider::OperationTitles* titles = nullptr;  // optional
  port::provider::ProviderSource* source = nullptr;
  base::Clock* clock = nullptr;
  Queues* queues = nullptr;
  port::provider::SetAsideNotices* notices = nullptr;  // optional
  domain::connection::Cooldowns* cooldown = nullptr;
};

class Calls final : public ModelCalls {
 public:
  explicit Calls(CallsDeps deps) : deps_(std::move(deps)) {}

  // Errors: ErrNoConnectionServes; "read the rows of <plugin>: <cause>";
  // AllFailedError; StoppedError; the caller's own Send error; the
  // context's error; a resolving error other than a missing connection or
  // type.
  base::Result<std::string> Call(const base::Context& ctx, const std::string& plugin_id,
                                 const domain::modelcall::Request& request,
                                 const domain::modelcall::Send& send) override;

 private:
  struct AsideRow {
    std::string id;
    std::string name;
    int64_t revision = 0;
    domain::connection::FailureReason reason{};
    bool is_discovered = false;
  };
  struct Outcome {
    enum class Kind { kAnswered, kStop, kPassed } kind = Kind::kPassed;
    std::string bytes;
    std::string name;
    base::Error stop;
    domain::connection::Failure failure;
    std::optional<AsideRow> aside;
    bool again = false;
  };
  struct RowCall;
  struct CallState;

  Outcome RunRow(const base::Context& ctx, const domain::connection::Row& row,
                 const domain::modelcall::Request& request, CallState& call);
  base::Result<std::string> CallOnce(const base::Context& ctx, RowCall& row, const domain::modelcall::Request& request,
                                     CallState& call);
  void ReportSetAside(const std::vector<AsideRow>& asides, const std::string& next_name);

  CallsDeps deps_;
};

// The model call reached through whatever the host endpoint lends now; none
// yet gives ErrNoConnectionServes.
class ForwardedCalls final : public ModelCalls {
 public:
  explicit ForwardedCalls(std::function<ModelCalls*()> get) : get_(std::move(get)) {}
  base::Result<std::string> Call(const base::Context& ctx, const std::string& plugin_id,
                                 const domain::modelcall::Request& request,
                                 const domain::modelcall::Send& send) override;

 private:
  std::function<ModelCalls*()> get_;
};

// The rows with the preferred row first (or alone when exclusive).
std::vector<domain::connection::Row> PutPreferredFirst(std::vector<domain::connection::Row> rows,
                                                       const std::optional<domain::modelcall::PreferredRow>& preferred);

}  // namespace quorl::core::kernel::usecase::modelcall
