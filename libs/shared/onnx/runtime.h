// Access to the ONNX Runtime library a model plugin is given: found, checked
// and loaded once per process from a path (never linked), its C API table
// taken at version 23, and sessions on model files with runs over int64
// tensors that live in the caller's buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"

struct OrtApi;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtRunOptions;
struct OrtSession;
struct OrtSessionOptions;
struct OrtStatus;

namespace quorl::shared::onnx {

inline constexpr uint32_t kApiVersion = 23;
// The platform's file name of the library in a folder the host provisions.
inline constexpr std::string_view kLibraryName = "libonnxruntime.so.1";
inline constexpr std::string_view kLibraryVariable = "QUORL_ONNX_RUNTIME_LIB";
inline constexpr std::string_view kProviderVariable = "QUORL_ONNX_PROVIDER";
inline constexpr int kMaxDefaultThreads = 8;
inline constexpr int kGraphOptimizationAll = 99;
inline constexpr std::string_view kReadyMarker = ".ready";

// ---- library file and provider choice ----

// The first non-empty of path, FindLibrary(folder) and $QUORL_ONNX_RUNTIME_LIB.
std::string ResolveLibrary(std::string_view path, std::string_view folder);
// folder/libonnxruntime.so.1 when it is a regular file (not a link, folder,
// device, pipe or socket); else empty.
std::string FindLibrary(std::string_view folder);

enum class Provider { kAuto, kCpu, kCoreMl, kCuda, kDirectMl, kRocm };
std::string_view ProviderName(Provider p);

// $QUORL_ONNX_PROVIDER: "cpu" for unset, empty or auto (any case, blanks
// around); any other value exactly as set.
std::string GetSessionProvider();
// Trimmed and lower-cased; "dml"/"direct-ml" and "core-ml" are spellings of
// directml and coreml. Unknown texts fail ("unknown execution provider ...").
base::Result<Provider> ParseProvider(std::string_view text);
// "", or one of ALL, CPUAndNeuralEngine, CPUAndGPU, CPUOnly in that spelling.
base::Result<std::string> ParseComputeUnits(std::string_view text);

// How many processors run this process's code at once: its affinity set,
// lowered by SetProcessorLimit (a plugin's performance setting).
int ProcessorLimit();
// 0 lifts the limit.
void SetProcessorLimit(int limit);

// The runtime's own variable that keeps its telemetry off.
inline constexpr std::string_view kTelemetryVariable = "ORT_DISABLE_TELEMETRY";

// Turns the loaded library's telemetry off for this process: the pinned
// Linux build otherwise reads /etc/machine-id, keeps a database of usage
// events under ~/.cache/Microsoft and a log in /tmp, and spends a few
// milliseconds of every start on it. It reads the variable when the first
// environment is made; setenv is not safe beside other threads, so a
// program calls this first in main.
void DisableTelemetry();

// ---- the loaded library ----

// One loaded library: never released, since the runtime's threads and
// allocations may outlive any owner we could name.
struct Engine {
  void* library = nullptr;
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu = nullptr;
  std::string version;
};

// The SHA-256 of everything the descriptor reads from offset 0, streamed.
base::Result<std::string> DescriptorDigest(int fd);

// A non-null status as "onnxruntime error [code %d]: %s"; the status is released.
base::Result<void> CheckStatus(const OrtApi& api, OrtStatus* status);

struct CheckOptions {
  // A file of the caller's own state that remembers the last library whose
  // digest matched, by what the kernel says of it (device, inode, size,
  // modification and change times) and the digest its marker named; empty:
  // every load reads the whole library. Any write to the file, a rename over
  // it or a touch moves its change time, which no process without the right
  // to set the clock can put back; so a library remembered is one that was
  // read whole and has not changed through the file system since. Only a
  // file at rest is remembered: changed before the current tick of the
  // coarse clock the kernel stamps files with, so that a write after the
  // check cannot carry the same time.
  std::string record;
  // A test seam: runs after the check, before the load.
  std::function<void()> between_check_and_load;
};

// The checks of LoadCheckedLibrary on fd, open on path: a regular file owned
// by us or root that group and others cannot write, whose SHA-256 equals the
// digest of the ".ready" beside it naming it, or that options.record
// remembers with that digest. Fails with "refuse the onnx runtime %s: %s".
base::Result<void> CheckLibrary(int fd, const std::string& path, const CheckOptions& options = {});

// Opens path O_NOFOLLOW, checks it (CheckLibrary), then loads that same
// descriptor (/proc/self/fd/N) so that the file checked is the file loaded.
base::Result<void*> LoadCheckedLibrary(const std::string& path, const CheckOptions& options = {});

// Loads and checks the library, takes the API table at version 23 and makes
// the environment (errors only) and CPU memory information. Failures read
// "the onnx runtime %s: %w".
base::Result<std::unique_ptr<Engine>> OpenEngine(const std::string& path, const CheckOptions& options = {});

// The digest a ".ready" beside path gives for it (first line its base name,
// second 64 hex digits), lower-cased; empty when none applies.
std::string ReadProvisionedSum(const std::string& path);
// The ".ready" digest of the model file, else "stat-" + SHA-256 of
// "name\nsize\nmtime_ns".
base::Result<std::string> ModelKey(const std::string& path);

// The process-wide load state: one load while concurrent callers wait.
template <typename E>
class Runtime {
 public:
  // Given the freshly loaded engine and its path; binds what it needs from
  // that engine rather than loading the path again.
  using Hook = std::function<base::Result<void>(const E& engine, const std::string& path)>;
  using Opener = std::function<base::Result<std::unique_ptr<E>>(const std::string& path)>;
  struct Loaded {
    E* engine = nullptr;
    std::string path;
  };

