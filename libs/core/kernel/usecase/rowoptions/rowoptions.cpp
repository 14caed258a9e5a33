/*
 * Answers which options a field of a connection's row offers, by asking the connection's provider
 * and keeping the answers per plugin. Read resolves the field, builds a request stamped with the
 * current versions, looks for a kept list that matches, and otherwise opens the provider through
 * AskProvider, which stores complete answers in Lists. RefreshKept repeats the kept requests in
 * background tasks that the destructor waits for. Rows sits in front for plugins: it lists their
 * rows and passes on option questions only for connections those rows name.
 */
#include "core/kernel/usecase/rowoptions/rowoptions.h"

#include <algorithm>
#include <thread>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::usecase::rowoptions {
namespace {

// An absent map and an empty one count as the same, so a request compares equal whichever way it
// was stored.
Strings OrEmpty(const std::optional<Strings>& map) { return map.value_or(Strings{}); }
std::vector<std::string> OrEmpty(const std::optional<std::vector<std::string>>& list) {
  return list.value_or(std::vector<std::string>{});
}

// Finds the reason inside the error chain; an error of neither kind counts as unavailable.
dc::FailureReason ReadReason(const base::Error& err) {
  if (const auto* next = base::As<dc::TryNextError>(err)) return next->Reason;
  if (const auto* stop = base::As<dc::StopError>(err)) return stop->Reason;
  return dc::FailureReason::kUnavailable;
}

Options ToOptions(const std::vector<dc::Option>& kept) {
  Options out;
  for (const auto& o : kept) out.push_back({o.Value, o.Title, o.Group});
  return out;
}

std::vector<dc::Option> ToKept(const Options& options) {
  std::vector<dc::Option> out;
  for (const auto& o : options) out.push_back({o.Value, o.Title, o.Group});
  return out;
}

// Carries a caller for work that no request started. It has no deadline of its own, so the refresh
// tasks put a time limit on it.
base::Context BackgroundContext() {
  return domain::plugin::WithCaller(base::Context::Background(), domain::plugin::Caller{"Connections", "", ""});
}

}  // namespace

// Compares what was asked. The operations are compared in order, so the same names in another
// order make a different request.
bool SameRequest(const dc::OptionList& a, const dc::OptionList& b) {
  return a.ConnectionID == b.ConnectionID && a.Field == b.Field && OrEmpty(a.RowOptions) == OrEmpty(b.RowOptions) &&
         OrEmpty(a.Operations) == OrEmpty(b.Operations);
}

// Compares the state the answer was given under. A change in any one of these makes a kept list
// stale, even if the question is the same.
bool SameVersion(const dc::OptionList& a, const dc::OptionList& b) {
  return a.Revision == b.Revision && a.PluginVersion == b.PluginVersion && a.ConfigRevision == b.ConfigRevision &&
         a.GrantRevision == b.GrantRevision && OrEmpty(a.Fields) == OrEmpty(b.Fields);
}

// Both the question and the versions must match. A stale list is passed over but not removed here;
// Put does that when a newer answer arrives.
std::optional<Options> Lists::Get(const std::string& plugin_id, const dc::OptionList& request) {
  std::lock_guard lock(mu_);
  const auto kept = files_->ReadOptionLists(plugin_id);
  if (!kept) return std::nullopt;
  for (const auto& list : *kept) {
    if (SameRequest(list, request) && SameVersion(list, request)) return ToOptions(list.Options);
  }
  return std::nullopt;
}

void Lists::Put(const std::string& plugin_id, const dc::OptionList& list) {
  // Held over the read and the write together, so that two answers arriving at once cannot
  // overwrite each other's lists.
  std::lock_guard lock(mu_);
  const auto kept = files_->ReadOptionLists(plugin_id).value_or(std::vector<dc::OptionList>{});
  for (const auto& k : kept) {
    // A late answer about an older revision never replaces a newer one.
    if (k.ConnectionID == list.ConnectionID && k.Revision > list.Revision) return;
  }
  std::vector<dc::OptionList> next;
  for (const auto& k : kept) {
    if (SameRequest(k, list)) continue;
    // One new version clears the connection's lists for its other fields too. With lists for two
    // fields kept at revision 4, an answer at revision 5 for the first removes both and adds
    // itself; an answer at revision 3 would have returned above. Afterwards all kept lists of the
    // connection share one version.
    if (k.ConnectionID == list.ConnectionID && !SameVersion(k, list)) continue;
    next.push_back(k);
  }
  next.push_back(list);
  files_->WriteOptionLists(plugin_id, next);
}

