/*
 * Finds, checks and loads the ONNX Runtime shared library, then opens sessions and runs them
 * through its table of C functions. Loading keeps one descriptor from the first check to dlopen,
 * so the bytes that were checked are the ones loaded. OpenEngine turns the loaded module into an
 * Engine, which Library hands out by pointer; sessions keep that pointer, so the engine must
 * outlive them. Session options are built under Library because the provider check and the graph
 * optimization level need the loaded runtime. Both kinds of run meet in RunRaw, where StoppableRun
 * ties the call to the caller's context.
 */
#include "shared/onnx/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <onnxruntime_c_api.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/hash.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::shared::onnx {

// The slots this code relies on, as the published table lays them out: a
// header of another API version that moved one fails the build here.
static_assert(ORT_API_VERSION == kApiVersion);
// Slots count pointers from the start of the table: with 8-byte pointers, slot 2 must lie at byte
// 16 and slot 9 at byte 72.
static_assert(offsetof(OrtApi, GetErrorMessage) == 2 * sizeof(void*));
static_assert(offsetof(OrtApi, Run) == 9 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateRunOptions) == 39 * sizeof(void*));
static_assert(offsetof(OrtApi, RunOptionsSetTerminate) == 46 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseRunOptions) == 97 * sizeof(void*));
static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseStatus) == 93 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAvailableProviders) == 125 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseAvailableProviders) == 126 * sizeof(void*));
static_assert(offsetof(OrtApi, AddSessionConfigEntry) == 130 * sizeof(void*));
static_assert(offsetof(OrtApiBase, GetApi) == 0 && offsetof(OrtApiBase, GetVersionString) == sizeof(void*));
static_assert(kGraphOptimizationAll == ORT_ENABLE_ALL);