  // Hooks registered after the load never run.
  void Register(Hook hook) {
    std::lock_guard lock(mu_);
    hooks_.push_back(std::move(hook));
  }

  // Null engine and empty path before a successful load.
  Loaded GetLoaded() const {
    std::lock_guard lock(mu_);
    return {engine_.get(), path_};
  }

  // Loads once: the first caller runs the opener (without its context: a
  // load cannot be stopped half way) and the hooks; the others wait for it or
  // for their own context. A failure is not remembered.
  base::Result<Loaded> Open(const base::Context& ctx, const std::string& path, const Opener& opener) {
    for (;;) {
      std::unique_lock lock(mu_);
      if (loaded_.load()) return Loaded{engine_.get(), path_};
      if (!opening_) {
        auto signal = std::make_shared<Signal>();
        opening_ = signal;
        lock.unlock();
        base::Result<std::unique_ptr<E>> opened =
            path.empty()
                ? base::Result<std::unique_ptr<E>>(base::Fail(base::NewError(
                      "no onnx runtime: the host names the library of a plugin that declares one")))
                : opener(path);
        lock.lock();
        base::Result<Loaded> result;
        if (!opened) {
          result = base::Fail(opened.error());
        } else {
          std::vector<base::Error> errs;
          for (auto& hook : hooks_) {
            if (auto r = hook(**opened, path); !r) errs.push_back(r.error());
          }
          if (!errs.empty()) {
            result = base::Fail(base::Errorf("bind the onnx runtime %s: %w", path, base::Join(std::move(errs))));
          } else {
            engine_ = std::move(*opened);
            path_ = path;
            loaded_.store(true);
            result = Loaded{engine_.get(), path_};
          }
        }
        opening_.reset();
        lock.unlock();
        signal->Raise();
        return result;
      }
      auto signal = opening_;
      lock.unlock();
      if (!signal->Wait(ctx)) return base::Fail(ctx.Err());
    }
  }

 private:
  // Raised once, never reset; shared so a waiter keeps it after the loader
  // drops it from the runtime.
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool raised = false;
    void Raise() {
      std::lock_guard l(m);
      raised = true;
      cv.notify_all();
    }
    // True when raised, false when ctx ended first.
    bool Wait(const base::Context& ctx) {
      auto reg = ctx.OnDone([this] {
        std::lock_guard l(m);
        cv.notify_all();
      });
      std::unique_lock l(m);
      cv.wait(l, [&] { return raised || ctx.Done(); });
      return raised;
    }
  };

  mutable std::mutex mu_;
  std::unique_ptr<E> engine_;
  std::string path_;
  std::vector<Hook> hooks_;
  std::shared_ptr<Signal> opening_;
  std::atomic<bool> loaded_{false};
};

// ---- sessions ----

// The options of one run under a context: the context's end sets the
// runtime's terminate flag, which the runtime reads between kernels, so a
// long run stops part-way instead of holding its caller to the end.
class StoppableRun {
 public:
  // ctx's end may come at any time, also before or after the run.
  static base::Result<StoppableRun> Start(const Engine& engine, const base::Context& ctx);
  StoppableRun(StoppableRun&&) noexcept = default;
  StoppableRun& operator=(StoppableRun&&) noexcept = default;
  const OrtRunOptions* get() const { return options_.get(); }
  // The run's status: ctx's error once ctx has ended (a stopped run fails
  // with the runtime's text, which says nothing of why), else CheckStatus.
  base::Result<void> Check(OrtStatus* status) const;

 private:
  StoppableRun(const OrtApi* api, std::shared_ptr<OrtRunOptions> options, const base::Context& ctx)
      : api_(api), options_(std::move(options)), ctx_(ctx) {}
  const OrtApi* api_ = nullptr;
  // Shared with the context's callback, which may still be setting the
  // flag on the cancelling thread when the run is over.
  std::shared_ptr<OrtRunOptions> options_;
  base::Context ctx_;
  base::DoneRegistration stop_;
};

