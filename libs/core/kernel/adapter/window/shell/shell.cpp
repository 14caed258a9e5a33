/*
 * Answers HTTP requests for one window, choosing a handler by host first and by path after that.
 * Requests to a plugin's host go to a nested page handler, while those to the app's host get a
 * policy header and an origin check, then try the service routes, plugin files, plugin routes, the
 * page and the fallback in that order. OpenVault writes the shown vault into a locked holder,
 * which link resolution, plugin sessions and plugin requests read at each call, so they agree only
 * if they are given the same holder. Apart from request handling, detached threads pump change
 * signals into and out of a shared feed.
 */
#include "core/kernel/adapter/window/shell/shell.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/kernel/port/notequery/errors.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::shell {

namespace v1 = quorl::v1;
using Code = connect::Code;
using domain::plugin::IndexState;

namespace {

// The closing slash is part of the match: "/plugin/a/x.js" is a plugin file, while "/plugins/x.js"
// is not and goes on to the later steps.
constexpr std::string_view kPluginFiles = "/plugin/";

// The shown vault's id; empty when none is shown or there is no holder.
Vault ShownOrNone(const std::shared_ptr<ShownVault>& shown) {
  if (!shown) return {};
  return shown->GetDefaultVault().value_or(Vault{});
}

// ListVaults, and OpenVault, by which the page names the vault it shows.
class VaultList final : public v1connect::UnimplementedVaultsServiceHandler {
 public:
  VaultList(std::shared_ptr<const port::vault::VaultList> list, std::shared_ptr<ShownVault> shown)
      : list_(std::move(list)), shown_(std::move(shown)) {}
  base::Result<connect::Response<v1::ListVaultsResponse>> ListVaults(
      const base::Context&, const connect::Request<v1::ListVaultsRequest>&) override {
    if (!list_) return base::Fail(connect::NewError(Code::kUnimplemented, "this window serves no list of vaults"));
    auto listed = list_->List();
    if (!listed) return base::Fail(connect::WrapError(Code::kInternal, listed.error()));
    connect::Response<v1::ListVaultsResponse> response;
    for (const auto& vault : *listed) {
      auto* out = response.mutable_msg()->add_vaults();
      out->set_id(vault.ID.str());
      out->set_name(vault.Name);
      out->set_path(vault.Path);
    }
    return response;
  }

  base::Result<connect::Response<v1::OpenVaultResponse>> OpenVault(
      const base::Context&, const connect::Request<v1::OpenVaultRequest>& request) override {
    if (!shown_) return base::Fail(connect::NewError(Code::kUnimplemented, "this window shows no vault"));
    connect::Response<v1::OpenVaultResponse> response;
    const std::string& id = request.msg().id();
    // Clearing comes before the list is looked at, so the page can go back to no vault even when
    // the window has no list or the list fails.
    if (id.empty()) {
      shown_->Set(std::nullopt);
      return response;
    }
    if (!list_) return base::Fail(connect::NewError(Code::kUnimplemented, "this window serves no list of vaults"));
    auto listed = list_->List();
    if (!listed) return base::Fail(connect::WrapError(Code::kInternal, listed.error()));
    // Only a listed vault is shown, by its id alone: the first listed.
    auto found = std::ranges::find_if(*listed, [&](const Vault& vault) { return vault.ID.str() == id; });
    // An unknown id is an error code inside a successful response, not a failed call, and the
    // vault shown before stays shown.
    if (found == listed->end()) {
      response.mutable_msg()->set_error(v1::VAULTS_ERROR_CODE_NOT_FOUND);
      return response;
    }
    // The request only selects: the id, name and path that are stored all come from the list's own
    // record.
    shown_->Set(*found);
    return response;
  }