namespace {

// Blank text gives an empty string, as e stops at b. For "  cpu" and a newline, b ends at 2 and e
// at 5, which leaves "cpu". The casts matter because isspace is undefined for negative char
// values.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The lambda takes unsigned char for the same reason as Trim: tolower is undefined for negative
// values other than EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// An unset variable and an empty one look the same to callers. The name is copied because a
// string_view need not end in a null byte, which getenv requires.
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// Process-wide; 0 means no limit. Atomic because it may be set while other threads ask for the
// processor count.
std::atomic<int> g_processor_limit{0};

// Closes a descriptor on every path out.
struct Fd {
  // A negative value means there is nothing to close. The struct can be copied, but a copy would
  // close the same descriptor twice, so keep it where it was made.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to limit bytes of a regular file at path, not through a link; none for
// anything else. Opened without blocking, so that a pipe in its place
// cannot hold the caller.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  Fd in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st {};
  // The type is read from the open descriptor, so it describes the very file read below, whatever
  // happens to the path meanwhile.
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(limit, '\0');
  // A single read from offset 0. A longer file is cut to its first limit bytes without an error,
  // so callers choose a limit above what they accept.
  const ssize_t n = ::pread(in.fd, text.data(), text.size(), 0);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

// ---- library file and provider choice ----

std::string FindLibrary(std::string_view folder) {
  // An empty folder would otherwise turn into a bare file name, looked up in the current
  // directory.
  if (folder.empty()) return "";
  std::string path = (std::filesystem::path(folder) / kLibraryName).string();
  struct stat st {};
  // lstat does not follow a link at the library's name, in line with the O_NOFOLLOW of the load: a
  // linked library is not found here, nor would it open there.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

std::string ResolveLibrary(std::string_view path, std::string_view folder) {
  // An explicit path wins and is not looked at here, so a wrong one shows up when it is loaded.
  // Next comes the folder's library, then the environment variable; the result is empty when all
  // three give nothing.
  if (!path.empty()) return std::string(path);
  if (auto found = FindLibrary(folder); !found.empty()) return found;
  return Getenv(kLibraryVariable);
}

std::string_view ProviderName(Provider p) {
  switch (p) {
    case Provider::kAuto: return "auto";
    case Provider::kCpu: return "cpu";
    case Provider::kCoreMl: return "coreml";
    case Provider::kCuda: return "cuda";
    case Provider::kDirectMl: return "directml";
    case Provider::kRocm: return "rocm";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that a compiler
  // can warn when a new provider lacks a name.
  return "cpu";
}

// Unset, blank-padded or upper-case "auto" all give "cpu", so the probing of Provider::kAuto is
// not started from the environment. Other text is returned untouched, for instance " CUDA " with
// its blanks; ParseProvider does the trimming and lower-casing.
std::string GetSessionProvider() {
  std::string v = Getenv(kProviderVariable);
  if (v.empty() || Lower(Trim(v)) == "auto") return "cpu";
  return v;
}

// Accepts any case, surrounding blanks and a few aliases: " DML " and "direct-ml" both give
// kDirectMl. The error quotes the text as it was given, not the normalised form.
base::Result<Provider> ParseProvider(std::string_view text) {
  std::string t = Lower(Trim(text));
  // Empty text means kAuto here, whereas GetSessionProvider turns an unset variable into "cpu"
  // before it can get this far.
  if (t.empty() || t == "auto") return Provider::kAuto;
  if (t == "cpu") return Provider::kCpu;
  if (t == "dml" || t == "directml" || t == "direct-ml") return Provider::kDirectMl;
  if (t == "cuda") return Provider::kCuda;
  if (t == "rocm") return Provider::kRocm;
  if (t == "coreml" || t == "core-ml") return Provider::kCoreMl;
  return base::Fail(
      base::Errorf("unknown execution provider %q, expected one of: auto, cpu, coreml, cuda, directml, rocm", text));
}

// Returns the canonical spelling whatever case was given: "cpuonly" becomes "CPUOnly". Blank text
// is no error and gives an empty string, meaning no choice was made.
base::Result<std::string> ParseComputeUnits(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::string();
  for (std::string_view name : {"ALL", "CPUAndNeuralEngine", "CPUAndGPU", "CPUOnly"}) {
    if (Lower(t) == Lower(std::string(name))) return std::string(name);
  }
  return base::Fail(
      base::Errorf("unknown compute units %q, expected one of: ALL, CPUAndNeuralEngine, CPUAndGPU, CPUOnly", text));
}

int ProcessorLimit() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, not those of the machine, so a restricted
  // affinity mask lowers the number. A failed call counts as one.
  int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  n = std::max(n, 1);
  int limit = g_processor_limit.load();
  // The limit can only lower the count: with 8 processors, a limit of 3 gives 3, a limit of 16
  // gives 8 and a limit of 0 gives 8.
  return limit > 0 ? std::min(n, limit) : n;
}

// Negative limits become 0, which lifts the limit.
void SetProcessorLimit(int limit) { g_processor_limit.store(std::max(limit, 0)); }

// Overwrites a value that is already set. setenv must not run beside getenv in other threads, so
// call this early, before threads start.
void DisableTelemetry() { ::setenv(std::string(kTelemetryVariable).c_str(), "1", 1); }

// ---- checks and loading ----

base::Result<std::string> DescriptorDigest(int fd) {
  base::Sha256 h;
  // One MiB on the heap, reused for each read, so memory use does not grow with the file.
  std::vector<char> buf(1 << 20);
  for (off_t off = 0;;) {
    // pread takes its own offset: the digest covers the file from byte 0 wherever the descriptor's
    // position stands, and leaves that position alone.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
    if (n < 0) {
      // An interrupted read has delivered nothing, so it is repeated at the same offset.
      if (errno == EINTR) continue;
      return base::Fail(base::NewError(std::strerror(errno)));
    }
    if (n == 0) return h.FinishHex();
    h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    off += n;
  }
}

// Takes ownership of status, which must not be used or released afterwards. A null status is the
// runtime's success.
base::Result<void> CheckStatus(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return base::Ok();
  int code = static_cast<int>(api.GetErrorCode(status));
  // Copied into a string before the release, because the returned text belongs to the status.
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return base::Fail(base::Errorf("onnxruntime error [code %d]: %s", code, message));
}

// The marker lies beside the library and holds its file name on the first line and its SHA-256 on
// the second. Whatever is wrong with it, the answer is an empty string, so callers treat a broken
// marker like an absent one.
std::string ReadProvisionedSum(const std::string& path) {
  std::filesystem::path p(path);
  // A marker is a name and a digest; more than this is not one.
  auto raw = ReadSmallFile((p.parent_path() / kReadyMarker).string(), 4096);
  if (!raw) return "";
  std::string text = Trim(*raw);
  std::vector<std::string> lines;
  std::stringstream ls(text);
  for (std::string line; std::getline(ls, line, '\n');) lines.push_back(line);
  // The name must match, so a marker written for another file in the same folder does not vouch
  // for this one. Trimming also drops the carriage return of a file with CRLF line ends.
  if (lines.size() < 2 || Trim(lines[0]) != p.filename().string()) return "";
  std::string digest = Lower(Trim(lines[1]));
  // The length and the decoding are both needed: "ab" is valid hex but too short, and 64 arbitrary
  // characters need not be hex.
  if (digest.size() != 64 || !base::HexDecode(digest)) return "";
  return digest;
}

// Identifies a model's content without reading it: by the marker's digest when there is one, else
// by name, size and modification time. A missing file fails first, even if a marker for it is
// still there.
base::Result<std::string> ModelKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("stat %s: %s", path, std::string(std::strerror(errno))));
  }
  if (auto sum = ReadProvisionedSum(path); !sum.empty()) return sum;
  // Widened before the multiplication, so the product is computed in 64 bits.
  int64_t mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Only the file name goes in, not the folder, so a model moved with its modification time kept
  // has the same key. Rewriting it changes the key through the size or the time.
  std::string text = std::filesystem::path(path).filename().string() + "\n" + std::to_string(st.st_size) + "\n" +
                     std::to_string(mtime_ns);
  // The prefix keeps these keys apart from the plain digests returned above.
  return "stat-" + base::Sha256Hex(text);
}