void Lists::Drop(const std::string& plugin_id, const std::string& connection_id) {
  std::lock_guard lock(mu_);
  auto kept = files_->ReadOptionLists(plugin_id);
  if (!kept) return;
  std::erase_if(*kept, [&](const dc::OptionList& l) { return l.ConnectionID == connection_id; });
  files_->WriteOptionLists(plugin_id, *kept);
}

// Returns the connection's lists whatever their version, because a refresh needs the questions and
// not the old answers.
std::vector<dc::OptionList> Lists::ListRequests(const std::string& plugin_id, const std::string& connection_id) {
  std::lock_guard lock(mu_);
  std::vector<dc::OptionList> out;
  for (auto& l : files_->ReadOptionLists(plugin_id).value_or(std::vector<dc::OptionList>{})) {
    if (l.ConnectionID == connection_id) out.push_back(std::move(l));
  }
  return out;
}

// True for the first caller only, until End is called for the same connection. Whoever gets true
// must call End, or later refreshes of that connection are refused.
bool Lists::Begin(const std::string& connection_id) {
  std::lock_guard lock(mu_);
  return refreshing_.insert(connection_id).second;
}

void Lists::End(const std::string& connection_id) {
  std::lock_guard lock(mu_);
  refreshing_.erase(connection_id);
}

// The context's own error comes first, so a caller who cancelled sees that and not an unavailable
// provider.
base::Error Failed(const base::Context& ctx, dc::FailureReason reason) {
  if (base::Error err = ctx.Err()) return err;
  return base::Errorf("%w: %s", dc::ErrProviderUnavailable(), std::string(dc::String(reason)));
}

// The tasks hold a plain pointer to this object, so it must not go away before they end. They are
// not cancelled here; the wait lasts until they finish or run into their time limit.
RowOptions::~RowOptions() { WaitIdle(); }

void RowOptions::WaitIdle() {
  std::unique_lock lock(tasks_mu_);
  tasks_idle_.wait(lock, [&] { return tasks_ == 0; });
}

void RowOptions::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mu_);
    // Counted before the thread starts, so WaitIdle cannot see zero while a task is about to
    // begin.
    ++tasks_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lock(tasks_mu_);
    // Notified under the lock: WaitIdle cannot return, and the members cannot be destroyed, until
    // the notification is done.
    if (--tasks_ == 0) tasks_idle_.notify_all();
  }).detach();
}

base::Result<RowOptions::Field> RowOptions::ResolveField(const base::Context& ctx, const std::string& connection_id,
                                                         const std::string& field) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  QUORL_ASSIGN_OR_RETURN(dc::Resolved resolved, deps_.resolve->Execute(connection_id));
  for (const auto& row_field : resolved.Declaration.RowFields) {
    // A field that is declared but names no source for options is treated like an unknown one and
    // ends in the error below.
    if (row_field.Key == field && !row_field.OptionsFrom.empty()) return Field{std::move(resolved), row_field};
  }
  return base::Fail(base::Errorf("%w: %s", dc::ErrNoFieldOptions(), field));
}

// Builds the key a list is kept under. The versions are taken before the provider is asked, so if
// one changes during the call, the answer is filed under the old state and a later Get will not
// match it.
base::Result<RowOptions::Request> RowOptions::NewRequest(const Field& field, const Strings& options,
                                                         const std::vector<std::string>& operations) {
  const dc::Resolved& r = field.resolved;
  QUORL_ASSIGN_OR_RETURN(const GrantRevision grant, deps_.grants->Execute(r.PluginID));
  Request request;
  request.list.ConnectionID = r.ID;
  request.list.Field = field.field.Key;
  // Only the fields declared before this one may shape its options.
  Strings earlier;
  for (const auto& row_field : r.Declaration.RowFields) {
    if (row_field.Key == field.field.Key) break;
    if (const auto it = options.find(row_field.Key); it != options.end()) earlier[it->first] = it->second;
  }
  request.list.RowOptions = std::move(earlier);
  request.list.Operations = operations;
  request.list.Revision = r.Revision;
  request.list.PluginVersion = r.PluginVersion;
  request.list.ConfigRevision = deps_.lists->ConfigRevision(r.PluginID);
  request.list.GrantRevision = grant.Revision;
  request.list.Fields = r.Fields;
  // The answer time depends on whether the plugin holds grants.
  request.answer_time = grant.HasGrants ? kGrantedAnswerTime : kAnswerTime;
  return request;
}

