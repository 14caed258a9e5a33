// The floor of each embedding recipe in a vault: a record in the plugin's
// store (the manual floor, its switch and the last calibration), and the
// floor that record asks for written into the host's search policy, only
// when the host holds another value.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/search.h"
#include "tools-search-relevance/backend/usecase/relevance/calibration.h"

namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance {

// "the calibration is not started": an API call before the mount started it.
const base::Error& ErrNotStarted();
// "search relevance needs the search index, the store and the queue of the
// host": a mount without one of those clients.
const base::Error& ErrNoHostParts();

struct Record {
  std::string Recipe;
  bool IsManual = false;
  double ManualFloor = 0;
  std::optional<relevance::Calibration> Calibration;
};

class Records {
 public:
  virtual ~Records() = default;
  // Not found: the empty record and false.
  virtual base::Result<std::pair<Record, bool>> Read(const base::Context& ctx, const std::string& recipe) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, const Record& record) const = 0;
};

enum class Source { kDefault, kManual, kCalibrated, kModel };

struct State {
  double Floor = 0;
  relevance::Source Source = Source::kDefault;
  std::string Model;
  double AutomaticFloor = 0;
  bool IsManual = false;
  double ManualFloor = 0;
  std::optional<relevance::Calibration> Calibration;
};

struct Probe {
  bool DoesPass = false;
  double BestSimilarity = 0;
  double Floor = 0;
};

// The host ports of one vault, fresh for each operation.
struct Ports {
  std::unique_ptr<plugin::sdk::host::SearchIndex> Index;
  std::unique_ptr<plugin::sdk::host::SearchPolicy> Policy;
  std::unique_ptr<plugin::sdk::host::NoteLookup> Lookup;
  std::unique_ptr<relevance::Records> Records;
};

using Open = std::function<Ports(const std::string& vault)>;

class Floors {
 public:
  Floors(Open open, Calibrator calibrator) : open_(std::move(open)), calibrator_(std::move(calibrator)) {}

  base::Result<State> Get(const base::Context& ctx, const std::string& vault) const;
  base::Result<std::pair<Outcome, State>> Calibrate(const base::Context& ctx, const std::string& vault);
  base::Result<State> Set(const base::Context& ctx, const std::string& vault, bool isManual, double floor);
  base::Result<Probe> ProbeQuery(const base::Context& ctx, const std::string& vault, std::string_view query) const;
  base::Result<void> Ensure(const base::Context& ctx, const std::string& vault);

 private:
  Open open_;
  Calibrator calibrator_;
  // One for all vaults: two calibrations never run at once, and a manual
  // change never interleaves with one.
  std::mutex mu_;
};

}  // namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance
