// card_read of 50 cards through the tool service (arguments checked, deck
// read from the vault ports, card models resolved, result encoded) beside
// the bare ReadDeck of the same file.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/wire/cardtools/tools.h"

namespace {

namespace flashcards = quorl::plugins::views_flashcards_studio;
namespace note = quorl::shared::note::domain;

// This is the exact start of every string Deck returns, so the bare benchmark can drop the
// frontmatter by its length alone.
const std::string kHead = "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\n";

// Cards count from 0, and each one names the model Vocabulary and fills Front and Back, so the
// model note that Fixture stores must keep that name and those two fields. With 0 cards only the
// frontmatter is left.
std::string Deck(int cards) {
  std::string body = kHead;
  for (int i = 0; i < cards; ++i) {
    body += "## card " + std::to_string(i) + "\n\n[[Vocabulary]]\n\n### Front\n\ncard " + std::to_string(i) +
            "\n\n### Back\n\nthe back of the card\n\n";
  }
  return body;
}

class Selector final : public quorl::plugin::sdk::host::VaultSelector {
 public:
  quorl::base::Result<note::Vault> GetVault(const quorl::base::Context&) const override {
    return note::Vault{note::VaultID("V1"), "One", "/v"};
  }
  quorl::base::Result<std::vector<note::Vault>> GetVaults(const quorl::base::Context& ctx) const override {
    return std::vector<note::Vault>{*GetVault(ctx)};
  }
};

// The tool options hold raw pointers into vault and entropy. Both are declared before registry, so
// they are destroyed after it, and a fixture must not be copied or moved.
struct Fixture {
  flashcards::ports::testing::MemoryVault vault;
  flashcards::ports::testing::CountingEntropy entropy;
  std::shared_ptr<quorl::plugin::sdk::tools::Registry> registry;
  std::string bytes;

  explicit Fixture(int cards) : bytes(Deck(cards)) {
    vault.Put("m/Vocabulary.md", "---\ntype: card-model\nfields: [Front, Back]\n---\n");
    vault.Put("d.md", bytes);
    flashcards::tools::Options o;
    // The requested ID is ignored: each call gets a new selector that knows one vault, V1, the ID
    // the benchmark's call carries.
    o.Vaults = [](const note::VaultID&) { return std::make_unique<Selector>(); };
    o.Cards.Readers = &vault.readers();
    o.Cards.Writers = &vault.writers();
    o.Cards.Notes = &vault.types();
    o.Cards.CardModels = &vault.card_models();
    o.Cards.Links = &vault.links();
    o.Cards.Now = std::make_shared<quorl::base::testing::FakeClock>();
    o.Cards.Entropy = &entropy;
    registry = *flashcards::tools::Registry(std::move(o));
  }
};

void BM_CardReadTool(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const quorl::plugin::sdk::tools::Call call{"card_read", R"({"path":"d.md","limit":50})", {}, "V1", ""};
  for (auto _ : state) {
    auto got = f.registry->InvokeTool(quorl::base::Context::Background(), call);
    // A call can fail as an error or as a result marked IsError, and either would time the failure
    // path.
    if (!got || !got->Result || got->Result->IsError) state.SkipWithError("card_read failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_CardReadTool)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CardReadBareReadDeck(benchmark::State& state) {
  const std::string bytes = Deck(static_cast<int>(state.range(0)));
  // The view points into bytes, which therefore has to outlive the loop.
  const std::string_view body = std::string_view(bytes).substr(kHead.size());
  for (auto _ : state) benchmark::DoNotOptimize(flashcards::domain::format::ReadDeck(body, {}));
}
// The sizes match those of the tool's benchmark, so the rows compare in pairs.
BENCHMARK(BM_CardReadBareReadDeck)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