namespace {

// One number to compare and print: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The record's one line: what the kernel says of the file and the digest
// its marker named.
std::string Identity(const struct stat& st, const std::string& digest) {
  // The change time is included because a program can set a file's modification time back, but not
  // its change time. The digest is included so that an edited marker makes the record stale.
  return base::Sprintf("library %d %d %d %d %d %s\n", static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim), digest);
}

bool Remembered(const std::string& record, const std::string& identity) {
  // An empty path turns remembering off, so the library is read in full at each load.
  if (record.empty()) return false;
  // One line; more than this is not a record.
  return ReadSmallFile(record, 512) == identity;
}

// Readable by us alone; a failure only costs the next load a full read.
void Remember(const std::string& record, const std::string& identity) {
  std::error_code ec;
  // The error code keeps a failure from throwing. It is ignored, since the write that follows then
  // fails too and that only costs time.
  std::filesystem::create_directories(std::filesystem::path(record).parent_path(), ec);
  (void)shared::atomicfile::WriteFile(record, identity, 0600);
}

// Equal device and inode numbers name the same file; size and times show that it was not written
// in between.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) && Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

}  // namespace

// The tests run from cheap to costly, and the full read comes last. File facts are taken from fd,
// never from path, which serves for finding the marker and for messages. The caller must load
// through the same fd, or the answer says nothing about what gets loaded.
base::Result<void> CheckLibrary(int fd, const std::string& path, const CheckOptions& options) {
  auto refuse = [&](std::string why) -> base::Result<void> {
    return base::Fail(base::Errorf("refuse the onnx runtime %s: %s", path, why));
  };
  // Read before the file's times: a file stamped before this tick is at rest.
  struct timespec tick {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  // The owner must be the effective user or root, as an owner can rewrite the file at will.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return refuse("owned by another user");
  // Mode 0755 passes; 0775 is refused for the group's write bit and 0757 for the others'.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("writable by group or others");
  std::string want = ReadProvisionedSum(path);
  if (want.empty()) return refuse("no " + std::string(kReadyMarker) + " beside it names it with a digest");
  // Built from the state before the digest is computed, so a record never describes a later state
  // than the one that was read.
  const std::string identity = Identity(st, want);
  // A match means this same file, unchanged since, already passed the full read against this same
  // digest.
  if (Remembered(options.record, identity)) return base::Ok();
  auto digest = DescriptorDigest(fd);
  if (!digest) return refuse(digest.error().Message());
  if (*digest != want) return refuse("its SHA-256 is not the digest its marker names");
  struct stat after {};
  // Two writes within one clock tick can leave the same change time, so a file changed in the
  // current tick is not recorded: a change time equal to tick fails the test, an earlier one
  // passes. The second fstat then shows that nothing changed during the read. A file that misses
  // out still passes this check; it is just read in full next time.
  if (!options.record.empty() && Nanoseconds(st.st_ctim) < Nanoseconds(tick) && ::fstat(fd, &after) == 0 &&
      SameFile(st, after)) {
    Remember(options.record, identity);
  }
  return base::Ok();
}

// Returns a dlopen handle for the file that CheckLibrary saw. The descriptor closes on return,
// which is harmless because the loaded module keeps its own mapping.
base::Result<void*> LoadCheckedLibrary(const std::string& path, const CheckOptions& options) {
  // Without blocking: a pipe at the path is refused as no regular file
  // instead of holding the load.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return base::Fail(base::Errorf("refuse the onnx runtime %s: %s", path, std::string(std::strerror(errno))));
  if (auto checked = CheckLibrary(f.fd, path, options); !checked) return base::Fail(checked.error());
  // Runs at the one moment when the path may come to name another file without changing what is
  // loaded.
  if (options.between_check_and_load) options.between_check_and_load();
  // This name leads to the open descriptor, so dlopen gets the checked file even if the path has
  // been replaced since.
  std::string through = "/proc/self/fd/" + std::to_string(f.fd);
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run. RTLD_LOCAL
  // keeps the module's symbols out of the global scope, so they must be looked up through the
  // handle.
  void* handle = ::dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read straight after the failure, as a later dl call would replace the message. It may be
    // null, which a string cannot be built from.
    const char* e = ::dlerror();
    return base::Fail(base::Errorf("failed to load library: %w",
                                   base::Errorf("failed to load dll %s: %s", path, std::string(e ? e : "unknown"))));
  }
  return handle;
}

