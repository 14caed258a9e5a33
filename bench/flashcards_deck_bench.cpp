// Reading, making whole and renaming a field in an 8 MiB deck, beside a
// memchr pass that only counts the same bytes' lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/domain/format/deckfile.h"

namespace {

namespace format = quorl::plugins::views_flashcards_studio::domain::format;

// Built once, on the first call, and kept for the whole process. Every benchmark here calls it
// before its timed loop, so the building is not measured, and all of them read the same bytes.
const std::string& EightMiBDeck() {
  static const std::string deck = [] {
    std::string body = "A deck of many cards.\n\n";
    // The size is checked before a card is added. One round adds well under 256 bytes (148 for a
    // card with a five-digit number, plus now and then a section heading), so stopping 256 short
    // keeps the deck below 8 MiB.
    for (int i = 0; body.size() < (8u << 20) - 256; ++i) {
      if (i % 500 == 0) body += "# Section " + std::to_string(i / 500) + "\n\n";
      body += "## card number " + std::to_string(i) + "\n\n[[Vocabulary]]\n\n### Front\n\nthe *front* of card " +
              std::to_string(i) + " with [[a link]]\n\n### Back\n\nthe back, in a few more words than the front\n\n";
    }
    return body;
  }();
  return deck;
}

void BM_DeckLinesByMemchr(benchmark::State& state) {
  const std::string& deck = EightMiBDeck();
  for (auto _ : state) {
    size_t lines = 0;
    const char* p = deck.data();
    const char* end = p + deck.size();
    // The deck ends in a newline, so after the last hit p equals end. The next search covers zero
    // bytes, gives null and ends the loop.
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * deck.size()));
}
BENCHMARK(BM_DeckLinesByMemchr);

void BM_ReadDeck(benchmark::State& state) {
  const std::string& deck = EightMiBDeck();
  for (auto _ : state) benchmark::DoNotOptimize(format::ReadDeck(deck, {}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * deck.size()));
}
BENCHMARK(BM_ReadDeck)->Unit(benchmark::kMillisecond);

void BM_WholeDeck(benchmark::State& state) {
  const std::string& deck = EightMiBDeck();
  format::CardModels models;
  // The key and both field names must match the [[Vocabulary]] link and the Front and Back
  // headings that EightMiBDeck writes.
  models["Vocabulary"].Fields = {"Front", "Back"};
  int n = 0;
  // Ids come from a counter instead of a random source, so runs are repeatable. n is held by
  // reference and is not reset between rounds; the bytes run 1, 2, up to 255, then 0 and round
  // again.
  const format::NewID ids = [&n] {
    return format::CreateID([&n](std::span<uint8_t> out) {
      for (auto& b : out) b = static_cast<uint8_t>(++n);
    });
  };
  for (auto _ : state) benchmark::DoNotOptimize(format::Whole(deck, models, ids));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * deck.size()));
}
BENCHMARK(BM_WholeDeck)->Unit(benchmark::kMillisecond);

void BM_RenameFieldInDeck(benchmark::State& state) {
  const std::string& deck = EightMiBDeck();
  const format::CardModelPaths links{{"Vocabulary", "models/Vocabulary.md"}};
  for (auto _ : state) {
    // A file is opened afresh each round because a renamed one would have no Front left to rename.
    // The pause keeps that opening out of the time.
    state.PauseTiming();
    format::DeckFile file = format::DeckFile::OpenBody(deck);
    state.ResumeTiming();
    benchmark::DoNotOptimize(file.RenameField(links, "models/Vocabulary.md", "Front", "Word"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * deck.size()));
}
BENCHMARK(BM_RenameFieldInDeck)->Unit(benchmark::kMillisecond);

}  // namespace