 private:
  std::shared_ptr<const port::vault::VaultList> list_;
  std::shared_ptr<ShownVault> shown_;
};

// ResolveAddresses alone, in the vault the request names, else the shown
// one.
class NoteLinks final : public v1connect::UnimplementedNoteServiceHandler {
 public:
  NoteLinks(std::shared_ptr<const port::notequery::LinkResolver> resolve, std::shared_ptr<ShownVault> shown)
      : resolve_(std::move(resolve)), shown_(std::move(shown)) {}
  base::Result<connect::Response<v1::ResolveAddressesResponse>> ResolveAddresses(
      const base::Context& ctx, const connect::Request<v1::ResolveAddressesRequest>& request) override {
    std::string vault = request.msg().vault();
    // The request's vault wins: with "a" named and "b" shown, links resolve in "a". A missing
    // holder and a holder with no vault both leave the id empty and end in the invalid-argument
    // answer below.
    if (vault.empty()) vault = ShownOrNone(shown_).ID.str();
    if (vault.empty()) {
      return base::Fail(connect::NewError(Code::kInvalidArgument,
                                          "this window shows no vault, so a request names the vault of its links"));
    }
    if (!resolve_) return base::Fail(connect::NewError(Code::kUnimplemented, "this window resolves no links"));
    auto resolved = wire::ResolveAddresses(ctx, *resolve_, shared::note::domain::VaultID(vault), request.msg());
    if (!resolved) {
      // Only the error for a missing vault becomes not-found; every other resolver error is
      // reported as internal, with the cause wrapped in both cases.
      const Code code = base::Is(resolved.error(), port::notequery::ErrNoVault()) ? Code::kNotFound : Code::kInternal;
      return base::Fail(connect::WrapError(code, resolved.error()));
    }
    connect::Response<v1::ResolveAddressesResponse> response;
    *response.mutable_msg() = std::move(*resolved);
    return response;
  }

 private:
  std::shared_ptr<const port::notequery::LinkResolver> resolve_;
  std::shared_ptr<ShownVault> shown_;
};

// The vault the page shows, as the plugins' hosts ask for it.
class ShownSession final : public page::PageSession {
 public:
  explicit ShownSession(std::shared_ptr<ShownVault> shown) : shown_(std::move(shown)) {}
  // Read anew at each call, so plugin hosts follow the page from vault to vault without the
  // handler being rebuilt.
  Vault GetCurrentVault() override { return ShownOrNone(shown_); }

 private:
  std::shared_ptr<ShownVault> shown_;
};

// Turns a service into a route, putting the unimplemented handler in place of a null one. The path
// therefore stays claimed, and calls to an absent service get a proper answer instead of running
// on towards the fallback.
template <class Unimplemented, class Service>
page::Route Mount(std::shared_ptr<Service> service, std::pair<std::string, std::shared_ptr<connect::HttpHandler>> (
                                                  *new_handler)(std::shared_ptr<Service>, std::vector<connect::Option>)) {
  if (!service) service = std::make_shared<Unimplemented>();
  auto [path, handler] = new_handler(std::move(service), {});
  return page::Route{.path = std::move(path), .handler = std::move(handler)};
}

class Handler final : public connect::HttpHandler {
 public:
  // The shared parts are copied out of api, so later changes to its fields don't reach this
  // handler. The fallback parameter is moved from here, so the body must use fallback_. The plugin
  // hosts' handler is built last because it takes routes_, which must be complete by then.
  Handler(const API& api, std::shared_ptr<connect::HttpHandler> fallback)
      : fallback_(std::move(fallback)),
        plugin_dir_(api.PluginDir),
        plugins_(api.PluginServices),
        themes_(api.Themes),
        pages_(api.Pages),
        restyle_(api.Restyle),
        shown_(api.Shown) {
    const page::WindowServices& services = api.Services;
    // The order is the lookup order.
    routes_.push_back(
        Mount<v1connect::UnimplementedWindowServiceHandler>(services.window, &v1connect::NewWindowServiceHandler));
    routes_.push_back(
        Mount<v1connect::UnimplementedPluginServiceHandler>(services.plugin, &v1connect::NewPluginServiceHandler));
    // Unlike the other services, an absent theme service gets no route at all, so requests for it
    // go on to the steps after the table.
    if (api.Themes) {
      routes_.push_back(Mount<v1connect::UnimplementedThemeServiceHandler>(api.Themes, &v1connect::NewThemeServiceHandler));
    }
    routes_.push_back(Mount<v1connect::UnimplementedConnectionCallServiceHandler>(
        services.connection_call, &v1connect::NewConnectionCallServiceHandler));
    routes_.push_back(
        Mount<v1connect::UnimplementedVaultsServiceHandler>(services.vaults, &v1connect::NewVaultsServiceHandler));
    routes_.push_back(
        Mount<v1connect::UnimplementedNoteServiceHandler>(services.note, &v1connect::NewNoteServiceHandler));
    // The plugins' hosts are served as the main window serves them, over
    // this window's services: each front-end reaches what its manifest
    // grants of them, and its calls are its plugin's.
    frames_ = page::NewHandler(
        page::PageSet{
            .session = std::make_shared<ShownSession>(shown_),
            .routes = routes_,
            .plugins = plugins_,
            .plugin_dir = plugin_dir_,
            .files = pages_,
        },
        fallback_);
  }

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    // Decided before anything else, because the policy and the origin check below are for the
    // app's host alone.
    if (page::PluginOfHost(request.host)) {
      frames_->ServeHTTP(request, response);
      return;
    }
    // Set before any answer is written, so refusals and not-found answers carry it too. It is
    // worked out per request because the allowed frame sources depend on the host asked for.
    response.header().Set("Content-Security-Policy", EditionPolicy(request.host));
    // A plugin's frame calling the app's host would call with the page's
    // rights.
    if (page::FromOtherOrigin(request)) {
      connect::WriteTextError(response, 403, "forbidden: another origin");
      return;
    }
    // A prefix match is final: an operation the matched service lacks is answered by that
    // service's handler and is never offered to plugins or the fallback.
    for (const auto& route : routes_) {
      if (request.path.starts_with(route.path)) {
        route.handler->ServeHTTP(request, response);
        return;
      }
    }
    ServeOther(request, response);
  }

