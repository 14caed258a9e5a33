// Validating a plugin manifest: start-up validates every plugin, so a large
// manifest (50 commands with conditions, 30 settings) shows the cost per plugin.
#include <benchmark/benchmark.h>

#include <string>

#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/when/when.h"

namespace {

namespace manifest = quorl::plugin::catalog::manifest;

// Both benchmarks below build their input here, so the time of the conditions-only run is spent on
// the same texts that the full validation gets. A change to the number of commands, settings or
// conditions must also go into the two SetLabel texts, which state the numbers by hand.
manifest::Manifest LargeManifest() {
  manifest::Manifest m;
  m.ID = "org.example.large";
  m.Name = "Large";
  m.Version = "1.2.3";
  m.Backend.Entrypoint = "bin/run";
  m.Frontend = manifest::Frontend{};
  m.Permissions = {"vault:read", "vault:write", "link:open"};
  // The index in the ID keeps the 50 commands distinct, note.action0 to note.action49, while they
  // all share one condition and a permission taken from the list above.
  for (int i = 0; i < 50; ++i) {
    m.Contributes.Commands.push_back({.ID = "note.action" + std::to_string(i),
                                      .Title = "Action " + std::to_string(i),
                                      .When = "target.isNote && window.isTabOpen && !config.app.x",
                                      .Permission = "vault:read",
                                      .Arguments = {{"path", "Path", "string", false}}});
  }
  // 30 settings with two options each make 60 options; only option "b" sets a condition, so the
  // manifest holds 50 + 30 = 80.
  for (int i = 0; i < 30; ++i) {
    m.Settings.push_back({.Key = "setting" + std::to_string(i),
                          .Type = "enum",
                          .Title = "Setting",
                          .Description = "One line of help.",
                          .Options = {{.Value = "a"}, {.Value = "b", .When = "app.platform == \"linux\""}}});
  }
  return m;
}

void BM_ValidateLargeManifest(benchmark::State& state) {
  manifest::Manifest m = LargeManifest();
  for (auto _ : state) {
    // DoNotOptimize keeps the otherwise unused result alive, so the compiler cannot drop the work
    // being timed.
    auto err = manifest::Validate(m);
    benchmark::DoNotOptimize(err);
  }
  state.SetLabel("50 commands, 30 settings");
}
BENCHMARK(BM_ValidateLargeManifest)->Unit(benchmark::kMillisecond);

// The share of the above that compiles conditions: each one-off Parse builds
// an environment of its own.
void BM_ValidateLargeManifestConditionsOnly(benchmark::State& state) {
  manifest::Manifest m = LargeManifest();
  for (auto _ : state) {
    for (const manifest::Command& c : m.Contributes.Commands) {
      auto parsed = quorl::plugin::catalog::when::Parse(c.When);
      benchmark::DoNotOptimize(parsed);
    }
    for (const manifest::Setting& s : m.Settings) {
      for (const manifest::SettingOption& o : s.Options) {
        // Option "a" goes through Parse too, so a round makes 50 + 60 = 110 calls, 80 of them with
        // a condition set above.
        auto parsed = quorl::plugin::catalog::when::Parse(o.When);
        benchmark::DoNotOptimize(parsed);
      }
    }
  }
  state.SetLabel("the 80 conditions of the manifest above");
}
BENCHMARK(BM_ValidateLargeManifestConditionsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