base::Result<Options> RowOptions::AskProvider(const base::Context& ctx, port::provider::Provider& provider,
                                              const std::string& operation, const Strings& secrets,
                                              const Request& request, const dc::Resolved& resolved, bool fresh) {
  // A child of the caller's context: when only this limit runs out, the caller's context is still
  // good, and Failed reports the provider rather than a cancelled call.
  auto [limited, cancel] = base::WithTimeout(ctx, request.answer_time);
  // Background priority: nobody waits on a screen for these.
  const mc::ProviderCall call = resolved.NewCall(secrets, request.list.RowOptions);
  auto listed = provider.ListOptions(limited, operation, call, {OrEmpty(request.list.Operations), fresh});
  cancel();
  if (!listed) return base::Fail(listed.error());
  // An empty or partial answer still goes to the caller but is not kept, so it does not replace a
  // full list and the next Read asks again.
  if (!listed->Options.empty() && !listed->IsPartial) {
    dc::OptionList kept = request.list;
    kept.Options = ToKept(listed->Options);
    deps_.lists->Put(resolved.PluginID, kept);
  }
  return std::move(listed->Options);
}

base::Result<Options> RowOptions::Read(const base::Context& ctx, const std::string& connection_id,
                                       const std::string& field_key, const Strings& options,
                                       const std::vector<std::string>& operations, bool fresh) {
  QUORL_ASSIGN_OR_RETURN(const Field field, ResolveField(ctx, connection_id, field_key));
  QUORL_ASSIGN_OR_RETURN(const Request request, NewRequest(field, options, operations));
  const dc::Resolved& r = field.resolved;
  // A fresh read skips only the lookup; its answer is stored like any other. A hit returns before
  // the provider is opened or a secret is read.
  if (!fresh) {
    if (auto cached = deps_.lists->Get(r.PluginID, request.list)) return std::move(*cached);
  }
  const base::Context purposed = domain::plugin::WithPurpose(
      ctx, port::provider::DescribeOperation(deps_.titles, field.field.OptionsFrom) + " of " + r.Name);
  auto lease = deps_.source->OpenProvider(purposed, r.PluginID);
  // The cause of a failed open is not passed on: unless the context has ended, the caller sees the
  // provider as unavailable.
  if (!lease) return base::Fail(Failed(ctx, dc::FailureReason::kUnavailable));
  auto secrets = deps_.read_secrets->Execute(purposed, r);
  if (!secrets) {
    // A missing key is reported as an unavailable provider with a short text, while other failures
    // to read the secrets go to the caller unchanged.
    if (base::Is(secrets.error(), dc::ErrMissingSecret())) {
      return base::Fail(base::Errorf("%w: key missing", dc::ErrProviderUnavailable()));
    }
    return base::Fail(secrets.error());
  }
  auto answer = AskProvider(purposed, *lease->client, field.field.OptionsFrom, *secrets, request, r, fresh);
  // The client is not used after this point, so the hold ends before any error is worked out.
  lease->hold.Release();
  if (!answer) return base::Fail(Failed(ctx, ReadReason(answer.error())));
  return answer;
}

base::Result<Options> RowOptions::ListOptions(const base::Context& ctx, const std::string& connection_id,
                                              const std::string& field, const Strings& options,
                                              const std::vector<std::string>& operations) {
  return Read(ctx, connection_id, field, options, operations, false);
}

// Differs from ListOptions only in the fresh flag, which passes over the kept lists and is also
// handed to the provider.
base::Result<Options> RowOptions::RefreshOptions(const base::Context& ctx, const std::string& connection_id,
                                                 const std::string& field, const Strings& options,
                                                 const std::vector<std::string>& operations) {
  return Read(ctx, connection_id, field, options, operations, true);
}

// Asks the kept questions of one connection again, with the current versions. The open function
// decides how a provider may be obtained, and an empty result ends the refresh. Failures are not
// reported, since no caller waits for the outcome.
void RowOptions::RefreshKept(
    const base::Context& ctx, const std::string& connection_id,
    const std::function<std::optional<port::provider::Lease>(const base::Context&, const std::string&)>& open,
    bool fresh) {
  auto resolved = deps_.resolve->Execute(connection_id);
  if (!resolved) return;
  // A copy, which the loop depends on: the first answer under a new version makes Put remove the
  // connection's older lists from the store. With lists A and B kept at revision 3 and the
  // connection now at 4, storing A removes B, and B comes back only because the loop still holds
  // its question.
  const auto kept = deps_.lists->ListRequests(resolved->PluginID, connection_id);
  if (kept.empty()) return;
  const base::Context purposed = domain::plugin::WithPurpose(ctx, "refresh the lists of " + resolved->Name);
  auto lease = open(purposed, resolved->PluginID);
  if (!lease) return;
  auto secrets = deps_.read_secrets->Execute(purposed, *resolved);
  if (secrets) {
    for (const auto& list : kept) {
      const auto row_field = resolved->Declaration.GetRowField(list.Field);
      // The declaration may have changed since the list was kept. A field that is gone or no
      // longer offers options is skipped, and the others go on.
      if (!row_field || row_field->OptionsFrom.empty()) continue;
      auto request = NewRequest(Field{*resolved, *row_field}, OrEmpty(list.RowOptions), OrEmpty(list.Operations));
      if (!request) break;
      // The remaining questions go to the same provider, so the first failure ends the round
      // instead of spending the answer time on each of them.
      if (!AskProvider(purposed, *lease->client, row_field->OptionsFrom, *secrets, *request, *resolved, fresh)) {
        break;
      }
    }
  }
}

