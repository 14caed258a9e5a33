/*
 * Answers plugin calls inside a test: one router holds the services, and the interceptor Front
 * stands before them. A unary call is recorded first, then answered by a programmed reply if one
 * decides it; otherwise Front checks batch size, token and permission and runs the service with
 * the calling Plugin in the context. Front and FakeHost share one State, guarded by its mutex mu,
 * and changes that others may wait for are announced on its condition variable changed. A keeper
 * thread, started with the first vault lock, ends leases whose hold has run out. Front refers to
 * State weakly, so a handler that outlives the host answers kUnavailable.
 */
#include "plugin/sdk/testing/fakehost/fakehost.h"

#include <algorithm>
#include <any>
#include <thread>
#include <tuple>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/format.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/memory_transport.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace connect = shared::protocol::connect;
using connect::Code;

// WithCaller and CallerOf use the address as the context key; the value is never read.
const char kCallerKey = 0;

// The batch limits, checked before the token as the host does.
struct Limit {
  std::string_view procedure;
  // Names the repeated field of the request message whose entries are counted.
  std::string_view field;
  // The largest count still accepted: 50 passes, 51 is refused.
  int max;
  std::string_view what;  // "notes" or "links"
};
// For MoveNotes the field is "paths" but the error speaks of "notes": 51 paths give "too many
// notes: at most 50 per call".
constexpr Limit kLimits[] = {
    {"/quorl.v1.HostVaultService/MoveNotes", "paths", 50, "notes"},
    {"/quorl.v1.HostVaultService/RemoveNotes", "paths", 50, "notes"},
    {"/quorl.v1.HostVaultService/AddLinks", "links", 50, "links"},
    {"/quorl.v1.HostVaultService/WriteFrontmatter", "notes", 1000, "notes"},
};

// The permission each procedure needs; a procedure not listed needs only a
// valid token (caches, store, log).
std::string_view PermissionOf(std::string_view procedure) {
  // Built once, on the first call, which C++ makes thread-safe for a local static. The keys view
  // string literals, so they stay valid.
  static const std::map<std::string_view, std::string_view> table = [] {
    std::map<std::string_view, std::string_view> t;
    for (std::string_view m : {"GetHostVault", "ListHostVaults", "EnsureVaultIndexed", "StatFile", "ReadFile",
                               "GetNoteRefs", "GetNoteTypes", "GetNamedPaths", "GetPathsOfType", "GetLinks",
                               "GetBacklinks", "ResolveLinks", "GetParseProblems", "GetVaultProblems",
                               "ReadFrontmatter", "ListFileChanges", "WatchMoves"}) {
      t.emplace(m, "vault:read");
    }
    for (std::string_view m : {"WriteFile", "CreateFile", "LockVault", "UnlockVault", "ScanFiles",
                               "WriteFrontmatter", "RenameNote", "MoveNotes", "RemoveNotes", "AddLinks",
                               "UpdateLinks", "RemoveLinks"}) {
      t.emplace(m, "vault:write");
    }
    for (std::string_view m : {"AddVault", "RenameVault", "RemoveVault", "OpenVault"}) t.emplace(m, "vault:manage");
    return t;
  }();
  // The prefixes end in a slash, so that cutting one off leaves the bare method name that the
  // table is keyed by.
  static constexpr std::string_view kVault = "/quorl.v1.HostVaultService/";
  static constexpr std::string_view kWindow = "/quorl.v1.HostWindowService/";
  static constexpr std::string_view kText = "/quorl.v1.HostTextService/";
  static constexpr std::string_view kSearch = "/quorl.v1.HostSearchService/";
  if (procedure.starts_with(kWindow)) return "window:focus";
  if (procedure.starts_with(kText)) return procedure.ends_with("/PutTextVersion") ? "vault:write" : "vault:read";
  if (procedure.starts_with(kSearch)) {
    // || binds tighter than ?:, so both floor methods give "search:policy" and the rest of the
    // service gives "index:read".
    return procedure.ends_with("/GetSearchFloor") || procedure.ends_with("/SetSearchFloor") ? "search:policy"
                                                                                            : "index:read";
  }
  // The empty view means that no permission is asked for; Check then accepts any known token.
  if (!procedure.starts_with(kVault)) return {};
  // "/quorl.v1.HostVaultService/ReadFile" is looked up as "ReadFile" and gives "vault:read".
  // ReadCache is not in the table and gives the empty view, so a vault method that needs a
  // permission must be entered there.
  auto it = table.find(procedure.substr(kVault.size()));
  return it == table.end() ? std::string_view() : it->second;
}

