/*
 * Puts the update checker behind two JSON methods and turns its results and errors into what the
 * front-end reads. A request body is decoded by from_json, handed to the one Checker that all
 * routes share, and its Status written back as JSON. Configure reaches the same Checker through
 * the server's update hook, so a check sees the settings pushed last. After a check, failed or
 * not, the process release is asked for before the reply is returned. Mount supplies the real
 * parts, and MountWith does the wiring for any given set.
 */
#include "tools-updater/backend/service/service.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "plugin/sdk/server/api.h"
#include "shared/protocol/connect/curl_client.h"
#include "tools-updater/backend/domain/release/release.h"
#include "tools-updater/backend/internal/adapter/feed/feed.h"

namespace quorl::plugins::tools_updater::backend::service {

namespace server = plugin::sdk::server;
namespace process = plugin::sdk::process;
namespace updates = usecase::updates;
namespace release = domain::release;
namespace feed = internal::adapter::feed;
using nlohmann::json;

namespace {

// The running program as the page describes it. The defaults stand for members left out, and the
// checker decides whether they will do: an empty platform or version is refused there, a build of
// 0 is not.
struct CheckRequest {
  std::string version;
  int64_t build = 0;
  std::string platform;
};

// Throws the JSON library's own type error, so a hand-made refusal travels the same way as one
// raised by get<>().
[[noreturn]] void Refuse(const json& j, const std::string& what) { throw json::type_error::create(302, what, &j); }

// Separates absent from wrong: a missing or null member keeps its default, while a member of the
// wrong type throws. So {"app":null} decodes, and {"app":[]} does not.
[[maybe_unused]] void from_json(const json& j, CheckRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) Refuse(j, "the request is not a JSON object");
  const json* app = server::FindMember(j, "app");
  if (!app || app->is_null()) return;
  if (!app->is_object()) Refuse(*app, "app is not a JSON object");
  if (const json* v = server::FindMember(*app, "version"); v && !v->is_null()) {
    if (!v->is_string()) Refuse(*v, "app.version is not a text");
    r.version = v->get<std::string>();
  }
  if (const json* b = server::FindMember(*app, "build"); b && !b->is_null()) {
    // is_number_integer() holds for signed and unsigned values alike and turns away 2385.5. The
    // second test is for values above INT64_MAX, such as 9223372036854775808, which get<int64_t>()
    // would otherwise wrap to a negative build.
    if (!b->is_number_integer() || (b->is_number_unsigned() && b->get<uint64_t>() > uint64_t{INT64_MAX})) {
      Refuse(*b, "app.build is not a 64-bit integer");
    }
    r.build = b->get<int64_t>();
  }
  if (const json* p = server::FindMember(*app, "platform"); p && !p->is_null()) {
    if (!p->is_string()) Refuse(*p, "app.platform is not a text");
    r.platform = p->get<std::string>();
  }
}

// Carries nothing; its from_json still turns away bodies such as [1], while null and any object
// pass.
struct GetStatusRequest {};
[[maybe_unused]] void from_json(const json& j, GetStatusRequest&) {
  if (!j.is_object() && !j.is_null()) Refuse(j, "the request is not a JSON object");
}

json WriteFile(const release::File& f) {
  // The file's platform is the feed's business; the page gets the rest.
  return json{{"name", f.Name}, {"arch", f.Arch}, {"kind", f.Kind},
              {"url", f.URL},   {"size", f.Size}, {"sha256", f.SHA256}};
}

// Members that don't apply are left out rather than written as null: no "problem" when there is
// none, no "update" unless a newer release was found, and no "file" when the update names none.
// The page can therefore test for presence.
json WriteStatus(const updates::Status& status) {
  json out = json::object();
  out["state"] = std::string(updates::StateText(status.State));
  if (status.Problem != updates::Problem::kNone) out["problem"] = std::string(updates::ProblemText(status.Problem));
  if (status.Update) {
    const release::Update& u = *status.Update;
    json update = {{"version", u.Version},     {"build", u.Build},       {"channel", u.Channel},
                   {"releasedAt", u.ReleasedAt}, {"notesUrl", u.NotesURL}, {"downloadUrl", u.DownloadURL}};
    if (u.File) update["file"] = WriteFile(*u.File);
    out["update"] = std::move(update);
  }
  return out;
}

// Fits the feed client to the interface the checker expects, so that the use case does not depend
// on HTTP.
class FeedFetcher final : public updates::Fetcher {
 public:
  explicit FeedFetcher(std::shared_ptr<shared::protocol::connect::HttpClient> http) : client_(std::move(http)) {}
  base::Result<std::string> Fetch(const base::Context& ctx, std::string_view address) override {
    return client_.Fetch(ctx, address);
  }

