// Model calls and connection secrets: the overhead of one call up to the
// provider's first data frame (a stub provider in process, keys in memory),
// and reading one secret from a real gnome-keyring beside the bare Secret
// Service lookup of the same item, which is the floor.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/clock.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/port/keystore/testing/memory_key_store.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/connection/testing/fakes.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "desktop/internal/keychain/store.h"
#include "desktop/internal/keychain/testing/session_bus.h"

namespace {

namespace dc = quorl::core::kernel::domain::connection;
namespace mc = quorl::core::kernel::domain::modelcall;
namespace uc = quorl::core::kernel::usecase::connection;
namespace port = quorl::core::kernel::port;
namespace keychain = quorl::desktop::internal::keychain;
using quorl::base::Context;
using quorl::base::Result;

// The plugin ID and the declaration ID are the two halves of the type string
// "org.example.bench/llm" that Setup puts in its stored row, so a change to either must be made
// there too. Of the two fields only apiKey is a secret; baseUrl is marked as the address, and its
// value goes into the fingerprint.
dc::Type BenchType() {
  dc::Type t;
  t.PluginID = "org.example.bench";
  t.IsAvailable = true;
  t.Declaration.ID = "llm";
  t.Declaration.Title = "Bench";
  t.Declaration.Operations = {"chat"};
  dc::ConnectionField url;
  url.Key = "baseUrl";
  url.Type = "string";
  url.IsAddress = true;
  dc::ConnectionField key;
  key.Key = "apiKey";
  key.Type = "secret";
  key.IsRequired = true;
  t.Declaration.Fields = {url, key};
  return t;
}

// Sends one frame and is done.
class StubProvider final : public port::provider::Provider, public port::provider::ProviderSource {
 public:
  Result<std::string> Call(const Context&, const std::string&, const mc::ProviderCall&, std::string_view,
                           const mc::Send& send) override {
    // An error from the frame callback ends the call and is passed up unchanged; "done" is
    // returned only after the frame was accepted.
    if (auto sent = send("x"); !sent) return quorl::base::Fail(sent.error());
    return std::string("done");
  }
  Result<std::vector<mc::DetectedConnection>> ListDetected(const Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  Result<mc::ListedOptions> ListOptions(const Context&, const std::string&, const mc::ProviderCall&,
                                        const mc::OptionsQuery&) override {
    return mc::ListedOptions{};
  }
  Result<port::provider::Lease> OpenProvider(const Context&, const std::string&) override {
    // The lease wants a shared pointer, but the provider is a local of the benchmark, so the empty
    // deleter keeps the last release from deleting a stack object. The provider must therefore
    // outlive every lease.
    return port::provider::Lease{std::shared_ptr<port::provider::Provider>(this, [](auto*) {}), {}};
  }
};

// A connection with its secret stored, over the given key store.
struct Setup {
  // The operation holds plain pointers to this object's own members and to the caller's key store.
  // The key store must outlive the Setup, and a copied Setup would still point into the one it was
  // copied from.
  explicit Setup(port::keystore::KeyStore* keys) {
    types.types = {BenchType()};
    op.repository = &repository;
    op.types = &types;
    op.keys = keys;
    const dc::Fields fields{{"baseUrl", "https://api.example.com"}};
    repository.stored = {{"c00000001", "org.example.bench/llm", "Bench", 1, fields, ""}};
    // Built from the same type and address as the stored row above. If either string changes in
    // one place only, the secret is saved under a fingerprint that no longer describes the
    // connection.
    const std::string fp = dc::GetFingerprint("org.example.bench/llm", "https://api.example.com");
    ok = static_cast<bool>(uc::SecretStore(keys).Set(Context::Background(), "c00000001", "apiKey", fp, "sk-bench"));
    resolved = uc::Resolve(op).Execute("c00000001").value();
  }
  uc::testing::FakeRepository repository;
  uc::testing::FakeTypes types;
  uc::Operation op;
  dc::Resolved resolved;
  bool ok = false;
};

// All wiring is done before the loop, so only Call is timed. The timed span ends when Call
// returns, which the stub keeps close to the first frame by sending just that one.
void BM_ModelCallToFirstFrame(benchmark::State& state) {
  port::keystore::testing::MemoryKeyStore keys;
  Setup setup(&keys);
  StubProvider provider;
  quorl::base::RealClock clock;
  quorl::core::kernel::usecase::modelcall::Queues queues(clock);
  dc::Cooldowns cooldowns;
  const uc::Resolve resolve(setup.op);
  const uc::ReadSecrets secrets(setup.op);
  // Answers every lookup with the one connection that Setup stored, whatever the arguments; the ID
  // must match the stored row.
  const port::provider::testing::FakeRows rows([](const std::string&, const std::string&) {
    return Result<std::vector<dc::Row>>(std::vector<dc::Row>{{"c00000001", {}, false}});
  });
  // Calls receives addresses of the locals above. They are declared first, so they are destroyed
  // after it.
  quorl::core::kernel::usecase::modelcall::Calls calls({
      .resolve = &resolve,
      .read_secrets = &secrets,
      .rows = &rows,
      .source = &provider,
      .clock = &clock,
      .queues = &queues,
      .cooldown = &cooldowns,
  });
  // Returning success lets the stub run on to its final result instead of taking its error path.
  const mc::Send first = [](std::string_view frame) {
    benchmark::DoNotOptimize(frame.data());
    return Result<void>();
  };
  for (auto _ : state) {
    auto got = calls.Call(Context::Background(), "app", {.Operation = "chat"}, first);
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_ModelCallToFirstFrame)->Unit(benchmark::kMicrosecond);

// One private keyring for the whole program run, stopped when it ends.
keychain::testing::SessionBus* Keyring() {
  // The initializer runs once, at the first call, and a failed start is kept as null too: there is
  // no second attempt, and both keyring benchmarks are then skipped.
  static const std::unique_ptr<keychain::testing::SessionBus> bus = [] {
    auto started = keychain::testing::SessionBus::Start(true);
    if (!started) return std::unique_ptr<keychain::testing::SessionBus>();
    (*started)->Enter();
    return std::move(*started);
  }();
  // The static keeps ownership; callers must test for null and must not delete the bus.
  return bus.get();
}

void BM_ReadSecretsOnKeyring(benchmark::State& state) {
  auto* bus = Keyring();
  if (bus == nullptr) {
    state.SkipWithError("no gnome-keyring");
    return;
  }
  keychain::Store store(keychain::StoreOptions{.dir = (std::filesystem::path(bus->Home()) / "quorl").string()});
  Setup setup(&store);
  if (!setup.ok) {
    state.SkipWithError("the secret was not stored");
    return;
  }
  uc::ReadSecrets read(setup.op);
  for (auto _ : state) {
    // The connection was resolved once in Setup, so resolving is not part of the measured time.
    auto got = read.Execute(Context::Background(), setup.resolved);
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(got->size());
  }
}
BENCHMARK(BM_ReadSecretsOnKeyring)->Unit(benchmark::kMillisecond);

void BM_SecretServiceLookupFloor(benchmark::State& state) {
  auto* bus = Keyring();
  if (bus == nullptr) {
    state.SkipWithError("no gnome-keyring");
    return;
  }
  auto backend = keychain::NewSecretServiceBackend();
  // The benchmark writes the item itself, so it also works when a filter runs it alone. The key is
  // made of the connection ID and field name that Setup uses.
  if (!backend->Set("connection/c00000001/apiKey", "fp:sk-bench")) {
    state.SkipWithError("the secret was not stored");
    return;
  }
  for (auto _ : state) {
    auto got = backend->Get("connection/c00000001/apiKey");
    benchmark::DoNotOptimize(got.has_value());
  }
}
BENCHMARK(BM_SecretServiceLookupFloor)->Unit(benchmark::kMillisecond);

}  // namespace