// An answer of any message type, made from the method's schema.
class DynamicResponse final : public connect::AnyResponse {
 public:
  // Takes ownership; msg must not be null, as the accessors dereference it.
  explicit DynamicResponse(std::unique_ptr<google::protobuf::Message> msg) : msg_(std::move(msg)) {}
  const google::protobuf::Message& any_msg() const override { return *msg_; }
  google::protobuf::Message& mutable_any_msg() override { return *msg_; }

 private:
  std::unique_ptr<google::protobuf::Message> msg_;
};

// The answer of the method that carries only code and detail.
base::Result<std::unique_ptr<connect::AnyResponse>> CodeAnswer(const connect::Spec& spec, const Reply& reply) {
  if (!spec.schema) return base::Fail(connect::NewError(Code::kInternal, "fake host: no schema for " + spec.procedure));
  const auto* type = spec.schema->output_type();
  // The generated factory returns the prototype of the compiled-in class for this descriptor, and
  // New() makes an empty message that the unique_ptr then owns.
  std::unique_ptr<google::protobuf::Message> msg(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  const auto* reflection = msg->GetReflection();
  // Reflection aborts on a setter of the wrong type, so the type is checked as well as the name.
  // An answer without such a field simply goes out without the code.
  if (const auto* error = type->FindFieldByName("error");
      error && error->type() == google::protobuf::FieldDescriptor::TYPE_ENUM) {
    reflection->SetEnumValue(msg.get(), error, reply.code);
  }
  // The same guard for the text: StatFile's answer has no detail, so a programmed detail is
  // dropped there.
  if (const auto* detail = type->FindFieldByName("detail");
      detail && detail->type() == google::protobuf::FieldDescriptor::TYPE_STRING) {
    reflection->SetString(msg.get(), detail, reply.detail);
  }
  return std::unique_ptr<connect::AnyResponse>(std::make_unique<DynamicResponse>(std::move(msg)));
}

// Begin records the call and plays its programmed reply, Check applies the host's rules; both
// wrappers run them in that order, so requests that Check refuses are on record too.
class Front final : public connect::Interceptor {
 public:
  // State owns the router, which leads to this interceptor; a shared pointer here would close a
  // cycle and State would never be freed.
  explicit Front(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  connect::UnaryFunc WrapUnary(connect::UnaryFunc next) override {
    // The returned function calls members of this Front, which must live as long as the function
    // does.
    return [this, next = std::move(next)](const base::Context& ctx,
                                          connect::AnyRequest& request) -> base::Result<std::unique_ptr<connect::AnyResponse>> {
      QUORL_ASSIGN_OR_RETURN(auto reply, Begin(ctx, request));
      // A reply with just a delay falls through: {.delay = 30s} has waited in Begin, and the
      // service then answers as usual. With both set, status wins over code.
      if (reply && (reply->status || reply->code != 0 || reply->bare)) {
        if (reply->status) return base::Fail(connect::NewError(*reply->status, reply->message));
        return CodeAnswer(request.spec(), *reply);
      }
      QUORL_ASSIGN_OR_RETURN(auto called, Check(ctx, request));
      // The service gets the context from Check, not ctx, or CallerOf would find no plugin.
      return next(called, request);
    };
  }

  connect::StreamHandlerFunc WrapStreamHandler(connect::StreamHandlerFunc next) override {
    return [this, next = std::move(next)](const base::Context& ctx, connect::AnyRequest& request,
                                          connect::AnyServerStream& stream) -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(auto reply, Begin(ctx, request));
      // A stream takes over a programmed status, and Begin has played delay or hang; code and bare
      // have no effect here.
      if (reply && reply->status) return base::Fail(connect::NewError(*reply->status, reply->message));
      QUORL_ASSIGN_OR_RETURN(auto called, Check(ctx, request));
      return next(called, request, stream);
    };
  }

 private:
  // Records the request and plays the delay or hang of a programmed reply;
  // gives the reply, if one is programmed.
  base::Result<std::optional<Reply>> Begin(const base::Context& ctx, connect::AnyRequest& request) {
    // The shared pointer keeps State alive for as long as this call waits below.
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    std::optional<Reply> reply;
    {
      // Recording and taking a reply happen under one lock, so concurrent calls use up replies one
      // by one. The lock ends before the wait, so a hanging call does not block others or
      // Requests().
      std::lock_guard lock(state->mu);
      // New() on a message makes an empty one of the same dynamic type; the copy keeps the record
      // independent of the request's life.
      std::shared_ptr<google::protobuf::Message> copy(request.any_msg().New());
      copy->CopyFrom(request.any_msg());
      state->requests.push_back({request.spec().procedure, request.header(), std::move(copy)});
      auto it = state->programs.find(request.spec().procedure);
      if (it != state->programs.end() && !it->second.empty()) {
        Reply& front = it->second.front();
        // Copied before pop_front, which would leave front dangling.
        reply = front;
        // times = 2 answers two calls and is then removed. A negative count is not touched, so
        // that reply stays at the head and hides any queued after it until ClearPrograms.
        if (front.times > 0 && --front.times == 0) it->second.pop_front();
      }
    }
    if (!reply) return reply;
    // Waits end with the call or with the host.
    auto [waiting, stop] = base::WithCancel(ctx);
    // Closing the host calls stop as well, which ends waiting even when the caller's context has
    // no end.
    auto registration = state->closed.OnDone(stop);
    // Tested before the delay, so a reply with both hangs at once.
    if (reply->hang) {
      waiting.Wait();
      stop();
      // If the caller ended the wait, ctx.Err() says why; if the host closed, ctx is still live
      // and ErrCanceled takes its place.
      return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err() ? ctx.Err() : base::ErrCanceled()));
    }
    if (reply->delay > std::chrono::nanoseconds::zero()) {
      // False means that waiting ended before the delay had passed.
      if (!state->clock->Sleep(waiting, reply->delay)) {
        stop();
        return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err() ? ctx.Err() : base::ErrCanceled()));
      }
    }
    stop();
    return reply;
  }

  // The host's own checks, in its order: limits, token, permission.
  base::Result<base::Context> Check(const base::Context& ctx, connect::AnyRequest& request) {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    const std::string& procedure = request.spec().procedure;
    for (const Limit& limit : kLimits) {
      if (procedure != limit.procedure) continue;
      const auto& msg = request.any_msg();
      const auto* field = msg.GetDescriptor()->FindFieldByName(std::string(limit.field));
      // FieldSize counts entries of a repeated field, which each field in kLimits must be.
      if (field && msg.GetReflection()->FieldSize(msg, field) > limit.max) {
        return base::Fail(connect::NewError(
            Code::kInvalidArgument, base::Sprintf("too many %s: at most %d per call", limit.what, limit.max)));
      }
    }
    const Plugin* caller = nullptr;
    // An empty token is refused here, so a Plugin with an empty token cannot be matched by one.
    if (auto token = connect::BearerTokenOf(request.header()); token && !token->empty()) {
      // The loop runs on after a match, so each token is compared whichever one fits. If two
      // plugins share a token, the later one is the caller.
      for (const Plugin& p : state->options.plugins) {
        if (connect::ConstantTimeEqual(p.token, *token)) caller = &p;
      }
    }
    if (!caller) return base::Fail(connect::NewError(Code::kUnauthenticated, "the token names no running plugin"));
    if (const std::string_view permission = PermissionOf(procedure);
        !permission.empty() && !caller->permissions.contains(std::string(permission))) {
      return base::Fail(connect::NewError(Code::kPermissionDenied,
                                          base::Sprintf("plugin %s: plugin permission denied", caller->id)));
    }
    // caller points into options.plugins, so that list must not change while calls run.
    return WithCaller(ctx, caller);
  }

  std::weak_ptr<FakeHost::State> state_;
};

}  // namespace