// Goes from the checked module to its base table, then to the function table of kApiVersion, then
// to an environment and a CPU memory description. Each error is wrapped with the path, so the user
// sees which library was meant.
base::Result<std::unique_ptr<Engine>> OpenEngine(const std::string& path, const CheckOptions& options) {
  auto wrap = [&](base::Error e) { return base::Fail(base::Errorf("the onnx runtime %s: %w", path, e)); };
  auto handle = LoadCheckedLibrary(path, options);
  if (!handle) return wrap(handle.error());
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(*handle, "OrtGetApiBase"));
  const OrtApiBase* api_base = get_base ? get_base() : nullptr;
  if (api_base == nullptr) return wrap(base::NewError("OrtGetApiBase returned nil"));
  // A library too old for this version answers null instead of handing out a shorter table.
  const OrtApi* api = api_base->GetApi(kApiVersion);
  if (api == nullptr) return wrap(base::Errorf("failed to get OrtApi for version: %d", kApiVersion));
  auto engine = std::make_unique<Engine>();
  engine->library = *handle;
  engine->api = api;
  engine->version = api_base->GetVersionString();
  if (auto r = CheckStatus(*api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "quorl", &engine->env)); !r) {
    return wrap(base::Errorf("failed to create env: %w", r.error()));
  }
  // Describes ordinary CPU memory. RunRaw passes it along with the callers' buffers when it makes
  // input tensors.
  if (auto r = CheckStatus(*api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &engine->cpu)); !r) {
    return wrap(base::Errorf("failed to create cpu memory info: %w", r.error()));
  }
  return engine;
}

// ---- the library a plugin holds ----

Library::Library(std::vector<Hook> hooks, std::string record) : record_(std::move(record)) {
  // The library's own hook is registered ahead of the caller's. It captures this, so the object
  // must stay at its address while runtime_ can run hooks.
  runtime_.Register([this](const Engine& e, const std::string& path) { return BindGraphOptimization(e, path); });
  for (auto& h : hooks) runtime_.Register(std::move(h));
}

base::Result<const Engine*> Library::Open(const base::Context& ctx, const std::string& path) {
  // The opener is passed as a function and adds the record path, so that a library checked before
  // can skip the full read.
  auto loaded = runtime_.Open(ctx, path, [this](const std::string& p) { return OpenEngine(p, {.record = record_}); });
  if (!loaded) return base::Fail(loaded.error());
  return loaded->engine;
}

// The runtime's mu is held here (hooks run under it); only graph_mu_ is
// taken. The symbols come from the module the opener checked and loaded,
// never from the path again, which could name another file by now.
base::Result<void> Library::BindGraphOptimization(const Engine& engine, const std::string& path) {
  std::lock_guard lock(graph_mu_);
  // Bound once; later calls keep the first table.
  if (graph_api_ != nullptr) return base::Ok();
  if (path.empty() || engine.library == nullptr) return base::Fail(base::NewError("onnx runtime not loaded"));
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(engine.library, "OrtGetApiBase"));
  if (get_base == nullptr) return base::Fail(base::NewError("symbol OrtGetApiBase not found"));
  const OrtApiBase* b = get_base();
  if (b == nullptr) return base::Fail(base::NewError("OrtGetApiBase returned nil"));
  const OrtApi* api = b->GetApi(kApiVersion);
  // The slot itself is tested as well, since NewSessionOptions calls through it without looking
  // again.
  if (api == nullptr || api->SetSessionGraphOptimizationLevel == nullptr) {
    return base::Fail(base::NewError("failed to get OrtApi or SetSessionGraphOptimizationLevel"));
  }
  // Set last, so a failed attempt leaves the pointer null: a later attempt starts over, and
  // NewSessionOptions reports the runtime as not loaded.
  graph_api_ = api;
  return base::Ok();
}

// Asks the loaded library which providers it was built with, and fails when none is loaded yet.
// Being listed says nothing about whether a fitting device is present.
base::Result<std::vector<std::string>> Library::ListProviders() const {
  auto loaded = runtime_.GetLoaded();
  if (loaded.engine == nullptr) return base::Fail(base::NewError("onnx runtime not loaded"));
  auto wrap = [&](std::string why) {
    return base::Fail(base::Errorf("list the providers of the onnx runtime %s: %s", loaded.path, why));
  };
  const OrtApi* api = loaded.engine->api;
  if (api == nullptr || api->GetAvailableProviders == nullptr || api->ReleaseAvailableProviders == nullptr) {
    return wrap(base::Sprintf("the library serves no API %d", kApiVersion));
  }
  char** names = nullptr;
  int count = 0;
  OrtStatus* st = api->GetAvailableProviders(&names, &count);
  if (st != nullptr) {
    api->ReleaseStatus(st);
    return wrap("GetAvailableProviders failed");
  }
  // Copied before the release below, which frees the names as well as the array.
  std::vector<std::string> out(names, names + count);
  st = api->ReleaseAvailableProviders(names, count);
  if (st != nullptr) {
    api->ReleaseStatus(st);
    return wrap("ReleaseAvailableProviders failed");
  }
  return out;
}

