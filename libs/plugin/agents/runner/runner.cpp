/*
 * Lends a task what it needs to run an agent program and cleans up afterwards. Lend finds the
 * program, begins a run, lists the host's tools and serves them; the returned Lending closes the
 * server and ends the run when destroyed. Answer is the short path: one run around one step, with
 * no tools. A mutex guards the run count, the closed flag, the shared folder and the cleanup
 * errors. Close refuses new runs, cancels those in progress, waits for the count to reach zero and
 * then removes the folder.
 */
#include "plugin/agents/runner/runner.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugin::agents::runner {

namespace tools = sdk::tools;
namespace mcpendpoint = sdk::mcpendpoint;
namespace protobuf = google::protobuf;

base::Error Unavailable() { return connection::NewStopError(connection::Reason::kUnavailable); }
base::Error TryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

// The caller's own end comes first, as it often causes the read error. An error that already says
// stop or try next passes through; anything else becomes a plain unavailable, so its text does not
// reach the host.
base::Error ReadFailure(const base::Context& caller, const base::Error& err) {
  if (caller.Done()) return caller.Err();
  if (connection::IsTryNext(err) || connection::IsStop(err)) return err;
  return Unavailable();
}

// Missing options, a missing key and an empty value all give the same empty string.
std::string CallOption(const connection::Call& call, std::string_view key) {
  if (!call.Options) return {};
  auto it = call.Options->find(std::string(key));
  return it == call.Options->end() ? std::string() : it->second;
}

std::string Mask(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  const std::string_view masked = connection::Secret::kMasked;
  // The search goes on after the inserted mask, so the mask itself is never searched and the loop
  // ends whatever the secret is.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + masked.size())) {
    text.replace(at, secret.size(), masked);
  }
  return text;
}

namespace {

// The shortest end of a secret masked at the start of a tail: fewer bytes
// tell nothing of it.
constexpr size_t kShortestCutSecret = 4;

// The text with a secret's end that opens it masked: the tail of standard
// error may begin inside a secret, and its last bytes are a secret still.
std::string MaskCutStart(std::string text, std::string_view secret) {
  // Starts one byte short of the whole secret and takes the longest match. With "abcdefgh" and a
  // text that opens with "efgh", n = 4 matches and those four bytes are masked. An empty secret
  // would wrap size() - 1 around, so the caller passes just secrets longer than four bytes.
  for (size_t n = std::min(secret.size() - 1, text.size()); n >= kShortestCutSecret; --n) {
    if (std::string_view(text).substr(0, n) == secret.substr(secret.size() - n)) {
      return text.replace(0, n, connection::Secret::kMasked);
    }
  }
  return text;
}

class ChildProcess final : public Process {
 public:
  ChildProcess(std::unique_ptr<process::Child> child, std::vector<std::string> secrets)
      : child_(std::move(child)), secrets_(std::move(secrets)) {
    // An empty secret has nothing to mask, and dropping it here keeps the later steps free of it.
    std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
    // Longest first, so that a secret that holds another is masked whole.
    std::ranges::stable_sort(secrets_, std::greater{}, &std::string::size);
  }
  base::Reader& Output() override { return child_->Output(); }
  void CloseOutput() override { child_->CloseOutput(); }
  std::string Stderr() const override {
    std::string text = child_->Stderr();
    // Whole secrets go before cut ones: the cut search could otherwise alter the opening bytes of
    // a whole secret, which Mask would then no longer find.
    for (const auto& secret : secrets_) text = Mask(std::move(text), secret);
    for (const auto& secret : secrets_) {
      if (secret.size() > kShortestCutSecret) text = MaskCutStart(std::move(text), secret);
    }
    return text;
  }
  base::Result<void> Wait() override { return child_->Wait(); }

 private:
  std::unique_ptr<process::Child> child_;
  std::vector<std::string> secrets_;
};

// Every text of the message and of the messages within it, bytes included.
void RedactMessage(protobuf::Message& message, std::string_view secret) {
  const protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const protobuf::FieldDescriptor*> fields;
  // ListFields gives only the fields that are set, so the walk adds no empty ones to the message.
  reflection->ListFields(message, &fields);
  for (const auto* field : fields) {
    const bool repeated = field->is_repeated();
    if (field->cpp_type() == protobuf::FieldDescriptor::CPPTYPE_STRING) {
      if (repeated) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          reflection->SetRepeatedString(&message, field, i,
                                        Mask(reflection->GetRepeatedString(message, field, i), secret));
        }
      } else {
        reflection->SetString(&message, field, Mask(reflection->GetString(message, field), secret));
      }
    } else if (field->cpp_type() == protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (repeated) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          RedactMessage(*reflection->MutableRepeatedMessage(&message, field, i), secret);
        }
      } else {
        RedactMessage(*reflection->MutableMessage(&message, field), secret);
      }
    }
  }
}

}  // namespace