// Only the first plugin changes; with an empty list the options come back as they were.
Options WithPluginToken(Options options, std::string token) {
  if (!options.plugins.empty()) options.plugins.front().token = std::move(token);
  return options;
}

// A leading slash marks a full path. Nothing checks that the procedure exists, so a misspelt name
// programs a path that no call reaches.
std::string ProcedurePath(std::string_view procedure) {
  if (procedure.starts_with("/")) return std::string(procedure);
  return "/quorl.v1." + std::string(procedure);
}

// Outside a checked call the result is a shared empty Plugin, so the reference can be read without
// a test and its id is empty.
const Plugin& CallerOf(const base::Context& ctx) {
  static const Plugin nobody;
  const std::any* value = ctx.Value(&kCallerKey);
  if (!value) return nobody;
  // any_cast throws unless the stored type is exactly const Plugin*, so it must match the
  // parameter of WithCaller.
  return *std::any_cast<const Plugin*>(*value);
}

// Stores the pointer, not a copy; the Plugin must outlive the context.
base::Context WithCaller(const base::Context& ctx, const Plugin* plugin) {
  return base::WithValue(ctx, &kCallerKey, plugin);
}

// The result keeps State alive while the caller holds it, so hold it for the whole use.
base::Result<std::shared_ptr<FakeHost::State>> Lock(const std::weak_ptr<FakeHost::State>& state) {
  auto held = state.lock();
  if (!held) return base::Fail(connect::NewError(Code::kUnavailable, "fake host: the host is gone"));
  return held;
}