 private:
  feed::Client client_;
};

// What the routes share; the server keeps the routes, and with them this,
// until it ends.
struct Parts {
  updates::Checker checker;
  std::unique_ptr<process::Releaser> releaser;
  Parts(std::unique_ptr<updates::Fetcher> fetcher, std::unique_ptr<process::Releaser> r,
        std::optional<domain::signature::PublicKey> key)
      : checker(std::move(fetcher), key), releaser(std::move(r)) {}
};

}  // namespace

// Parsed once, on the first call, and kept for the life of the process. Text that does not parse
// gives no key, and feeds then stay "unverified" unless a custom channel brings a key of its own.
std::optional<domain::signature::PublicKey> BuiltInKey() {
  static const std::optional<domain::signature::PublicKey> key = []() -> std::optional<domain::signature::PublicKey> {
    auto parsed = domain::signature::ParsePublicKey(QUORL_RELEASE_FEED_KEY);
    if (!parsed) return std::nullopt;
    return *parsed;
  }();
  return key;
}

// The platform error is matched by type because it carries the refused platform in its message;
// the other two are fixed errors matched by identity.
base::Error GetAPIError(const base::Error& err) {
  if (base::Is(err, updates::ErrNotConfigured())) return server::NewAPIError("failed_precondition", err.Message());
  if (base::As<updates::PlatformError>(err) || base::Is(err, updates::ErrUnknownVersion())) {
    return server::NewAPIError("invalid_argument", err.Message());
  }
  return err;
}

std::unique_ptr<updates::Fetcher> NewFeedFetcher(std::shared_ptr<shared::protocol::connect::HttpClient> http) {
  return std::make_unique<FeedFetcher>(std::move(http));
}

base::Result<void> MountWith(server::Server& s, std::unique_ptr<updates::Fetcher> fetcher,
                             std::unique_ptr<process::Releaser> releaser,
                             std::optional<domain::signature::PublicKey> key) {
  // The three callbacks below hold this pointer by value, so checker and releaser live as long as
  // any of them, well past the return of this function.
  auto parts = std::make_shared<Parts>(std::move(fetcher), std::move(releaser), key);
  s.SetUpdateConfig([parts](const server::ConfigValues& values) { parts->checker.Configure(values); });
  auto api = s.NewAPI(kServiceName);
  server::Handle<CheckRequest, json>(
      api, "Check", [parts](const base::Context& ctx, const CheckRequest& req) -> base::Result<json> {
        // The result is kept while the release is asked for, and its error looked at only
        // afterwards; returning early on failure would skip the release.
        auto checked = parts->checker.Check(ctx, req.version, req.build, req.platform);
        // The host may stop the process once this check is answered; asked
        // before the answer goes out, so the page's next call starts it anew.
        process::ReleaseAndLog(ctx, parts->releaser.get());
        if (!checked) return base::Fail(GetAPIError(checked.error()));
        return WriteStatus(*checked);
      });
  server::Handle<GetStatusRequest, json>(api, "GetStatus",
                                         [parts](const base::Context&, const GetStatusRequest&) -> base::Result<json> {
                                           // Answers from memory, without a fetch and without a
                                           // release.
                                           return WriteStatus(parts->checker.GetStatus());
                                         });
  return api.Err();
}

base::Result<void> Mount(server::Server& s, const plugin::sdk::host::Hosts& hosts) {
  std::unique_ptr<process::Releaser> releaser;
  // When the hosts give no process client, the releaser stays null and mounting goes on.
  if (auto client = hosts.Process()) releaser = std::move(*client);
  // A client of its own: the host's shared one is for the loopback host.
  return MountWith(s, NewFeedFetcher(shared::protocol::connect::NewCurlClient()), std::move(releaser), BuiltInKey());
}

}  // namespace quorl::plugins::tools_updater::backend::service