class SessionOptions {
 public:
  SessionOptions() = default;
  SessionOptions(const OrtApi* api, OrtSessionOptions* handle) : api_(api), handle_(handle) {}
  SessionOptions(SessionOptions&& o) noexcept : api_(o.api_), handle_(std::exchange(o.handle_, nullptr)) {}
  SessionOptions& operator=(SessionOptions&& o) noexcept;
  SessionOptions(const SessionOptions&) = delete;
  SessionOptions& operator=(const SessionOptions&) = delete;
  ~SessionOptions();
  OrtSessionOptions* get() const { return handle_; }

 private:
  const OrtApi* api_ = nullptr;
  OrtSessionOptions* handle_ = nullptr;
};

// An int64 tensor over the caller's buffer, which must outlive the run.
struct Int64Input {
  std::string_view name;
  std::span<const int64_t> data;
  std::vector<int64_t> shape;
};

// A float tensor over the caller's buffer, which must outlive the run.
struct FloatInput {
  std::string_view name;
  std::span<const float> data;
  std::vector<int64_t> shape;
};

struct FloatOutput {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

class SessionOptions;
struct Engine;
class Session;
base::Result<Session> NewSession(const Engine& engine, const std::string& model_path, const SessionOptions& options);

class Session {
 public:
  Session() = default;
  Session(const Engine* engine, OrtSession* handle, std::vector<std::string> inputs, std::vector<std::string> outputs)
      : engine_(engine), handle_(handle), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<std::string>& Inputs() const { return inputs_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  // The runtime's own handle and engine, for callers that make their own
  // tensors and runs (value.h); null when the session is empty.
  OrtSession* Handle() const { return handle_; }
  const Engine* GetEngine() const { return engine_; }

  // Runs with the named inputs and returns the named float outputs in order.
  base::Result<std::vector<FloatOutput>> Run(std::span<const Int64Input> inputs,
                                             std::span<const std::string> outputs) const;
  // The same over float inputs.
  base::Result<std::vector<FloatOutput>> RunFloat(std::span<const FloatInput> inputs,
                                                  std::span<const std::string> outputs) const;
  // The same under ctx: its end stops the run part-way (StoppableRun), and
  // the run then fails with ctx's error.
  base::Result<std::vector<FloatOutput>> Run(const base::Context& ctx, std::span<const Int64Input> inputs,
                                             std::span<const std::string> outputs) const;
  base::Result<std::vector<FloatOutput>> RunFloat(const base::Context& ctx, std::span<const FloatInput> inputs,
                                                  std::span<const std::string> outputs) const;

 private:
  friend base::Result<Session> NewSession(const Engine&, const std::string&, const SessionOptions&);
  const Engine* engine_ = nullptr;
  OrtSession* handle_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

struct AppliedOptions {
  SessionOptions options;
  Provider applied = Provider::kCpu;
};

// What a plugin holds: one per process, shared by every model it opens.
class Library {
 public:
  using Hook = Runtime<Engine>::Hook;
  // The graph-optimisation binding runs first, then hooks in order. record:
  // CheckOptions::record of every load.
  explicit Library(std::vector<Hook> hooks = {}, std::string record = {});

  Runtime<Engine>& runtime() { return runtime_; }
  // Open of the runtime with OpenEngine.
  base::Result<const Engine*> Open(const base::Context& ctx, const std::string& path);

  // The providers the loaded library offers, in its order.
  base::Result<std::vector<std::string>> ListProviders() const;

  // Threads (<= 0: ProcessorLimit, capped at 8), CPU arena, level 99, no
  // spinning; the provider checked against the library before any options
  // exist and applied after. "auto" falls back to cpu; nothing else does.
  base::Result<AppliedOptions> NewSessionOptions(const Engine& engine, Provider provider, int threads,
                                                 std::string_view compute_units);

 private:
  base::Result<void> BindGraphOptimization(const Engine& engine, const std::string& path);
  base::Result<void> CheckProvider(Provider provider) const;
  base::Result<Provider> ApplyProvider(const Engine& engine, OrtSessionOptions* options, Provider provider) const;

  Runtime<Engine> runtime_;
  const std::string record_;
  std::mutex graph_mu_;
  // Bound once, from the loaded module, before the engine is stored.
  const OrtApi* graph_api_ = nullptr;
};

// The intra-op thread count: requested, or when <= 0 ProcessorLimit capped at 8.
int IntraOpThreads(int requested);

// A session on the model file; its input and output names are read.
base::Result<Session> NewSession(const Engine& engine, const std::string& model_path, const SessionOptions& options);

}  // namespace quorl::shared::onnx
