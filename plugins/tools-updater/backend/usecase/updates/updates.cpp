/*
 * Decides whether a newer release is out, and remembers the last answer for readers that don't
 * want to fetch. A check copies the current settings, picks a feed address from them, fetches the
 * manifest and its signature, verifies the raw bytes and only then parses them and compares
 * builds. Settings and last answer share one mutex, which is not held during a fetch. An answer is
 * therefore stored only if the settings are still those it was made with. Failures of the feed are
 * part of the Status, while errors are kept for missing settings and unusable requests.
 */
#include "tools-updater/backend/usecase/updates/updates.h"

#include "plugin/sdk/server/logs/logs.h"

namespace quorl::plugins::tools_updater::backend::usecase::updates {

namespace release = domain::release;
namespace signature = domain::signature;
namespace logs = plugin::sdk::server::logs;

QUORL_DEFINE_ERROR(ErrNotConfigured, kFailedPrecondition, "the plugin is not configured")
QUORL_DEFINE_ERROR(ErrUnknownVersion, kInvalidArgument, "the running version is unknown")

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Works on a view and copies once at the end; text of nothing but blanks gives an empty string.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A missing key and a blank value come out the same, as an empty string, so later code has one
// case to test.
std::string ValueOf(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : Trimmed(it->second);
}

// The platform is tested before the version, so a request wrong in both reports the platform.
// Names must match exactly: "darwin" passes, "macos" does not. A build of 0 is accepted.
base::Result<void> CheckRunning(std::string_view version, int64_t build, std::string_view platform) {
  if (platform != "linux" && platform != "windows" && platform != "darwin") {
    return base::Fail(base::MakeError<PlatformError>(std::string(platform)));
  }
  if (Trimmed(version).empty() || build < 0) return base::Fail(ErrUnknownVersion());
  return base::Ok();
}

}  // namespace

// These words are part of the JSON the front-end reads, so changing one changes the interface. The
// return after the switch covers a value outside the enumeration.
std::string_view StateText(State state) {
  switch (state) {
    case State::kUnchecked: return "unchecked";
    case State::kUnreachable: return "unreachable";
    case State::kCurrent: return "current";
    case State::kAvailable: return "available";
  }
  return "unchecked";
}

std::string_view ProblemText(Problem problem) {
  switch (problem) {
    case Problem::kNone: return "";
    case Problem::kNoFeed: return "noFeed";
    case Problem::kUnreachable: return "unreachable";
    case Problem::kUnverified: return "unverified";
    case Problem::kUnreadable: return "unreadable";
  }
  return "";
}

// An empty channel follows the running version: "2026.11.8" reads the stable feed,
// "2026.11.8-nightly.3" the nightly one. Custom gives its endpoint even when that is empty, which
// Check reports as no feed. Any other channel name falls through to stable.
std::string Selection::GetEndpoint(std::string_view version) const {
  std::string channel = Channel;
  if (channel.empty()) channel = version.find("-nightly.") != std::string_view::npos ? "nightly" : "stable";
  if (channel == "custom") return Endpoint;
  if (channel == "nightly") return std::string(kNightlyFeed);
  return std::string(kStableFeed);
}

// Values are trimmed here, before they are compared or used, so "custom " and "custom" make the
// same selection.
Selection NewSelection(const std::map<std::string, std::string>& values) {
  return Selection{
      .Channel = ValueOf(values, "channel"), .Endpoint = ValueOf(values, "endpoint"), .Key = ValueOf(values, "key")};
}

Checker::Checker(std::unique_ptr<Fetcher> fetcher, std::optional<signature::PublicKey> key)
    : fetcher_(std::move(fetcher)), key_(key) {}

void Checker::Configure(const std::map<std::string, std::string>& values) {
  Selection selection = NewSelection(values);
  std::lock_guard lock(mu_);
  // Pushing the same settings again keeps the last answer. The flag is needed beside the
  // comparison: a first push of empty values may equal the initial selection, and must still count
  // as configured.
  if (isConfigured_ && selection_ == selection) return;
  isConfigured_ = true;
  selection_ = std::move(selection);
  status_ = Status{};
}

Status Checker::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

// Returns a copy, so a check works on one consistent set of settings even if Configure runs
// meanwhile.
std::optional<Selection> Checker::GetConfiguredSelection() const {
  std::lock_guard lock(mu_);
  if (!isConfigured_) return std::nullopt;
  return selection_;
}

