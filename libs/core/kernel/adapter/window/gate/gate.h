// The window's gate and write admission. The gate counts the page's calls in
// flight, refuses new ones once the window is shut and traces calls into the
// log; the write admission counts writes to the shown vault and is sealed
// while the pages flush before a vault switch or a close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/time.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/task/task.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/window/diagnostics.h"
#include "core/kernel/port/window/pages.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::adapter::window::gate {

// Counts operations, can be sealed against new ones, and then signals once
// when the last operation in flight has finished.
class Inflight {
 public:
  // False (count unchanged) while sealed.
  bool Begin();
  void Finish();
  // Seals and returns the signal that fires when nothing is in flight (fired
  // already when nothing is).
  base::Signal Seal();
  // Clears the seal; the next Seal makes a new signal.
  void Open();
  int64_t Count() const;

 private:
  mutable std::mutex mu_;
  int64_t count_ = 0;
  bool sealed_ = false;
  std::shared_ptr<base::Signal> idle_;
};

// Where the write admission puts and clears its notice: the window's task list.
struct GateOptions {
  // How long Close waits for the calls in flight before it cancels them.
  std::chrono::milliseconds cancel_after{5'000};
  // The program's diagnostics, where Close names the calls it cancels (a
  // refused line is dropped); lent, outlives the gate; absent: they go unnamed.
  port::window::DiagnosticLines* diagnostics = nullptr;
};

class Gate : public port::window::Door, public std::enable_shared_from_this<Gate> {
 public:
  static std::shared_ptr<Gate> Make(GateOptions options = {});

  // Installs the call trace: each call's entry, timed on clock, goes to log
  // (a refused entry is dropped). Replaces an earlier trace. Both are lent
  // and outlive the calls the gate lets through.
  void SetCallTrace(const base::Clock& clock, const port::plugincalls::LogWriter& log);
  // Shuts the window: new calls are refused; waits until the unary calls in
  // flight have returned. Calls still running after the grace time are
  // cancelled (each runs under a context of its own), named in the
  // diagnostics, and waited for.
  void Close() override;
  bool IsClosed() const { return closed_.load(); }
  // For requests that are not service calls (plugin files, vault files).
  bool BeginQuestion() { return questions_.Begin(); }
  void FinishQuestion() { questions_.Finish(); }
  int64_t CountOfQuestions() const { return questions_.Count(); }
  // The option that installs the gate's interceptor on a service handler.
  shared::protocol::connect::Option CountQuestions();

  // Internal to the interceptor.
  struct Trace {
    const base::Clock* clock;
    const port::plugincalls::LogWriter* log;
  };
  struct Running {
    uint64_t id = 0;
    std::string procedure;
    std::chrono::steady_clock::time_point started;
    base::CancelFunc cancel;
  };
  base::Result<std::unique_ptr<shared::protocol::connect::AnyResponse>> Intercept(
      const base::Context& ctx, shared::protocol::connect::AnyRequest& request,
      const shared::protocol::connect::UnaryFunc& next);

 private:
  explicit Gate(GateOptions options) : options_(std::move(options)) {}
  uint64_t Enter(std::string procedure, base::CancelFunc cancel);
  void Leave(uint64_t id);

  GateOptions options_;
  std::atomic<bool> closed_{false};
  Inflight questions_;
  std::shared_ptr<const Trace> trace_;  // read and written with std::atomic_load/store
  std::mutex running_mu_;
  std::vector<Running> running_;
  uint64_t next_running_ = 0;
};

// "/quorl.v1.NoteService/WriteNote" -> {"NoteService", "WriteNote"}.
std::pair<std::string, std::string> SplitProcedure(std::string_view procedure);
// True for the procedures of the log service, which are never traced.
bool IsLogProcedure(std::string_view procedure);
// The level a traced call is logged at.
domain::logs::Level TraceLevel(std::string_view method, bool failed);
// Milliseconds of a duration in whole microseconds, shortest decimal ("12.345").
std::string FormatMillis(std::chrono::nanoseconds duration);

// One traced call as a log entry. Only the sizes of the messages are
// recorded: requests carry note bodies and connection secrets.
domain::logs::Entry DescribeCall(std::string_view procedure, const base::Context& ctx, base::Time start,
                                 base::Time end, const google::protobuf::Message* request,
                                 const google::protobuf::Message* response, const base::Error& err);

// The write admission of the shown vault.
class Writes final : public port::vaultport::WriteAdmission, public port::window::Writes, public port::vault::IndexFollow {
 public:
  explicit Writes(port::window::TaskNotices* window = nullptr) : window_(window) {}

  // A hold to give back when the write is over, or
  // domain::window::ErrWindowClosing while sealed.
  base::Result<base::Hold> AdmitWrite() override;
  bool BeginWrite() { return writing_.Begin(); }
  void FinishWrite() { writing_.Finish(); }
  base::Signal Seal() override { return writing_.Seal(); }
  void Open() override { writing_.Open(); }
  int64_t Count() const { return writing_.Count(); }
  // True when err says the vault was written and the index not updated: the
  // "update index" notice is set. No error clears the notice.
  bool IsIndexOutdated(const base::Error& err) override;

 private:
  Inflight writing_;
  port::window::TaskNotices* window_;
};

}  // namespace quorl::core::kernel::adapter::window::gate