std::vector<std::string> CredentialValues(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& entry : env) {
    const size_t eq = entry.find('=');
    // Values under 8 bytes are left out, as masking them would hit ordinary text:
    // "API_KEY=1234567" has 15 - 7 - 1 = 7 and is skipped, while one digit more is kept.
    if (eq == std::string::npos || entry.size() - eq - 1 < 8) continue;
    std::string name = entry.substr(0, eq);
    // Works on a copy of the name, so "api_key" matches too. The cast matters because toupper is
    // undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view word : {"TOKEN", "KEY", "SECRET", "PASSWORD", "CREDENTIAL"}) {
      if (name.find(word) != std::string::npos) {
        out.push_back(entry.substr(eq + 1));
        // A name with two of the words, such as "SECRET_KEY", adds its value once.
        break;
      }
    }
  }
  return out;
}

std::unique_ptr<Process> FromChild(std::unique_ptr<process::Child> child, std::vector<std::string> secrets) {
  return std::make_unique<ChildProcess>(std::move(child), std::move(secrets));
}

acppb::TaskFrame Redact(const acppb::TaskFrame& frame, std::string_view secret) {
  // Strings lie unbroken in the serialized bytes, so one search there tells whether the field by
  // field walk is needed.
  if (secret.empty() || frame.SerializeAsString().find(secret) == std::string::npos) return frame;
  acppb::TaskFrame out = frame;
  RedactMessage(out, secret);
  return out;
}

// --- the runs

struct Runner::Run {
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  base::DoneRegistration watcher;
};

runner::Task Runner::Lending::Task(const connection::Call& call, const acppb::TaskRequest& request) const {
  // The served pointer is null when the host listed no tools; the Lending keeps ownership.
  return {run->ctx, call, request, program, tools, served.get(), key};
}

// The server closes under a context without the caller's cancellation, so a cancelled task still
// cleans up. Its error must be stored before End, since End may let Close go on to collect the
// errors.
Runner::Lending::~Lending() {
  if (served) {
    auto closed = served->Close(base::WithoutCancel(caller));
    if (!closed) runner->AddCleanError(closed.error());
    served.reset();
  }
  if (run) runner->End(*run);
}

Runner::Runner(Options options) : options_(std::move(options)) {
  auto [closing, fire] = base::WithCancel(base::Context::Background());
  closing_ = closing;
  fire_closing_ = fire;
}

Runner::~Runner() { (void)Close(); }

std::vector<connection::DetectedConnection> Runner::DetectConnections() const {
  std::vector<connection::DetectedConnection> out;
  const std::string program = FindProgram();
  if (!program.empty()) out.push_back({options_.name, {}, program});
  return out;
}

base::Result<std::unique_ptr<Runner::Run>> Runner::Begin(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // The flag is checked and the count raised under one lock, so Close either sees this run and
  // waits for it or has already refused it.
  if (closed_) return base::Fail(base::NewError("the plugin is stopping"));
  ++running_;
  auto run = std::make_unique<Run>();
  auto [derived, cancel] = base::WithCancel(ctx);
  run->ctx = derived;
  run->cancel = cancel;
  // Links the run to the runner's closing as well as to the caller's context; whichever ends first
  // cancels it.
  run->watcher = closing_.OnDone([cancel = cancel] { cancel(); });
  return run;
}

void Runner::End(Run& run) {
  run.watcher.Stop();
  run.cancel();
  std::lock_guard lock(mu_);
  // The count goes down last: at zero Close may return and the runner be destroyed.
  if (--running_ == 0) idle_.notify_all();
}

void Runner::AddCleanError(base::Error err) {
  if (!err) return;
  std::lock_guard lock(mu_);
  clean_errs_.push_back(std::move(err));
}

base::Result<std::string> Runner::GetDir() {
  std::lock_guard lock(mu_);
  // The folder is made on first use and under the lock, so concurrent runs share one. If making it
  // fails, the next call tries again.
  if (dir_.empty()) {
    if (options_.folders == nullptr) return base::Fail(base::NewError("the runs share no folder"));
    QUORL_ASSIGN_OR_RETURN(dir_, options_.folders->Create());
  }
  return dir_;
}