void Checker::SetStatus(const Selection& selection, const Status& status) {
  std::lock_guard lock(mu_);
  // Settings may have changed while the check was fetching. An answer about feed A must not appear
  // as the status of feed B, so it is dropped when the selections differ.
  if (selection_ == selection) status_ = status;
}

// The user's key counts on the custom channel only; on stable or nightly it is ignored and the key
// given at construction applies.
std::optional<signature::PublicKey> Checker::KeyFor(const Selection& selection) const {
  if (selection.Channel != "custom" || selection.Key.empty()) return key_;
  // A key the user gave and that does not read verifies nothing: falling
  // back to another key would trust a feed the user did not mean.
  auto parsed = signature::ParsePublicKey(selection.Key);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Manifest is set exactly when Problem is kNone, which Check relies on. The steps run from fetch
// to signature to parsing, and the first that fails names the problem.
Checker::Feed Checker::ReadFeed(const base::Context& ctx, const std::string& address,
                                const std::optional<signature::PublicKey>& key) {
  // A failed fetch is only "unreachable": the address is the user's, and
  // the front-end says what that means.
  auto bytes = fetcher_->Fetch(ctx, address);
  if (!bytes) return Feed{.Manifest = std::nullopt, .Problem = Problem::kUnreachable};
  // The signature is asked for only once there is something to verify, and
  // a feed without one counts as forged: a mirror serves both files.
  std::optional<std::string> sig;
  if (key) {
    auto fetched = fetcher_->Fetch(ctx, address + std::string(kSignatureSuffix));
    if (fetched) sig = std::move(*fetched);
  }
  // A cancel during the signature fetch also leaves sig empty; without this test it would be
  // logged as a signature that does not verify.
  if (ctx.Done()) return Feed{.Manifest = std::nullopt, .Problem = Problem::kUnreachable};
  // sig can be set only when there is a key, so testing it first also guards the *key behind it.
  // With no key at all, every feed that was fetched ends here.
  if (!sig || !signature::Verify(*key, *bytes, *sig)) {
    logs::Log(logs::Level::kWarning, kUnverifiedLine, {{"feed", address}});
    return Feed{.Manifest = std::nullopt, .Problem = Problem::kUnverified};
  }
  // Parsing comes after verification, so a manifest that fails the signature is never interpreted.
  auto manifest = release::Read(*bytes);
  if (!manifest) return Feed{.Manifest = std::nullopt, .Problem = Problem::kUnreadable};
  return Feed{.Manifest = std::move(*manifest), .Problem = Problem::kNone};
}

base::Result<Status> Checker::Check(const base::Context& ctx, std::string_view version, int64_t build,
                                    std::string_view platform) {
  // Missing settings are reported before the request is examined, so an unconfigured plugin
  // answers the same way whatever the page sends.
  std::optional<Selection> selection = GetConfiguredSelection();
  if (!selection) return base::Fail(ErrNotConfigured());
  QUORL_RETURN_IF_ERROR(CheckRunning(version, build, platform));

  // The starting value is already the answer for an empty address; the block below replaces it
  // when there is a feed to read.
  Status status{.State = State::kUnreachable, .Update = std::nullopt, .Problem = Problem::kNoFeed};
  const std::string address = selection->GetEndpoint(version);
  if (!address.empty()) {
    Feed feed = ReadFeed(ctx, address, KeyFor(*selection));
    status.Problem = feed.Problem;
    if (feed.Manifest) {
      // update is used only when newer is true. A feed that was read but holds nothing newer gives
      // kCurrent, which carries neither an update nor a problem.
      auto [update, newer] = release::Evaluate(version, build, platform, *feed.Manifest);
      status = newer ? Status{.State = State::kAvailable, .Update = std::move(update), .Problem = Problem::kNone}
                     : Status{.State = State::kCurrent, .Update = std::nullopt, .Problem = Problem::kNone};
    }
  }
  // A caller that gave up learnt nothing about the feed: the answer before
  // stays for the next reader.
  if (!ctx.Done()) SetStatus(*selection, status);
  // The caller gets its own result even when it was not stored, so this can differ from what
  // GetStatus says next.
  return status;
}

}  // namespace quorl::plugins::tools_updater::backend::usecase::updates