// Catches a provider that the build lacks before any options are made, so the user learns what the
// build does contain. The default case lets kAuto, kCpu and kCoreMl pass; ApplyProvider deals with
// them.
base::Result<void> Library::CheckProvider(Provider provider) const {
  std::string_view runtime_name;
  switch (provider) {
    case Provider::kCuda: runtime_name = "CUDAExecutionProvider"; break;
    case Provider::kRocm: runtime_name = "ROCMExecutionProvider"; break;
    case Provider::kDirectMl: runtime_name = "DmlExecutionProvider"; break;
    default: return base::Ok();
  }
  auto listed = ListProviders();
  if (!listed) return base::Fail(listed.error());
  if (std::find(listed->begin(), listed->end(), runtime_name) != listed->end()) return base::Ok();
  std::string joined;
  // The separator goes before each name but the first: two names A and B give "A, B".
  for (const auto& n : *listed) joined += (joined.empty() ? "" : ", ") + n;
  return base::Fail(base::Errorf(
      "the %s provider needs a GPU build of the onnx runtime, and %s is built with %s: install one and name it in "
      "%s, or use the cpu provider",
      std::string(ProviderName(provider)), runtime_.GetLoaded().path, joined, std::string(kLibraryVariable)));
}

namespace {

base::Result<void> AppendCuda(const OrtApi& api, OrtSessionOptions* options) {
  OrtCUDAProviderOptionsV2* cuda = nullptr;
  if (auto r = CheckStatus(api, api.CreateCUDAProviderOptions(&cuda)); !r) {
    return base::Fail(base::Errorf("failed to create CUDA provider options: %w", r.error()));
  }
  auto r = CheckStatus(api, api.SessionOptionsAppendExecutionProvider_CUDA_V2(options, cuda));
  // Released whether or not the append worked. The session options do not need it afterwards, and
  // r already holds its own copy of any error text.
  api.ReleaseCUDAProviderOptions(cuda);
  return r;
}

base::Result<void> EnableDirectMl(const Engine& engine, OrtSessionOptions* options) {
  if (options == nullptr) return base::Fail(base::NewError("invalid session options handle"));
  ::dlerror();
  // Looked up by name at run time because this function is not a slot of the table used here, and
  // a build without DirectML need not export it.
  void* sym = ::dlsym(engine.library, "OrtSessionOptionsAppendExecutionProvider_DML");
  if (sym == nullptr) {
    const char* e = ::dlerror();
    return base::Fail(base::Errorf("symbol OrtSessionOptionsAppendExecutionProvider_DML not found: %w",
                                   base::NewError(e ? e : "undefined symbol")));
  }
  auto fn = reinterpret_cast<OrtStatus* (*)(OrtSessionOptions*, int)>(sym);
  if (OrtStatus* st = fn(options, 0); st != nullptr) {
    auto code = static_cast<int64_t>(reinterpret_cast<intptr_t>(st));
    engine.api->ReleaseStatus(st);
    return base::Fail(base::Errorf("OrtSessionOptionsAppendExecutionProvider_DML returned status %d", code));
  }
  return base::Ok();
}

}  // namespace

// Returns the provider that was really set up, which differs from the request only for kAuto.
// Named providers fail instead of falling back.
base::Result<Provider> Library::ApplyProvider(const Engine& engine, OrtSessionOptions* options,
                                              Provider provider) const {
  switch (provider) {
    case Provider::kAuto:
      // The error is dropped on purpose: under kAuto a failure just means trying the next one,
      // down to the CPU, which needs no append.
      if (AppendCuda(*engine.api, options)) return Provider::kCuda;
      if (EnableDirectMl(engine, options)) return Provider::kDirectMl;
      return Provider::kCpu;
    case Provider::kCuda:
      if (auto r = AppendCuda(*engine.api, options); !r) return base::Fail(r.error());
      return Provider::kCuda;
    case Provider::kDirectMl:
      if (auto r = EnableDirectMl(engine, options); !r) return base::Fail(r.error());
      return Provider::kDirectMl;
    case Provider::kCoreMl:
      return base::Fail(base::NewError("coreml execution provider is only available on darwin/arm64"));
    case Provider::kRocm:
      // Listed by a ROCm build, but never appended here: refusing beats a
      // silent run on the CPU for a user who asked for the GPU.
      return base::Fail(base::NewError("the rocm execution provider is not supported"));
    case Provider::kCpu:
      return Provider::kCpu;
  }
  return Provider::kCpu;
}