// Returns at once and does the work in a task. It opens the provider through the same source as
// Read and asks for fresh answers.
void RowOptions::RefreshConnection(const std::string& connection_id) {
  Spawn([this, connection_id] {
    auto [ctx, cancel] = base::WithTimeout(BackgroundContext(), kRefreshLimit);
    RefreshKept(ctx, connection_id,
                [this](const base::Context& c, const std::string& plugin) -> std::optional<port::provider::Lease> {
                  auto lease = deps_.source->OpenProvider(c, plugin);
                  // The error is dropped because RefreshKept treats every failed open alike.
                  if (!lease) return std::nullopt;
                  return std::move(*lease);
                },
                true);
    cancel();
  });
}

void RowOptions::RefreshRunning(const std::string& connection_id) {
  // The order matters: Begin leaves a mark that only the task's End clears, so it is tried last,
  // when nothing else can stop the task from being started.
  if (deps_.running == nullptr || !deps_.lists->Begin(connection_id)) return;
  Spawn([this, connection_id] {
    auto [ctx, cancel] = base::WithTimeout(BackgroundContext(), kRefreshLimit);
    RefreshKept(ctx, connection_id,
                [this](const base::Context& c, const std::string& plugin) {
                  return deps_.running->OpenRunningProvider(c, plugin);
                },
                false);
    cancel();
    // The early returns inside RefreshKept come back here too, so the mark is cleared even when
    // nothing was refreshed.
    deps_.lists->End(connection_id);
  });
}

void RowOptions::DropConnection(const std::string& plugin_id, const std::string& connection_id) {
  deps_.lists->Drop(plugin_id, connection_id);
}

// Joins the plugin's stored rows with the current state of their connections, in the stored order,
// so names and fields are those of now.
base::Result<std::vector<mc::Row>> Rows::ListRows(const std::string& plugin_id, const std::string& operation) const {
  QUORL_ASSIGN_OR_RETURN(const auto rows, rows_.Execute(plugin_id, operation));
  std::vector<mc::Row> out;
  for (const auto& row : rows) {
    auto resolved = resolve_.Execute(row.ConnectionID);
    if (!resolved) {
      // A row whose connection or type is gone is left out and the others still show. Any other
      // error fails the whole call rather than giving a list with silent gaps.
      if (base::Is(resolved.error(), dc::ErrNoSuchConnection()) || base::Is(resolved.error(), dc::ErrTypeUnavailable())) {
        continue;
      }
      return base::Fail(resolved.error());
    }
    // A connection that does not offer this operation has no place in the list, even though a row
    // names it.
    if (!resolved->Declaration.HasOperation(operation)) continue;
    mc::Row offered{resolved->ID, resolved->Name, row.Options, {}};
    for (const auto& f : resolved->Declaration.RowFields) {
      offered.Fields.push_back({f.Key, f.Title, f.OptionsFrom, f.IsRequired});
    }
    out.push_back(std::move(offered));
  }
  return out;
}

base::Result<Options> Rows::ListRowOptions(const base::Context& ctx, const std::string& plugin_id,
                                           const std::string& operation, const std::string& connection_id,
                                           const std::string& field, const Strings& options) const {
  QUORL_ASSIGN_OR_RETURN(const auto rows, rows_.Execute(plugin_id, operation));
  // A plugin can ask only about connections that its own rows for this operation name. Any other
  // ID gets the same error as one that does not exist.
  const bool named = std::any_of(rows.begin(), rows.end(), [&](const dc::Row& r) { return r.ConnectionID == connection_id; });
  if (!named) return base::Fail(base::Errorf("%w: %s", dc::ErrNoSuchConnection(), connection_id));
  if (options_ == nullptr) return base::Fail(base::NewError("these rows list no options"));
  // The operation becomes part of the request, so lists for two operations are kept apart.
  return options_->ListOptions(ctx, connection_id, field, options, {operation});
}

}  // namespace quorl::core::kernel::usecase::rowoptions
