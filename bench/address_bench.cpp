// Resolving the addresses of a 100 KB note as the page asks for them: the
// wikilinks found outside code, each distinct address resolved once.
#include <benchmark/benchmark.h>

#include "core/kernel/adapter/window/wire/wire.h"

namespace {

namespace wire = quorl::core::kernel::adapter::window::wire;
namespace note = quorl::shared::note::domain;

std::string HundredKilobyteNote() {
  std::string text;
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    text += "A line of prose that links [[Note " + std::to_string(i % 500) + "]] and [[Other|shown " +
            std::to_string(i) + "]].\n";
    if (i % 50 == 0) text += "```\n[[In code]]\n```\nsee `[[span]]`\n";
  }
  return text;
}

// Resolves every address to the file of its name.
class PathOfName final : public quorl::core::kernel::port::notequery::LinkResolver {
 public:
  quorl::base::Result<std::unordered_map<std::string, note::ResolvedLink>> Execute(
      const quorl::base::Context&, const note::VaultID&, const std::string&,
      const std::vector<std::string>& addresses) const override {
    std::unordered_map<std::string, note::ResolvedLink> out;
    for (const auto& a : addresses) out[a].To = a.substr(7) + ".md";
    return out;
  }
};

void BM_ResolveAddresses100KB(benchmark::State& state) {
  quorl::v1::ResolveAddressesRequest request;
  request.set_from("from.md");
  request.set_text(HundredKilobyteNote());
  const note::VaultID vault("01HV0000000000000000000001");
  const PathOfName resolver;
  for (auto _ : state) {
    auto got = wire::ResolveAddresses(quorl::base::Context::Background(), resolver, vault, request);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.text().size()));
}
BENCHMARK(BM_ResolveAddresses100KB)->Unit(benchmark::kMillisecond);

}  // namespace
