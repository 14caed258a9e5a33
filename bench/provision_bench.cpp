// Dependency provisioning: a 512 MiB download over loopback HTTPS with its
// SHA-256 against `curl -o /dev/null` of the same address in the same run;
// resuming from a whole 256 MiB partial (re-hashing it) against `sha256sum`
// of the same file; and Resolve of a pinned 100 MB runtime found on the
// system, warm (digest remembered) against cold.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/hash.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/adapter/provision/testing/https_server.h"

namespace {

// The machine's variables are not read: no variable is set.
const quorl::core::kernel::adapter::provision::testing::MapEnvironment kNoVariables;

namespace fs = std::filesystem;
namespace provision = quorl::core::kernel::adapter::provision;

// Fills the string from a xorshift generator with a fixed non-zero seed, so the same n gives the
// same bytes and digest in each run; a zero state would stay zero. Whole 8-byte words are written:
// for n = 20 the loop fills bytes 0 to 15 and the last 4 stay zero.
std::string Bytes(size_t n) {
  std::string out(n, '\0');
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

// The handler captures this, so a Fixture must stay where it was built; the unique_ptr and the
// declared destructor rule out copies and moves. Two must not be alive at once in a process,
// because they share one folder and the second constructor would empty it.
struct Fixture {
  explicit Fixture(size_t size) : body(Bytes(size)), digest(quorl::base::Sha256Hex(body)) {
    root = fs::temp_directory_path() / ("quorl-provision-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // May come back null. Config and Model dereference the server, so a benchmark checks it before
    // calling either.
    server = provision::testing::HttpsServer::Start();
    if (server) {
      server->Handle("/blob", [this](const provision::testing::Request& r, int) {
        return provision::testing::ServeFile(body, r);
      });
    }
  }
  ~Fixture() { fs::remove_all(root); }

  provision::Config Config(const std::string& dir) const {
    provision::Config config;
    config.dir = dir;
    config.client = provision::NewCurlClient({.ca_file = server->ca_file(), .loopback_only = true});
    config.discovery = provision::Discovery{};
    // A pointer to the file-level constant, which outlives the provisioners built from this
    // config.
    config.env = &kNoVariables;
    return config;
  }

  quorl::core::kernel::domain::plugin::DependencyRequirement Model() const {
    quorl::core::kernel::domain::plugin::DependencyRequirement req;
    req.ID = "blob";
    req.Kind = "model";
    req.SourceURL = server->Url("/blob");
    // The digest of the very bytes the handler serves, so a complete download matches its pin.
    req.ChecksumSHA256 = digest;
    return req;
  }

  // The order of these members matters: digest is computed from body in the initializer list, and
  // server, declared last, is destroyed before the body its handler reads.
  std::string body;
  std::string digest;
  fs::path root;
  std::unique_ptr<provision::testing::HttpsServer> server;
};

void BM_ProvisionDownload512MiB(benchmark::State& state) {
  Fixture f(512u << 20);
  if (!f.server) return state.SkipWithError("no test server");
  int run = 0;
  for (auto _ : state) {
    // A new folder for each iteration, so that no earlier download can be found and reused.
    const std::string dir = (f.root / std::to_string(run++)).string();
    provision::FileProvisioner provisioner(f.Config(dir));
    auto got = provisioner.Provision(quorl::base::Context::Background(), f.Model(), {});
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    // Deleting is kept off the clock, and doing it here leaves at most one 512 MiB copy on disk
    // instead of three.
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.body.size()));
}
// The rate is taken from wall time, since waiting on the network and disk does not show up as CPU
// time.
BENCHMARK(BM_ProvisionDownload512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlToDevNull512MiB(benchmark::State& state) {
  Fixture f(512u << 20);
  if (!f.server) return state.SkipWithError("no test server");
  const std::string command =
      "curl -s -o /dev/null --cacert '" + f.server->ca_file() + "' '" + f.server->Url("/blob") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.body.size()));
}
// Wall time is essential here: curl runs in a child process, whose CPU time is not counted for
// this thread.
BENCHMARK(BM_CurlToDevNull512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The partial is whole: the server answers 416 and the cost is the re-hash.
void BM_ResumeRehash256MiB(benchmark::State& state) {
  Fixture f(256u << 20);
  if (!f.server) return state.SkipWithError("no test server");
  const std::string dir = (f.root / "resume").string();
  provision::FileProvisioner provisioner(f.Config(dir));
  const fs::path folder = *provisioner.GetDir(f.Model());
  for (auto _ : state) {
    // Off the clock, whatever the last Provision left is wiped and the whole body is written again
    // as the partial, so each iteration starts from the same state.
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before timing resumes.
    std::ofstream(folder / ".tmp.partial", std::ios::binary) << f.body;
    state.ResumeTiming();
    auto got = provisioner.Provision(quorl::base::Context::Background(), f.Model(), {});
    if (!got) return state.SkipWithError(got.error().Message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_ResumeRehash256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum256MiB(benchmark::State& state) {
  Fixture f(256u << 20);
  // The server is not checked, as this benchmark needs just the body and the folder.
  const fs::path file = f.root / "file";
  std::ofstream(file, std::ios::binary) << f.body;
  const std::string command = "sha256sum '" + file.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_Sha256sum256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A pinned 100 MB runtime in a system folder; warm keeps one provisioner
// (its digests remembered), cold builds a new one each time.
void BM_ResolvePinnedRuntime(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  const fs::path root = fs::temp_directory_path() / ("quorl-resolve-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "lib");
  const std::string body = Bytes(100'000'000);
  std::ofstream(root / "lib" / "libbig.so", std::ios::binary) << body;
  quorl::core::kernel::domain::plugin::DependencyRequirement req;
  req.ID = "big";
  req.Kind = "runtime";
  req.ChecksumSHA256 = quorl::base::Sha256Hex(body);
  // Neither a client nor a source address is set, so the runtime has to come from the lib folder.
  auto make = [&] {
    provision::Config config;
    config.dir = (root / "models").string();
    config.discovery = provision::Discovery{.dirs = {(root / "lib").string()}};
    config.env = &kNoVariables;
    return std::make_unique<provision::FileProvisioner>(config);
  };
  // Starts with no digest remembered, so the first warm Resolve still pays for the hashing, spread
  // over the iterations of the run.
  auto shared = make();
  for (auto _ : state) {
    // In the cold case, building and destroying the provisioner is part of the time.
    auto own = warm ? nullptr : make();
    // Both branches are lvalues of the same type, so the choice yields a reference and no
    // unique_ptr is moved.
    auto got = (warm ? shared : own)->Resolve(req);
    // A quick miss would look like a good time, so anything but a ready runtime ends the
    // benchmark.
    if (!got || got->State != quorl::core::kernel::domain::plugin::DependencyState::kReady) {
      return state.SkipWithError("not found");
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ResolvePinnedRuntime)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
