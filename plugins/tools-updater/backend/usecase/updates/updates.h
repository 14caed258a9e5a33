// The update check: which release feed the settings and the running build
// name, the fetch of its manifest and of the manifest's signature, whether the
// release is newer, and the last answer, which the front-end reads again
// without a new fetch. Nothing of it outlives the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tools-updater/backend/domain/release/release.h"
#include "tools-updater/backend/domain/signature/signature.h"

namespace quorl::plugins::tools_updater::backend::usecase::updates {

// Where the release publisher serves its feeds.
inline constexpr std::string_view kStableFeed = "https://releases.quorl.app/latest/latest.json";
inline constexpr std::string_view kNightlyFeed = "https://releases.quorl.app/nightly/latest.json";
// A feed's signature lies beside it under this suffix.
inline constexpr std::string_view kSignatureSuffix = ".sig";
// The one line written when a fetched manifest comes without a good signature.
inline constexpr std::string_view kUnverifiedLine = "the release feed's signature does not verify";

enum class State { kUnchecked, kUnreachable, kCurrent, kAvailable };
// "unchecked", "unreachable", "current", "available".
std::string_view StateText(State state);

// Why a check found no release: the user acts differently on a feed that
// cannot be reached than on one that answered but cannot be trusted.
enum class Problem { kNone, kNoFeed, kUnreachable, kUnverified, kUnreadable };
// "", "noFeed", "unreachable", "unverified", "unreadable".
std::string_view ProblemText(Problem problem);

struct Status {
  updates::State State = State::kUnchecked;
  std::optional<domain::release::Update> Update;
  // Set with the state "unreachable" only.
  updates::Problem Problem = Problem::kNone;
};

// "the plugin is not configured"
const base::Error& ErrNotConfigured();
// "the running version is unknown"
const base::Error& ErrUnknownVersion();

// "unknown platform <platform>"
class PlatformError final : public base::ErrorNode {
 public:
  explicit PlatformError(std::string platform) : platform_(std::move(platform)) {}
  std::string Message() const override { return "unknown platform " + platform_; }
  base::ErrorCode Code() const override { return base::ErrorCode::kInvalidArgument; }
  const std::string& Platform() const { return platform_; }

 private:
  std::string platform_;
};

// The fetch of one file of a feed: the body of its 200 answer.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual base::Result<std::string> Fetch(const base::Context& ctx, std::string_view address) = 0;
};

struct Selection {
  std::string Channel;
  std::string Endpoint;
  // The key that signs the custom feed, as 64 hexadecimal digits; empty: the
  // publisher's. Only the custom channel reads it: the publisher's feeds are
  // checked against the publisher's key alone.
  std::string Key;
  friend bool operator==(const Selection&, const Selection&) = default;

  // The feed address for the running version: "" for the custom channel
  // without an endpoint.
  std::string GetEndpoint(std::string_view version) const;
};

// "channel", "endpoint" and "key" of the settings, trimmed; absent ones empty.
Selection NewSelection(const std::map<std::string, std::string>& values);

class Checker {
 public:
  // Without a key no manifest verifies, so no check finds a release.
  Checker(std::unique_ptr<Fetcher> fetcher, std::optional<domain::signature::PublicKey> key);

  // Each Configure of the host. A changed selection forgets the last answer.
  void Configure(const std::map<std::string, std::string>& values);
  Status GetStatus() const;

  // Reads the feed of the selection and says whether a newer release is
  // out. A feed that cannot be read or verified answers "unreachable"; the
  // answer is kept unless the selection changed meanwhile or the caller gave
  // up. Fails only for a check that cannot start: not configured, an unknown
  // platform or an unknown running version.
  base::Result<Status> Check(const base::Context& ctx, std::string_view version, int64_t build,
                             std::string_view platform);

 private:
  std::optional<Selection> GetConfiguredSelection() const;
  void SetStatus(const Selection& selection, const Status& status);
  // The key the selection's feed must be signed with; none verifies nothing.
  std::optional<domain::signature::PublicKey> KeyFor(const Selection& selection) const;
  struct Feed {
    std::optional<domain::release::Manifest> Manifest;
    updates::Problem Problem = Problem::kNone;
  };
  // The newest manifest of the feed when its signature verifies under key,
  // else why there is none.
  Feed ReadFeed(const base::Context& ctx, const std::string& address,
                const std::optional<domain::signature::PublicKey>& key);

  std::unique_ptr<Fetcher> fetcher_;
  std::optional<domain::signature::PublicKey> key_;
  mutable std::mutex mu_;
  bool isConfigured_ = false;
  Selection selection_;
  Status status_;
};

}  // namespace quorl::plugins::tools_updater::backend::usecase::updates