// A positive request is taken as it is, even above the default cap. For 0 or less the count is the
// smaller of ProcessorLimit and kMaxDefaultThreads.
int IntraOpThreads(int requested) {
  return requested > 0 ? requested : std::min(ProcessorLimit(), kMaxDefaultThreads);
}

base::Result<AppliedOptions> Library::NewSessionOptions(const Engine& engine, Provider provider, int threads,
                                                        std::string_view compute_units) {
  // Comes first so that a build without the provider gives the advice about installing another
  // one, not a bare append error.
  if (auto r = CheckProvider(provider); !r) return base::Fail(r.error());
  const OrtApi& api = *engine.api;
  OrtSessionOptions* raw = nullptr;
  if (auto r = CheckStatus(api, api.CreateSessionOptions(&raw)); !r) return base::Fail(r.error());
  // Takes ownership at once, so each error return below releases the handle. raw stays usable as a
  // plain pointer and must not be released by hand.
  SessionOptions options(&api, raw);
  if (auto r = CheckStatus(api, api.SetIntraOpNumThreads(raw, IntraOpThreads(threads))); !r) {
    return base::Fail(r.error());
  }
  if (auto r = CheckStatus(api, api.EnableCpuMemArena(raw)); !r) return base::Fail(r.error());
  {
    // graph_api_ is written under this mutex by the hook, so it is read under it too. The block
    // ends the lock before the provider is set up.
    std::lock_guard lock(graph_mu_);
    if (graph_api_ == nullptr) return base::Fail(base::NewError("onnx runtime not loaded"));
    OrtStatus* st = graph_api_->SetSessionGraphOptimizationLevel(raw, ORT_ENABLE_ALL);
    if (st != nullptr) {
      auto code = static_cast<int64_t>(reinterpret_cast<intptr_t>(st));
      api.ReleaseStatus(st);
      return base::Fail(base::Errorf("OrtSetSessionGraphOptimizationLevel returned status %d", code));
    }
  }
  // Idle intra-op threads would otherwise spin and burn a core each.
  if (auto r = CheckStatus(api, api.AddSessionConfigEntry(raw, "session.intra_op.allow_spinning", "0")); !r) {
    return base::Fail(base::Errorf("set session config session.intra_op.allow_spinning=0: %w", r.error()));
  }
  // A misspelt name fails here whichever provider was asked for.
  if (auto r = ParseComputeUnits(compute_units); !r) return base::Fail(r.error());
  auto applied = ApplyProvider(engine, raw, provider);
  if (!applied) {
    return base::Fail(base::Errorf("failed to enable execution provider %s: %w", std::string(ProviderName(provider)),
                                   applied.error()));
  }
  // Ownership moves to the caller, together with the provider that kAuto settled on.
  return AppliedOptions{std::move(options), *applied};
}

SessionOptions& SessionOptions::operator=(SessionOptions&& o) noexcept {
  if (this != &o) {
    // The old handle goes back through the table it came from, so this must precede the assignment
    // of api_. The test for self-assignment keeps the object from releasing its own handle.
    if (handle_ != nullptr) api_->ReleaseSessionOptions(handle_);
    api_ = o.api_;
    // Emptying the source leaves its destructor nothing to release.
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

SessionOptions::~SessionOptions() {
  if (handle_ != nullptr) api_->ReleaseSessionOptions(handle_);
}

Session::Session(Session&& o) noexcept
    : engine_(o.engine_),
      handle_(std::exchange(o.handle_, nullptr)),
      inputs_(std::move(o.inputs_)),
      outputs_(std::move(o.outputs_)) {}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    // Released through the old engine before engine_ changes, as in SessionOptions.
    if (handle_ != nullptr) engine_->api->ReleaseSession(handle_);
    engine_ = o.engine_;
    handle_ = std::exchange(o.handle_, nullptr);
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
  }
  return *this;
}

Session::~Session() {
  // Needs the engine's table, so a session must be destroyed while its engine still exists. A
  // moved-from session has a null handle and does nothing.
  if (handle_ != nullptr) engine_->api->ReleaseSession(handle_);
}

namespace {

// Owns the OrtValues of one run.
struct Values {
  const OrtApi* api;
  std::vector<OrtValue*> v;
  ~Values() {
    for (OrtValue* x : v) {
      // Entries can be null: output slots start that way and stay so when a run fails before
      // filling them.
      if (x != nullptr) api->ReleaseValue(x);
    }
  }
};

}  // namespace

