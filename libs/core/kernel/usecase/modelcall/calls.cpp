/*
 * Works in three nested steps: Call walks the rows, RunRow takes one row through resolving, the
 * cooldown check and up to two attempts, and CallOnce makes a single attempt. CallOnce wraps an
 * error by where it arose, and ReadVerdict turns that into skip, stop or next, so the order of its
 * checks matters. CallState carries across the rows whether data has reached the caller, while
 * RowCall keeps the secrets between two attempts. Cooldowns start inside RunRow, but notices wait
 * until a later row has answered.
 */
#include "core/kernel/usecase/modelcall/calls.h"

#include <atomic>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::usecase::modelcall {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;

// The caller's own Send failed; reads and unwraps as the caller's error.
class ConsumerError final : public base::ErrorNode {
 public:
  explicit ConsumerError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  // Gives back the bare error, so that Call returns exactly what the caller's Send reported.
  const base::Error& Cause() const { return err_; }

 private:
  base::Error err_;
};

// The provider failed after data reached the caller.
class MidStreamError final : public base::ErrorNode {
 public:
  explicit MidStreamError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  // Keeps a StopError or TryNextError inside within reach of base::As; ReadVerdict takes the
  // reason and the retry time from there.
  std::vector<base::Error> Unwrap() const override { return {err_}; }

 private:
  base::Error err_;
};

// The provider plugin could not be opened; hides what is inside, so no
// error of the opening reads as a verdict of its own.
class OpenError final : public base::ErrorNode {
 public:
  explicit OpenError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }

 private:
  base::Error err_;
};

// The judgement on one failed attempt.
struct Verdict {
  // kSkip passes the row over without a cooldown, kStop ends the whole call, and kNext may earn a
  // second attempt before the row is cooled.
  enum class Kind { kSkip, kStop, kNext } kind = Kind::kNext;
  dc::Failure failure;
  base::Error stop;
  // A plain error keeps this default, and it is the one reason that allows a second attempt.
  dc::FailureReason reason = dc::FailureReason::kUnavailable;
  std::chrono::nanoseconds retry_after{0};
  // Needed only beside kStop, for a failure after data; for kNext, RunRow starts the cooldown
  // itself.
  bool start_cooldown = false;
  bool again = false;
};

Verdict Skip(const std::string& name, std::string reason, bool again = false) {
  Verdict v;
  v.kind = Verdict::Kind::kSkip;
  v.failure = {name, std::move(reason), dc::FailureReason::kUnavailable};
  v.again = again;
  return v;
}

Verdict ReadVerdict(const base::Error& err, const std::string& name) {
  // Checked first, because the caller's error may wrap anything and must not be taken for a
  // verdict on the connection.
  if (const auto* consumer = base::As<ConsumerError>(err)) {
    Verdict v;
    v.kind = Verdict::Kind::kStop;
    v.stop = consumer->Cause();
    return v;
  }
  // Another row could only append a second answer to the data already sent, so the call stops here
  // whatever the provider advised.
  if (base::As<MidStreamError>(err) != nullptr) {
    Verdict v;
    v.kind = Verdict::Kind::kStop;
    dc::FailureReason reason = dc::FailureReason::kUnavailable;
    if (const auto* stop = base::As<dc::StopError>(err)) reason = stop->Reason;
    // Only this error cools the row after data. A plain failure in mid-stream stops the call as
    // unavailable and starts no cooldown.
    if (const auto* next = base::As<dc::TryNextError>(err)) {
      reason = next->Reason;
      v.start_cooldown = true;
      v.reason = next->Reason;
      v.retry_after = next->RetryAfter;
    }
    v.stop = base::MakeError<dc::AllFailedError>(
        std::vector<dc::Failure>{{name, std::string(dc::String(reason)), reason}});
    return v;
  }
  // None of these skips counts against the connection: no second attempt within the run and no
  // cooldown.
  if (base::Is(err, dc::ErrConnectionBusy())) return Skip(name, "busy");
  if (base::As<OpenError>(err) != nullptr) return Skip(name, "unavailable");
  if (base::Is(err, dc::ErrMissingSecret())) return Skip(name, "key missing");
  if (base::Is(err, dc::ErrKeyStoreFailed())) return Skip(name, "key store failed");
  // The resolved copy is out of date, so a retry with it would fail again; the flag asks Call to
  // resolve the row anew.
  if (base::Is(err, dc::ErrStaleRevision())) return Skip(name, "changed during the call", true);
  if (const auto* stop = base::As<dc::StopError>(err)) {
    Verdict v;
    v.kind = Verdict::Kind::kStop;
    v.stop = base::MakeError<dc::StoppedError>(name, std::string(dc::String(stop->Reason)), stop->Reason);
    return v;
  }
  Verdict v;
  // For example, rate limited with 30 s passes both values on and moves to the next row, while an
  // unknown error stays unavailable with no retry time.
  if (const auto* next = base::As<dc::TryNextError>(err)) {
    v.reason = next->Reason;
    v.retry_after = next->RetryAfter;
  }
  return v;
}

}  // namespace