// Takes mu itself, so call it without holding mu. A named vault that is not listed is an error,
// while no name and no shown vault give a null pointer as success, which callers must test for.
// The vault is owned by the list, not by the caller.
base::Result<HostVault*> SelectVault(FakeHost::State& state, const connect::Headers& header) {
  std::lock_guard lock(state.mu);
  const std::string_view named = header.GetOr("Quorl-Vault");
  if (!named.empty()) {
    HostVault* vault = state.FindLocked(named);
    if (!vault) {
      return base::Fail(connect::WrapError(Code::kNotFound, base::Errorf("vault %q: %w", named, base::ErrNotExist())));
    }
    return vault;
  }
  return state.FindLocked(state.shown);
}

std::shared_ptr<connect::Interceptor> NewFront(std::weak_ptr<FakeHost::State> state) {
  return std::make_shared<Front>(std::move(state));
}

// shown reads from options because opts has been moved from; this needs options to be declared
// before shown in State.
FakeHost::State::State(Options opts) : options(std::move(opts)), shown(options.shown) {
  std::tie(closed, close) = base::WithCancel(base::Context::Background());
  // A clock from the options is borrowed; otherwise own_clock owns the one that clock points to.
  if (options.clock) {
    clock = options.clock;
  } else {
    own_clock = std::make_unique<base::RealClock>();
    clock = own_clock.get();
  }
  for (const VaultSpec& spec : options.vaults) {
    // Held by pointer, so a HostVault handed out by SelectVault keeps its address when vaults
    // grows.
    auto vault = std::make_unique<HostVault>();
    vault->id = spec.id;
    vault->name = spec.name;
    vault->tree = std::make_unique<base::testing::TempTree>(spec.files);
    vault->root = vault->tree->Path();
    vaults.push_back(std::move(vault));
  }
}