namespace {

// One input as the runtime takes it: typed bytes over the caller's buffer.
struct RawInput {
  // A view that owns nothing. The caller's name, values and shape must stay alive until the run is
  // over.
  std::string_view name;
  const void* data;
  size_t count;
  size_t element_size;
  ONNXTensorElementDataType type;
  const std::vector<int64_t>* shape;
};

// Wraps the inputs as tensors, runs the graph and copies the outputs out as floats. What it
// obtains from the runtime on the way is owned by in, out and run, so early returns leak nothing.
base::Result<std::vector<FloatOutput>> RunRaw(const base::Context& ctx, const Engine& engine, OrtSession* handle,
                                              std::span<const RawInput> inputs,
                                              std::span<const std::string> outputs) {
  const OrtApi& api = *engine.api;
  if (ctx.Done()) return base::Fail(ctx.Err());
  Values in{&api, {}};
  std::vector<std::string> in_name_store;
  in_name_store.reserve(inputs.size());
  for (const auto& input : inputs) {
    // The shape must account for every value, because the runtime reads the buffer by its shape.
    // {2, 3} asks for 6 values, an empty shape asks for 1, and a 0 among the dimensions asks for
    // none.
    int64_t want = 1;
    for (int64_t d : *input.shape) want *= d;
    if (want != static_cast<int64_t>(input.count)) {
      return base::Fail(base::Errorf("input %s holds %d values, and its shape asks for %d", std::string(input.name),
                                     static_cast<int64_t>(input.count), want));
    }
    OrtValue* value = nullptr;
    // The runtime only reads inputs; the API takes them as mutable.
    if (auto r = CheckStatus(api, api.CreateTensorWithDataAsOrtValue(
                                      engine.cpu, const_cast<void*>(input.data), input.count * input.element_size,
                                      input.shape->data(), input.shape->size(), input.type, &value));
        !r) {
      return base::Fail(r.error());
    }
    // Handed to in at once, so that a failure on a later input still releases this tensor.
    in.v.push_back(value);
    in_name_store.emplace_back(input.name);
  }
  std::vector<const char*> in_names;
  // Pointers are taken once the store is complete, as a growing vector could move its strings. The
  // copies exist because a string_view need not end in a null byte.
  for (const auto& n : in_name_store) in_names.push_back(n.c_str());
  std::vector<const char*> out_names;
  for (const auto& n : outputs) out_names.push_back(n.c_str());
  // Null slots ask the runtime to allocate the outputs itself, since their shapes are not known
  // before the run.
  Values out{&api, std::vector<OrtValue*>(outputs.size(), nullptr)};
  QUORL_ASSIGN_OR_RETURN(StoppableRun run, StoppableRun::Start(engine, ctx));
  // Checked through run and not by CheckStatus alone, so that a stopped run reports the context's
  // error instead of the runtime's.
  if (auto r = run.Check(api.Run(handle, run.get(), in_names.data(), in.v.data(), in.v.size(), out_names.data(),
                                 out_names.size(), out.v.data()));
      !r) {
    return base::Fail(r.error());
  }
  std::vector<FloatOutput> result;
  for (size_t i = 0; i < out.v.size(); ++i) {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto r = CheckStatus(api, api.GetTensorTypeAndShape(out.v[i], &info)); !r) return base::Fail(r.error());
    size_t dims = 0;
    ONNXTensorElementDataType type{};
    size_t count = 0;
    FloatOutput o;
    // From here r carries the first failure, and the later queries are skipped once it is set.
    // That gives a single release of info after the chain, ahead of any return.
    auto r = CheckStatus(api, api.GetDimensionsCount(info, &dims));
    if (r) {
      o.shape.resize(dims);
      r = CheckStatus(api, api.GetDimensions(info, o.shape.data(), dims));
    }
    if (r) r = CheckStatus(api, api.GetTensorElementType(info, &type));
    if (r) r = CheckStatus(api, api.GetTensorShapeElementCount(info, &count));
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (!r) return base::Fail(r.error());
    // Tested before the data is touched, because the pointer below is read as float whatever the
    // tensor holds.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return base::Fail(base::Errorf("output %s is not a float tensor", outputs[i]));
    }
    float* data = nullptr;
    if (auto g = CheckStatus(api, api.GetTensorMutableData(out.v[i], reinterpret_cast<void**>(&data))); !g) {
      return base::Fail(g.error());
    }
    // Copied because out releases the tensors, and their memory with them, on return.
    o.data.assign(data, data + count);
    result.push_back(std::move(o));
  }
  return result;
}

}  // namespace