// One row's attempt state: the secrets are read at most once per row.
struct Calls::RowCall {
  dc::Resolved resolved;
  std::map<std::string, std::string> options;
  bool is_discovered = false;
  std::optional<Secrets> secrets;
};

// Shared by all rows of one call.
struct Calls::CallState {
  const mc::Send* send = nullptr;
  // Never reset. It can't mislead a later row, since a failure after data ends the call.
  bool data_sent = false;
};

std::vector<dc::Row> PutPreferredFirst(std::vector<dc::Row> rows, const std::optional<mc::PreferredRow>& preferred) {
  if (!preferred) return rows;
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const dc::Row& r) { return r.ConnectionID == preferred->ConnectionID; });
  if (found == rows.end()) {
    // An exclusive preference for a connection outside the list leaves no rows, which Call reports
    // as ErrNoConnectionServes.
    if (preferred->IsExclusive) return {};
    return rows;
  }
  // The preferred row's own options, never the setting's.
  dc::Row first{preferred->ConnectionID, preferred->Options, found->IsDiscovered};
  if (preferred->IsExclusive) return {first};
  // found is invalid from here on, so its is-discovered mark had to be copied before. Rows A, B
  // with B preferred come out as B, A.
  rows.erase(found);
  rows.insert(rows.begin(), std::move(first));
  return rows;
}

base::Result<std::string> Calls::Call(const base::Context& ctx, const std::string& plugin_id,
                                      const mc::Request& request, const mc::Send& send) {
  auto listed = deps_.rows->Execute(plugin_id, request.Operation);
  if (!listed) return base::Fail(base::Errorf("read the rows of %s: %w", plugin_id, listed.error()));
  const std::vector<dc::Row> rows = PutPreferredFirst(std::move(*listed), request.Preferred);
  if (rows.empty()) return base::Fail(dc::ErrNoConnectionServes());

  CallState call{&send};
  std::vector<dc::Failure> failures;
  std::vector<AsideRow> asides;
  for (const dc::Row& row : rows) {
    // Checked before each row, so a cancelled call doesn't start on another connection.
    if (base::Error err = ctx.Err()) return base::Fail(err);
    Outcome outcome = RunRow(ctx, row, request, call);
    // A connection changed while it was read: resolve and run it once more.
    if (outcome.kind == Outcome::Kind::kPassed && outcome.again) outcome = RunRow(ctx, row, request, call);
    switch (outcome.kind) {
      case Outcome::Kind::kStop:
        return base::Fail(outcome.stop);
      case Outcome::Kind::kAnswered:
        // Only an answer leads to notices; when every row fails, the error itself carries the
        // reasons.
        ReportSetAside(asides, outcome.name);
        return std::move(outcome.bytes);
      case Outcome::Kind::kPassed:
        // A row still marked to run again after its second run ends up here as an ordinary
        // failure.
        failures.push_back(std::move(outcome.failure));
        if (outcome.aside) asides.push_back(std::move(*outcome.aside));
        break;
    }
  }
  return base::Fail(base::MakeError<dc::AllFailedError>(std::move(failures)));
}

Calls::Outcome Calls::RunRow(const base::Context& ctx, const dc::Row& row, const mc::Request& request,
                             CallState& call) {
  Outcome out;
  // Fills out and returns a copy of it; the last use below ignores the copy and goes on to add the
  // aside.
  auto passed = [&](std::string name, std::string reason, dc::FailureReason code = dc::FailureReason::kUnavailable) {
    out.kind = Outcome::Kind::kPassed;
    out.failure = {std::move(name), std::move(reason), code};
    return out;
  };
  auto resolved = deps_.resolve->Execute(row.ConnectionID);
  if (!resolved) {
    // No name is known without a resolved connection, so the failure carries the id.
    if (base::Is(resolved.error(), dc::ErrNoSuchConnection())) return passed(row.ConnectionID, "connection missing");
    if (base::Is(resolved.error(), dc::ErrTypeUnavailable())) return passed(row.ConnectionID, "type unavailable");
    out.kind = Outcome::Kind::kStop;
    out.stop = resolved.error();
    return out;
  }
  const std::string name = resolved->Name;
  if (!resolved->Declaration.HasOperation(request.Operation)) {
    return passed(name, "the type does not serve " + request.Operation);
  }
  // The revision is part of the lookup, so an edited connection isn't held back by its old
  // cooldown. A row passed here has no aside and leads to no new notice.
  if (const auto [reason, active] = deps_.cooldown->Get(resolved->ID, resolved->Revision, deps_.clock->Now());
      active) {
    return passed(name, std::string(dc::String(reason)), reason);
  }

  const base::Context purposed = domain::plugin::WithPurpose(
      ctx, port::provider::DescribeOperation(deps_.titles, request.Operation) + " with " + name);
  RowCall rc{*resolved, row.Options, row.IsDiscovered, std::nullopt};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto answer = CallOnce(purposed, rc, request, call);
    if (answer) {
      out.kind = Outcome::Kind::kAnswered;
      out.bytes = std::move(*answer);
      out.name = name;
      return out;
    }
    // Comes before the verdict: a cancelled call would otherwise read as a provider failure and
    // cool a healthy connection.
    if (base::Error err = ctx.Err()) {
      out.kind = Outcome::Kind::kStop;
      out.stop = err;
      return out;
    }
    const Verdict verdict = ReadVerdict(answer.error(), name);
    if (verdict.start_cooldown) {
      deps_.cooldown->Start(rc.resolved.ID, rc.resolved.Revision, verdict.reason, verdict.retry_after,
                            deps_.clock->Now());
    }
    if (verdict.kind == Verdict::Kind::kSkip) {
      out.kind = Outcome::Kind::kPassed;
      out.failure = verdict.failure;
      out.again = verdict.again;
      return out;
    }
    if (verdict.kind == Verdict::Kind::kStop) {
      out.kind = Outcome::Kind::kStop;
      out.stop = verdict.stop;
      return out;
    }
    // Unavailable once: try the same row again at once.
    if (attempt == 1 && verdict.reason == dc::FailureReason::kUnavailable) continue;
    // Reached after the first attempt when a reason other than unavailable was given, or after two
    // unavailable ones.
    deps_.cooldown->Start(rc.resolved.ID, rc.resolved.Revision, verdict.reason, verdict.retry_after,
                          deps_.clock->Now());
    passed(name, std::string(dc::String(verdict.reason)), verdict.reason);
    out.aside = AsideRow{rc.resolved.ID, name, rc.resolved.Revision, verdict.reason, rc.is_discovered};
    return out;
  }
  return out;  // not reached: the second attempt always ends the run
}