 private:
  void ServeOther(connect::HttpRequest& request, connect::ResponseWriter& response) {
    if (request.path.starts_with(kPluginFiles)) {
      // Plugin files only: such paths never reach a plugin's own routes.
      if (!page::ServePluginFile(request, response, plugin_dir_.get())) {
        connect::WriteTextError(response, 404, "plugin file not found");
      }
      // Served or not, the request ends here, so a missing plugin file is never answered with the
      // page or an interface file.
      return;
    }
    // Service names under "quorl." are the host's own, never a plugin's.
    if (plugins_ && !request.path.starts_with("/quorl.") && plugins_->Serves(request.path)) {
      // Must come before the plugin gets the request. It attaches the vault shown at this moment,
      // or an empty one when none is shown.
      page::SetRequestVault(request, ShownOrNone(shown_));
      plugins_->ServeHTTP(request, response);
      return;
    }
    if (request.path.empty() || request.path == "/" || request.path == "/index.html") {
      page::WritePage(request, response, pages_, themes_.get(), restyle_, *fallback_);
      return;
    }
    fallback_->ServeHTTP(request, response);
  }

  std::shared_ptr<connect::HttpHandler> fallback_;
  std::shared_ptr<const port::window::PluginFolders> plugin_dir_;
  std::shared_ptr<page::PluginServices> plugins_;
  std::shared_ptr<v1connect::ThemeServiceHandler> themes_;
  platform::embed::Files pages_;
  const page::Restyler* restyle_;
  std::shared_ptr<ShownVault> shown_;
  std::vector<page::Route> routes_;
  std::shared_ptr<connect::HttpHandler> frames_;  // the plugins' hosts
};

}  // namespace

std::shared_ptr<v1connect::VaultsServiceHandler> NewVaultList(std::shared_ptr<const port::vault::VaultList> list,
                                                              std::shared_ptr<ShownVault> shown) {
  return std::make_shared<VaultList>(std::move(list), std::move(shown));
}

std::shared_ptr<v1connect::NoteServiceHandler> NewNoteLinks(
    std::shared_ptr<const port::notequery::LinkResolver> resolve, std::shared_ptr<ShownVault> shown) {
  return std::make_shared<NoteLinks>(std::move(resolve), std::move(shown));
}

base::Result<connect::Response<v1::GetPluginsResponse>> FrontendPlugins::GetPlugins(
    const base::Context&, const connect::Request<v1::GetPluginsRequest>&) {
  connect::Response<v1::GetPluginsResponse> response;
  // Without a source of ids the answer is a success with an empty list, where the vault and link
  // services fail as unimplemented.
  if (ids_) {
    for (const auto& id : ids_->ListFrontendPluginIDs()) response.mutable_msg()->add_plugins()->set_id(id);
  }
  return response;
}

RootedFiles::RootedFiles(const platform::embed::Files& files, std::string_view from, std::string_view to) {
  // The added slash limits the match to whole folder names. With from "a" and to "b", "a/x/y.js"
  // becomes "b/x/y.js" and "ab/z.js" is left out. Pass from and to without a closing slash, or the
  // names get two.
  const std::string prefix = std::string(from) + "/";
  std::vector<std::string_view> data;
  for (const auto& file : files.all()) {
    if (!file.name.starts_with(prefix)) continue;
    names_.push_back(std::string(to) + "/" + std::string(file.name.substr(prefix.size())));
    data.push_back(file.data);
  }
  // The names are all made before the table points at them. One prefix
  // swapped for another keeps the table's order.
  table_.reserve(names_.size());
  // Entry i joins the name and data gathered in the same pass. names_ must not grow after this:
  // reallocation would move the strings, and short ones keep their characters inside the string
  // object, so the table's views would dangle.
  for (size_t i = 0; i < names_.size(); ++i) table_.push_back({names_[i], data[i]});
}