// Makes run options that end the run when ctx ends. The result must live until the run returns.
base::Result<StoppableRun> StoppableRun::Start(const Engine& engine, const base::Context& ctx) {
  const OrtApi* api = engine.api;
  OrtRunOptions* raw = nullptr;
  QUORL_RETURN_IF_ERROR(CheckStatus(*api, api->CreateRunOptions(&raw)));
  // Shared between the run and the callback: a cancellation that arrives just as the run finishes
  // still finds live options, and the last holder releases them.
  std::shared_ptr<OrtRunOptions> options(raw, [api](OrtRunOptions* o) { api->ReleaseRunOptions(o); });
  StoppableRun run(api, options, ctx);
  // Runs at once when ctx has ended already: the run then stops before its
  // first kernel.
  run.stop_ = ctx.OnDone([api, options] {
    // Nobody can receive an error from this callback, so a failed status is only released.
    if (OrtStatus* st = api->RunOptionsSetTerminate(options.get()); st != nullptr) api->ReleaseStatus(st);
  });
  return run;
}

// Takes ownership of status, like CheckStatus. An error after ctx has ended is reported as the
// context's error, since stopping is its likely cause. A run that succeeded keeps its result even
// if ctx ended at the last moment.
base::Result<void> StoppableRun::Check(OrtStatus* status) const {
  if (status != nullptr && ctx_.Done()) {
    api_->ReleaseStatus(status);
    return base::Fail(ctx_.Err());
  }
  return CheckStatus(*api_, status);
}

base::Result<std::vector<FloatOutput>> Session::Run(std::span<const Int64Input> inputs,
                                                    std::span<const std::string> outputs) const {
  // The background context is never cancelled, so this form runs to its end.
  return Run(base::Context::Background(), inputs, outputs);
}

base::Result<std::vector<FloatOutput>> Session::RunFloat(std::span<const FloatInput> inputs,
                                                         std::span<const std::string> outputs) const {
  return RunFloat(base::Context::Background(), inputs, outputs);
}

base::Result<std::vector<FloatOutput>> Session::Run(const base::Context& ctx, std::span<const Int64Input> inputs,
                                                    std::span<const std::string> outputs) const {
  std::vector<RawInput> raw;
  raw.reserve(inputs.size());
  for (const auto& input : inputs) {
    // Only pointers and sizes are taken, with no copy of the values. Six ids make 6 * 8 = 48
    // bytes.
    raw.push_back({input.name, input.data.data(), input.data.size(), sizeof(int64_t),
                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &input.shape});
  }
  return RunRaw(ctx, *engine_, handle_, raw, outputs);
}

base::Result<std::vector<FloatOutput>> Session::RunFloat(const base::Context& ctx,
                                                         std::span<const FloatInput> inputs,
                                                         std::span<const std::string> outputs) const {
  std::vector<RawInput> raw;
  raw.reserve(inputs.size());
  for (const auto& input : inputs) {
    // The same steps as for integer ids, with 4-byte elements and the float type; the two must
    // agree, or the runtime would misread the buffer.
    raw.push_back({input.name, input.data.data(), input.data.size(), sizeof(float),
                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input.shape});
  }
  return RunRaw(ctx, *engine_, handle_, raw, outputs);
}

// Loads the graph file and reads the names of its inputs and outputs once, so the session can
// answer for them later without asking the runtime.
base::Result<Session> NewSession(const Engine& engine, const std::string& model_path, const SessionOptions& options) {
  const OrtApi& api = *engine.api;
  OrtSession* raw = nullptr;
  if (auto r = CheckStatus(api, api.CreateSession(engine.env, model_path.c_str(), options.get(), &raw)); !r) {
    return base::Fail(r.error());
  }
  // Owns the handle from here on, so the error returns below release it. It keeps the address of
  // engine, not a copy.
  Session session(&engine, raw, {}, {});
  // The runtime's shared default allocator. It is borrowed and must not be released.
  OrtAllocator* alloc = nullptr;
  if (auto r = CheckStatus(api, api.GetAllocatorWithDefaultOptions(&alloc)); !r) return base::Fail(r.error());
  // One routine for both directions, which keeps the order of the graph: name i belongs to input
  // or output i.
  auto names = [&](bool input) -> base::Result<std::vector<std::string>> {
    size_t n = 0;
    auto r = CheckStatus(api, input ? api.SessionGetInputCount(raw, &n) : api.SessionGetOutputCount(raw, &n));
    if (!r) return base::Fail(r.error());
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      char* name = nullptr;
      r = CheckStatus(api, input ? api.SessionGetInputName(raw, i, alloc, &name)
                                 : api.SessionGetOutputName(raw, i, alloc, &name));
      if (!r) return base::Fail(r.error());
      // Copied first, because the name was allocated by the runtime and goes back to the same
      // allocator next.
      out.emplace_back(name);
      (void)CheckStatus(api, api.AllocatorFree(alloc, name));  // a few bytes leaked at worst
    }
    return out;
  };
  auto ins = names(true);
  if (!ins) return base::Fail(ins.error());
  auto outs = names(false);
  if (!outs) return base::Fail(outs.error());
  session.inputs_ = std::move(*ins);
  session.outputs_ = std::move(*outs);
  return session;
}

}  // namespace quorl::shared::onnx