base::Result<std::string> Calls::CallOnce(const base::Context& ctx, RowCall& row, const mc::Request& request,
                                          CallState& call) {
  // The place is held for one attempt, so a second attempt queues again. A failure to get it is
  // returned unwrapped, which lets ReadVerdict recognise a busy connection.
  QUORL_ASSIGN_OR_RETURN(auto release_place,
                         deps_.queues->Acquire(ctx, row.resolved.ID, row.resolved.ParallelRequests, request.Priority));
  // Declared after the place, the provider's hold goes back before it,
  // however the call ends.
  auto lease = deps_.source->OpenProvider(ctx, row.resolved.PluginID);
  if (!lease) return base::Fail(base::MakeError<OpenError>(lease.error()));
  // Read after the provider has opened, so a plugin that can't start costs no read; kept in the
  // row for the second attempt.
  if (!row.secrets) {
    auto secrets = deps_.read_secrets->Execute(ctx, row.resolved);
    if (!secrets) return base::Fail(secrets.error());
    row.secrets = std::move(*secrets);
  }
  mc::ProviderCall provider_call = row.resolved.NewCall(row.secrets, row.options);
  provider_call.Priority = request.Priority;
  provider_call.Caller = domain::plugin::CallerKey(ctx);

  base::Error send_failed;
  const mc::Send wrapped = [&](std::string_view frame) -> base::Result<void> {
    // Set before sending, so a frame counts even if the caller refuses it.
    call.data_sent = true;
    auto sent = (*call.send)(frame);
    // Kept aside because the provider may return a different error after a failed send.
    if (!sent) send_failed = sent.error();
    return sent;
  };
  auto answer = lease->client->Call(ctx, request.Operation, provider_call, request.Payload, wrapped);
  // Handed back as soon as the provider returns, the hold before the place, in the same order as
  // on the early exits.
  lease->hold.Release();
  release_place.Release();
  if (answer) return answer;
  // Must come before the data check: a refused frame has set data_sent too, and would otherwise be
  // blamed on the provider.
  if (send_failed) return base::Fail(base::MakeError<ConsumerError>(send_failed));
  if (call.data_sent) return base::Fail(base::MakeError<MidStreamError>(answer.error()));
  return base::Fail(answer.error());
}

void Calls::ReportSetAside(const std::vector<AsideRow>& asides, const std::string& next_name) {
  for (const AsideRow& aside : asides) {
    // Discovered connections are cooled like others but give no notice.
    if (aside.is_discovered) continue;
    // Several calls may set the same row aside; only one that gets the claim reports it.
    if (!deps_.cooldown->Claim(aside.id, aside.revision, aside.reason)) continue;
    if (deps_.notices) deps_.notices->Execute({aside.id, aside.name, aside.reason, next_name});
  }
}

base::Result<std::string> ForwardedCalls::Call(const base::Context& ctx, const std::string& plugin_id,
                                               const mc::Request& request, const mc::Send& send) {
  // Asked in each call, so a service lent later is picked up; it must stay alive until that call
  // returns.
  ModelCalls* calls = get_ ? get_() : nullptr;
  if (calls == nullptr) return base::Fail(domain::connection::ErrNoConnectionServes());
  return calls->Call(ctx, plugin_id, request, send);
}

}  // namespace quorl::core::kernel::usecase::modelcall