base::Result<std::unique_ptr<Runner::Lending>> Runner::Lend(const base::Context& ctx, const connection::Call& call,
                                                            const acppb::TaskRequest& request) {
  std::string program = FindProgram();
  if (program.empty()) return base::Fail(TryNext());
  auto begun = Begin(ctx);
  if (!begun) return base::Fail(Unavailable());
  auto lending = std::make_unique<Lending>();
  lending->runner = this;
  lending->caller = ctx;
  // From here the Lending owns the run, so an early return below ends it through the destructor.
  // The runner pointer has to be set before that.
  lending->run = std::move(*begun);
  lending->program = std::move(program);
  const base::Context& run_ctx = lending->run->ctx;
  if (options_.tools != nullptr) {
    // The time limit covers the listing alone; the run's own context goes on without it.
    auto [limited, release] = base::WithTimeout(run_ctx, kListLimit);
    auto listing = options_.tools->ListTools(limited);
    release();
    // The listing's own error stays here: the host hears only that this row failed.
    if (!listing) return base::Fail(ReadFailure(ctx, Unavailable()));
    lending->tools = std::move(listing->Tools);
  }
  // With no tools there is no server, and therefore no token for Guard to mask.
  if (!lending->tools.empty()) {
    mcpendpoint::TaskCall task{.Context = {request.tool_context().begin(), request.tool_context().end()},
                               .VaultID = request.vault_id(),
                               .ConnectionID = call.ConnectionID};
    auto serving = options_.tool_server->Serve(run_ctx, lending->tools,
                                               mcpendpoint::InvokeHost(*options_.tools, std::move(task)));
    if (!serving) return base::Fail(ReadFailure(ctx, Unavailable()));
    lending->served = std::move(*serving);
  }
  lending->key = runs::ConversationKey(request.conversation(), call.ConnectionID);
  return lending;
}

sdk::contracts::acp::Emit MaskingEmit(const sdk::contracts::acp::Emit& emit, std::string secret) {
  if (secret.empty()) return emit;
  // Holds the sender by reference, so that must outlive the returned function; with an empty
  // secret a copy is returned instead.
  return [&emit, secret = std::move(secret)](const acppb::TaskFrame& frame) { return emit(Redact(frame, secret)); };
}

sdk::contracts::acp::Emit Runner::Guard(const sdk::contracts::acp::Emit& emit, const Lending& lending) {
  return MaskingEmit(emit, lending.served ? lending.served->GetToken() : std::string());
}

base::Result<std::string> Runner::Settle(const base::Context& ctx, const Lending& lending, const Turn& turn,
                                         base::Result<std::string> reason) {
  // The order sets which cause is reported: the caller's end, then the first failed send, then the
  // program's error. A run that is done while its caller is not was ended by the runner's closing
  // and counts as unavailable.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (turn.SendError()) return base::Fail(turn.SendError());
  if (!reason) return base::Fail(ReadFailure(ctx, reason.error()));
  if (lending.run->ctx.Done()) return base::Fail(Unavailable());
  return std::move(*reason);
}

acppb::TaskDone Runner::EndedTurn() {
  acppb::TaskDone done;
  done.set_stop_reason(acppb::STOP_REASON_END_TURN);
  return done;
}

base::Result<acppb::TaskDone> Runner::Failed(Turn& turn, std::string_view reason) {
  // The host gets the reason as a message, while the returned error stays general. If the message
  // cannot be sent, that error is returned instead.
  QUORL_RETURN_IF_ERROR(turn.SendMessage(reason));
  return base::Fail(Unavailable());
}

base::Result<std::string> Runner::Answer(const base::Context& ctx, const AnswerStep& step) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(base::NewError(options_.not_installed));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Run> run, Begin(ctx));
  // Declared after the run, so it fires before the run is destroyed, on early returns too.
  base::ScopeExit end([this, &run] { End(*run); });
  QUORL_ASSIGN_OR_RETURN(Answered answered, step(run->ctx, program));
  // Text from a run cancelled meanwhile is not passed on, even if the step succeeded.
  if (run->ctx.Done()) return base::Fail(run->ctx.Err());
  if (!answered.reason.empty()) return base::Fail(base::NewError(answered.reason));
  // Trimmed just for this check; the answer is returned with its spaces.
  if (settings::Trim(answered.text).empty()) {
    return base::Fail(base::NewError("the program ended the answer with no text"));
  }
  return std::move(answered.text);
}

base::Result<void> Runner::Close() {
  {
    std::unique_lock lock(mu_);
    // A further call, such as the destructor's, returns Ok at once; the cleanup errors go to the
    // first.
    if (closed_) return base::Ok();
    closed_ = true;
    // Firing cancels the runs, and a run that ends takes the same mutex in End, so it must not be
    // held here.
    lock.unlock();
    fire_closing_();
    lock.lock();
    idle_.wait(lock, [&] { return running_ == 0; });
  }
  std::vector<base::Error> errs;
  std::string dir;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock so that removing the folder, which may take long, happens without
    // it.
    errs.swap(clean_errs_);
    dir.swap(dir_);
  }
  if (!dir.empty() && options_.folders != nullptr) {
    if (auto removed = options_.folders->Remove(dir); !removed) {
      errs.push_back(base::Wrap(removed.error(), options_.folder_removal));
    }
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

}  // namespace quorl::plugin::agents::runner