// The keeper uses this State through a raw pointer, so it must be joined before the members go.
// closing is set under mu so that the keeper cannot miss it between its test and its wait.
FakeHost::State::~State() {
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  changed.notify_all();
  // Not joinable when no lock was ever granted.
  if (keeper.joinable()) keeper.join();
}

// The caller holds mu. An empty id finds nothing, which is how "no vault shown" becomes null.
HostVault* FakeHost::State::FindLocked(std::string_view id) {
  if (id.empty()) return nullptr;
  for (auto& v : vaults) {
    if (v->id == id) return v.get();
  }
  return nullptr;
}

// Notifies after mu is free, so a woken thread can take it at once, and only if a lease really
// ended.
bool FakeHost::State::Release(const std::string& name) {
  bool released = false;
  {
    std::lock_guard lock(mu);
    released = ReleaseLocked(name);
  }
  if (released) changed.notify_all();
  return released;
}

// The caller holds mu and, on true, notifies. An unknown or already released name gives false and
// changes nothing.
bool FakeHost::State::ReleaseLocked(const std::string& name) {
  auto it = leases.find(name);
  if (it == leases.end()) return false;
  // The vault may have left the list, or be held under another name by now; then only the lease
  // goes.
  if (HostVault* vault = FindLocked(it->second.vault_id); vault && vault->held_by == name) vault->held_by.clear();
  leases.erase(it);
  return true;
}

// The caller holds mu and has found the vault free, as held_by is overwritten unseen. Names count
// up over all vaults from "lock-1" and are not reused.
std::string FakeHost::State::GrantLocked(HostVault& vault) {
  const std::string name = "lock-" + std::to_string(++lock_count);
  vault.held_by = name;
  // The hold starts here, on the host's clock.
  leases.insert_or_assign(name, Lease{vault.id, clock->After(options.lock_hold)});
  // Started once; the new thread waits for mu in Keep until the caller lets go of it.
  if (!keeper.joinable()) keeper = std::thread([this] { Keep(); });
  return name;
}

