// The fake host's health items, with the host's rules for keys, texts,
// severities, actions and the number of items per plugin.

#include "base/format.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/health.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

namespace {

constexpr size_t kKeyMost = 32;
constexpr size_t kTextMost = 120;
constexpr size_t kDetailMost = 500;
constexpr size_t kItemsMost = 8;

// Characters, not bytes: UTF-8 continuation bytes are not counted.
size_t Characters(std::string_view s) {
  size_t n = 0;
  // Adds 1 for each byte that is not a continuation, so "é", two bytes long, counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the problem in words, or an empty string for a good key. The empty key is refused first,
// so key[0] below has a character to read. Sizes are bytes, which equal characters here because
// only ASCII passes.
std::string KeyProblem(std::string_view key) {
  if (key.empty() || key.size() > kKeyMost) return base::Sprintf("the key %q is not 1 to %d characters", key, kKeyMost);
  if (key[0] < 'a' || key[0] > 'z') return base::Sprintf("the key %q does not begin with a letter", key);
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return base::Sprintf("the key %q holds other than lower-case letters, digits and hyphens", key);
    }
  }
  if (key == "configure" || key == "start" || key == "search") return base::Sprintf("the key %q is the host's", key);
  return {};
}

}  // namespace

// Hands out a copy made under the lock, so a test can walk it while calls go on changing the
// items.
std::map<std::string, std::map<std::string, v1::HealthItem>> HealthItems::Items() const {
  std::lock_guard lock(mu_);
  return items_;
}

// Stores, replaces or removes one item of the plugin and returns the problem, empty on success. A
// refused item leaves the one already stored under its key as it was.
std::string HealthItems::Put(const std::string& plugin, v1::HealthItem item) {
  if (std::string problem = KeyProblem(item.key()); !problem.empty()) return problem;
  std::lock_guard lock(mu_);
  // This makes the plugin's entry even if the item is then refused or only removed, so Items may
  // list a plugin with no items.
  auto& mine = items_[plugin];
  // An OK report withdraws the item. It comes before the text checks, so it needs no text, and
  // withdrawing a key that is not held succeeds.
  if (item.severity() == v1::HEALTH_SEVERITY_OK) {
    mine.erase(item.key());
    return {};
  }
  // Catches the unspecified severity as well as numbers the enum does not know, which protobuf may
  // pass through.
  if (item.severity() != v1::HEALTH_SEVERITY_WARNING && item.severity() != v1::HEALTH_SEVERITY_ERROR) {
    return "the item has no severity";
  }
  if (item.text().empty()) return "the item has no text";
  if (Characters(item.text()) > kTextMost) return base::Sprintf("the text is longer than %d characters", kTextMost);
  if (Characters(item.detail()) > kDetailMost) {
    return base::Sprintf("the detail is longer than %d characters", kDetailMost);
  }
  if (item.has_action()) {
    const std::string& command = item.action().command();
    // Opening settings is tied to the reporting plugin: a "plugin" value it sent is overwritten
    // with its own id. Otherwise a command must be one of two file commands or carry the plugin's
    // prefix; the ":" keeps plugin "ab" from offering "abc:run".
    if (command == "app:settings.open") {
      (*item.mutable_action()->mutable_values())["plugin"] = plugin;
    } else if (command != "app:file.open" && command != "app:file.reveal" && !command.starts_with(plugin + ":")) {
      return base::Sprintf("%q is not a command a health item may offer", command);
    }
  }
  // Only a new key counts against the limit: with 8 items held a ninth key is refused, while a
  // fresh report on one of the 8 still replaces it.
  if (!mine.contains(item.key()) && mine.size() >= kItemsMost) {
    return base::Sprintf("the plugin has %d items already", mine.size());
  }
  // Overwrites any plugin id the item came with.
  item.set_plugin_id(plugin);
  // The key is still readable on the left, since the item's content moves only when the assignment
  // itself runs.
  mine[item.key()] = std::move(item);
  return {};
}

void HealthItems::Clear(const std::string& plugin, const std::string& key) {
  std::lock_guard lock(mu_);
  // Uses find, not [], so clearing for a plugin without items adds no entry; an unknown key is
  // ignored.
  auto it = items_.find(plugin);
  if (it != items_.end()) it->second.erase(key);
}

namespace {

// Puts the health items behind the RPC handler: each call locks the state, takes the plugin from
// the context and turns a problem text into an invalid argument error. The state is held weakly,
// so the service does not keep it alive.
class HealthService final : public v1::quorlv1connect::UnimplementedPluginHealthServiceHandler {
 public:
  explicit HealthService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<connect::Response<v1::ReportHealthResponse>> ReportHealth(
      const base::Context& ctx, const connect::Request<v1::ReportHealthRequest>& request) override {
    // The shared pointer keeps the state alive until the call returns. The state's mu is not
    // taken, as HealthItems has its own lock.
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // The plugin is the token's, whatever the item says.
    const std::string problem = state->controls.health.Put(CallerOf(ctx).id, request.msg().item());
    if (!problem.empty()) {
      return base::Fail(connect::NewError(connect::Code::kInvalidArgument, "invalid health item: " + problem));
    }
    return connect::Response<v1::ReportHealthResponse>(v1::ReportHealthResponse());
  }

  base::Result<connect::Response<v1::ClearHealthResponse>> ClearHealth(
      const base::Context& ctx, const connect::Request<v1::ClearHealthRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // Clear reports nothing back, so a malformed key has to be refused here, by the same rules as
    // in Put. A well-formed key with no item is a success.
    if (std::string problem = KeyProblem(request.msg().key()); !problem.empty()) {
      return base::Fail(connect::NewError(connect::Code::kInvalidArgument, "invalid health item: " + problem));
    }
    state->controls.health.Clear(CallerOf(ctx).id, request.msg().key());
    return connect::Response<v1::ClearHealthResponse>(v1::ClearHealthResponse());
  }

 private:
  std::weak_ptr<FakeHost::State> state_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewHealthService(std::weak_ptr<FakeHost::State> state,
                                                                               std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewPluginHealthServiceHandler(std::make_shared<HealthService>(std::move(state)),
                                                           std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
