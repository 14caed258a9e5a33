// Connections that provider plugins find on the machine by themselves (the
// operation "connections.detected"): asked of each plugin, kept per
// connection type and plugin version, stored in the plugin storage so they
// survive a restart, and listed beside the configured ones. Answers are
// outside input: names are checked, only declared text, number and boolean
// fields are kept, secret and fixed fields never.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/signal.h"
#include "base/threads.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/port/plugin/cache_files.h"
#include "core/kernel/port/provider/connection_types.h"
#include "core/kernel/port/provider/detections.h"
#include "core/kernel/port/provider/provider.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {

namespace dc = domain::connection;

inline constexpr std::string_view kDetectOperation = "connections.detected";
inline constexpr size_t kMaxDetectedName = 64;  // characters
inline constexpr std::chrono::minutes kAskAgainAfter{10};
inline constexpr std::chrono::seconds kBackgroundLimit{30};
// An answer file far larger than any answer is not read.
inline constexpr size_t kMaxAnswerFile = 1 << 20;

// The connection types of the plugins the host knows.
using ConnectionTypes = port::provider::DeclaredTypes;

// The connections of one answer for one type, as the type declares them.
std::vector<dc::Connection> MakeConnections(const dc::Type& type,
                                            const std::vector<domain::modelcall::DetectedConnection>& found);

class Detection final : public port::provider::Detections {
 public:
  // source opens under question leases.
  Detection(ConnectionTypes* types, port::provider::ProviderSource* source, base::Clock* clock)
      : types_(types), source_(source), clock_(clock) {}
  // Ends the background detections first.
  ~Detection();

  // Asks the plugin now; a detection of it under way is waited for instead.
  void Detect(const base::Context& ctx, const std::string& pluginID) override;
  bool IsPending(std::string_view typeID) override;
  std::vector<dc::Connection> ListDetected() override;
  // Detects in the background every plugin not asked in the last 10 minutes.
  void Refresh() override;
  // Detect on a task of its own with a context of 30 seconds.
  void DetectInBackground(const std::string& pluginID);
  // The answer store; every plugin's file is read again on its next use.
  // Without writes what is detected stays in memory: a view that lists the
  // stored answers and never detects needs only the reads.
  void SetFiles(const port::plugin::DetectionReads* reads, const port::plugin::DetectionWrites* writes);
  void Follow(std::function<void()> onChange, std::function<void(const base::Error&)> report);

 private:
  struct Answer {
    std::string pluginID;
    std::string pluginVersion;
    std::vector<dc::Connection> connections;
  };
  static bool Detects(const dc::Type& type);
  void LoadLocked(const std::string& pluginID);
  bool Store(const dc::Type& type, std::vector<dc::Connection> connections);
  base::Result<void> WriteFile(const std::string& pluginID);

  ConnectionTypes* types_;
  port::provider::ProviderSource* source_;
  base::Clock* clock_;

  std::mutex mu_;
  std::map<std::string, Answer> answers_;  // by type id
  std::map<std::string, base::Time> askedAt_;
  std::map<std::string, base::Signal> running_;
  const port::plugin::DetectionReads* reads_ = nullptr;
  const port::plugin::DetectionWrites* writes_ = nullptr;
  std::set<std::string> loaded_;
  std::function<void()> onChange_;
  std::function<void(const base::Error&)> report_;
  std::mutex writeMu_;  // one answer file write at a time

  base::Threads background_;  // last: ends before what it uses
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