// Returns a copy made under the lock, so the caller's value is unaffected by a later Set.
std::optional<Vault> ShownVault::GetDefaultVault() const {
  std::lock_guard lock(mu_);
  return vault_;
}

std::string ShownVault::ShownVaultID() const {
  // Takes the lock through GetDefaultVault, so this method must not hold mu_ itself: the mutex is
  // not recursive. Testing and reading one copy also keeps a Set in between from mixing two
  // states.
  auto vault = GetDefaultVault();
  return vault ? vault->ID.str() : std::string();
}

// Stores the vault and copies the watcher under one lock, then calls the watcher with the lock
// released. A watcher that asks for the shown vault would otherwise deadlock. Set with a vault and
// then with none calls it once.
void ShownVault::Set(std::optional<Vault> vault) {
  std::function<void(const Vault&)> shown;
  {
    std::lock_guard lock(mu_);
    vault_ = vault;
    shown = shown_;
  }
  if (vault && shown) shown(*vault);
}

// A second call replaces the first watcher, and a vault that is already shown is not reported to
// the new one.
void ShownVault::WhenShown(std::function<void(const Vault&)> shown) {
  std::lock_guard lock(mu_);
  shown_ = std::move(shown);
}

std::string EditionPolicy(std::string_view host) {
  page::Sources sources{.ImageSources = {"data:"}};
  // Plugin hosts are derived from the app's host; when that gives nothing, no empty entry is added
  // to the frame sources.
  if (std::string plugins = page::PluginHostSources(host); !plugins.empty()) sources.FrameSources.push_back(std::move(plugins));
  return page::Policy(sources);
}

// Fill in the fields before calling this, since the handler takes its parts now. fallback must not
// be null: the handler calls it without a check.
std::shared_ptr<connect::HttpHandler> API::NewHandler(std::shared_ptr<connect::HttpHandler> fallback) const {
  return std::make_shared<Handler>(*this, std::move(fallback));
}

void API::ReportVaultRead(const Vault& vault) const {
  // The old outcome is cleared before the signal goes out; in the other order, a watcher woken by
  // it could ask at once and still read the old outcome.
  ClearIndexFailure(vault.ID.str());
  Changes->ReportChange();
}

void API::ReportChangesFrom(const base::Context& ctx, std::shared_ptr<base::BoundedQueue<bool>> signals) const {
  // The thread owns copies of the context, queue and feed and doesn't capture this, so it may
  // outlive the API record. Nobody joins it; it ends when Pop gives false.
  std::thread([ctx, signals = std::move(signals), changes = Changes] {
    while (signals->Pop(ctx)) changes->ReportChange();
  }).detach();
}

base::Result<std::shared_ptr<port::plugincalls::MoveSignals>> API::WatchMoves(const base::Context& ctx) const {
  auto out = std::make_shared<port::plugincalls::MoveSignals>(1);
  // Subscribed on the caller's thread before returning, so a change reported right after the call
  // isn't lost while the new thread starts. If three changes arrive before the reader looks, the
  // one-place queue holds a single signal and the other pushes are dropped.
  auto subscription = Changes->Subscribe();
  // The feed is held, so that ending the subscription never outlives it.
  std::thread([ctx, out, subscription = std::move(subscription), changes = Changes] {
    // One pending signal already says that something changed.
    while (subscription.signals->Pop(ctx)) (void)out->TryPush(true);
    // Reached once Pop gives false. The feed stops delivering first, then closing the stream tells
    // its reader that no more will come.
    subscription.end();
    out->Close();
  }).detach();
  return out;
}

IndexState API::EnsureIndexed(const base::Context& ctx, const Vault& vault) const {
  // With nothing to ask, the answer is an ordinary state marked failed with a reason, not an
  // error.
  if (Ensure == nullptr) return {.Status = domain::plugin::IndexStatus::kFailed, .Reason = port::indexing::kNotInIndex};
  return Ensure->Execute(ctx, vault);
}

base::Result<IndexState> API::Execute(const base::Context& ctx, const Vault& vault) const {
  // Because the state is wrapped as a success, callers learn of a failed index from its Status and
  // not from the result.
  return EnsureIndexed(ctx, vault);
}

// Const because only the shared record behind Runs changes, so every copy of API that holds the
// same Runs sees the new indexer.
void API::SetVaultIndexer(std::optional<base::Context> ctx, port::indexing::VaultIndexer* index) const {
  Runs->SetIndexer(std::move(ctx), index);
}

void API::ClearIndexFailure(const std::string& vault_id) const { Runs->Clear(vault_id); }

}  // namespace quorl::core::kernel::adapter::window::shell