// Sweeps expired leases until the host closes. The pause is real time even with a fake clock:
// after a 120 s hold is advanced past, the release follows within about 5 ms, not at once.
void FakeHost::State::Keep() {
  std::unique_lock lock(mu);
  while (!closing) {
    // Names are gathered first because ReleaseLocked erases from leases, which would upset the
    // loop over it.
    std::vector<std::string> due;
    for (const auto& [name, lease] : leases) {
      if (lease.expiry.Fired()) due.push_back(name);
    }
    for (const std::string& name : due) ReleaseLocked(name);
    if (!due.empty()) changed.notify_all();
    // Timers say nothing when they fire; a short wait notices them soon.
    changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

FakeHost::FakeHost(Options options) : state_(std::make_shared<State>(std::move(options))) {
  // One Front serves all the services mounted below.
  std::vector<connect::Option> with = {connect::WithInterceptors({NewFront(state_)})};
  auto router = std::make_shared<connect::Router>();
  router->Mount(NewVaultService(state_, with));
  router->Mount(NewWindowService(state_, with));
  router->Mount(NewStoreService(state_, with));
  router->Mount(NewLogService(state_, with));
  router->Mount(NewPluginService(with));
  router->Mount(NewQueueService(state_, with));
  router->Mount(NewTextService(state_, with));
  router->Mount(NewSearchService(state_, with));
  router->Mount(NewDependencyService(state_, with));
  router->Mount(NewHealthService(state_, with));
  state_->handler = router;
}

// Calls that hang or sleep in Begin hold State themselves, so ~State cannot be what ends them:
// close() must do it here.
FakeHost::~FakeHost() {
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
  }
  state_->changed.notify_all();
  state_->close();
  if (state_->server) state_->server->Close();
}

std::shared_ptr<connect::HttpHandler> FakeHost::Handler() const { return state_->handler; }

std::shared_ptr<connect::HttpClient> FakeHost::NewInMemoryClient() const {
  return connect::NewInMemoryClient(state_->handler);
}

std::string FakeHost::BaseUrl() const {
  if (state_->server) return state_->server->BaseUrl();
  // The .invalid domain is reserved and does not resolve, so a network client used before Listen
  // fails.
  return "http://fakehost.invalid";
}

base::Result<void> FakeHost::Listen() {
  // A second call succeeds and keeps the first server and its port.
  if (state_->server) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(state_->server, connect::LoopbackServer::Start(state_->handler));
  return base::Ok();
}

uint16_t FakeHost::Port() const { return state_->server ? state_->server->port() : 0; }

std::vector<std::string> FakeHost::PluginEnvironment() const {
  std::vector<std::string> env = server::hostcall::GetChildEnvironment();
  env.push_back("QUORL_HOST_PORT=" + std::to_string(Port()));
  return env;
}

void FakeHost::Program(std::string_view procedure, Reply reply) {
  std::lock_guard lock(state_->mu);
  // Begin counts down from above zero, so a stored 0 would never be used up.
  if (reply.times == 0) return;
  state_->programs[ProcedurePath(procedure)].push_back(std::move(reply));
}

void FakeHost::ClearPrograms() {
  std::lock_guard lock(state_->mu);
  state_->programs.clear();
}

std::vector<Recorded> FakeHost::Requests(std::string_view procedure) const {
  std::lock_guard lock(state_->mu);
  if (procedure.empty()) return state_->requests;
  const std::string path = ProcedurePath(procedure);
  std::vector<Recorded> out;
  for (const Recorded& r : state_->requests) {
    if (r.procedure == path) out.push_back(r);
  }
  return out;
}

std::filesystem::path FakeHost::VaultPath(std::string_view id) const {
  std::lock_guard lock(state_->mu);
  HostVault* vault = state_->FindLocked(id);
  return vault ? vault->root : std::filesystem::path();
}

// The id is not checked; one that is not listed acts like none.
void FakeHost::Show(std::string id) {
  std::lock_guard lock(state_->mu);
  state_->shown = std::move(id);
}

void FakeHost::SetLookups(std::string_view vault_id, Lookups lookups) {
  std::lock_guard lock(state_->mu);
  // An unknown vault id is ignored without a sign.
  if (HostVault* vault = state_->FindLocked(vault_id)) vault->lookups = std::move(lookups);
}

void FakeHost::SetTabs(std::vector<::quorl::v1::OpenTab> tabs, std::string active_id) {
  std::lock_guard lock(state_->mu);
  state_->tabs = std::move(tabs);
  state_->active_tab = std::move(active_id);
}

std::vector<std::string> FakeHost::Focused() const {
  std::lock_guard lock(state_->mu);
  return state_->focused;
}

std::vector<LogEntry> FakeHost::Logs() const {
  std::lock_guard lock(state_->mu);
  return state_->logs;
}

// A lease whose time is up is still listed until Keep has swept it.
std::vector<std::string> FakeHost::HeldLocks() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& [name, lease] : state_->leases) out.push_back(name);
  return out;
}

// Count and error change under one lock, so a reader holding mu never sees the new count with the
// old error.
void FakeHost::EndMoves(base::Error err) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->controls.move_ends;
    state_->controls.move_end_error = std::move(err);
  }
  state_->changed.notify_all();
}

// These accessors return references into State, valid while the host lives, and do not take mu.
Feed& FakeHost::Feed() { return state_->controls.feed; }
WorkQueue& FakeHost::Queue() { return state_->controls.queue; }
Texts& FakeHost::Texts() { return state_->controls.texts; }
Searches& FakeHost::Searches() { return state_->controls.searches; }
ModelFiles& FakeHost::Models() { return state_->controls.models; }
HealthItems& FakeHost::Health() { return state_->controls.health; }

void FakeHost::SignalMoves() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->moves;
  }
  state_->changed.notify_all();
}

}  // namespace quorl::plugin::sdk::testing::fakehost
