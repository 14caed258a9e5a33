// Choosing the tab kind of 1,000 notes against 20 contributed kinds with
// conditions, as a folder listing does; beside it, the floor: the same
// compiled conditions evaluated for every note in a bare loop over prepared
// variables.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "core/kernel/domain/plugin/target_values.h"
#include "core/kernel/usecase/tabkind/tabkind.h"

namespace {

namespace tabkind = quorl::core::kernel::usecase::tabkind;
namespace when = quorl::plugin::catalog::when;
namespace plugin = quorl::core::kernel::domain::plugin;
namespace yaml = quorl::shared::note::yaml;
using quorl::shared::note::domain::HandlerRank;
using quorl::shared::note::domain::NoteType;

// Times ChooseMany over a map of note heads, and next to it a plain double loop evaluating the
// same condition texts. Both draw on the Kinds list and give note n the type n % 20 and the level
// n % 4, so the two rates describe equal input. Parsing and building the notes happen before the
// timed loops.
constexpr int kNotes = 1000;
constexpr int kKinds = 20;

class Kinds final : public tabkind::PluginTabKinds {
 public:
  Kinds() {
    for (int i = 0; i < kKinds; ++i) {
      const std::string type = "type" + std::to_string(i);
      // Kind i accepts notes of type i with a level above 1. Since 4 divides 20, such notes all
      // have level i % 4: note 22 (type2, level 2) fits kind2, while note 21 (type1, level 1) fits
      // none.
      list.push_back({"org.example.p" + std::to_string(i),
                      {"kind" + std::to_string(i), "Kind", "",
                       "target.isNote && target.noteType == \"" + type + "\" && target.properties.level > 1.0",
                       HandlerRank(i % 3 == 0 ? "alternate" : "default"), true}});
    }
  }
  std::vector<tabkind::TabKindEntry> ListTabKinds() const override { return list; }
  // Public so that the bare loop can read the condition texts directly.
  std::vector<tabkind::TabKindEntry> list;
};

class Types final : public quorl::core::kernel::port::command::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view) const override { return "text/markdown"; }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {}; }
};

std::map<std::string, tabkind::NoteHead> Heads() {
  std::map<std::string, tabkind::NoteHead> heads;
  for (int n = 0; n < kNotes; ++n) {
    heads["notes/n" + std::to_string(n) + ".md"] =
        tabkind::NoteHead{NoteType("type" + std::to_string(n % kKinds)), {{"level", yaml::Value::Int(n % 4)}}};
  }
  return heads;
}

void BM_TabKindChooseMany(benchmark::State& state) {
  Kinds kinds;
  Types types;
  when::Conditions conditions;
  // Choose receives raw pointers, so kinds, types and conditions are declared before it and
  // outlive it.
  tabkind::Choose choose({&kinds, &types, nullptr, &conditions});
  const auto heads = Heads();
  for (auto _ : state) {
    auto chosen = choose.ChooseMany(heads);
    benchmark::DoNotOptimize(chosen);
  }
  // Notes per second; a microsecond per note is a million of them.
  state.SetItemsProcessed(state.iterations() * kNotes);
}
BENCHMARK(BM_TabKindChooseMany)->Unit(benchmark::kMillisecond);

void BM_TabKindBareConditions(benchmark::State& state) {
  Kinds kinds;
  when::Conditions conditions;
  std::vector<when::Condition> compiled;
  for (const auto& k : kinds.list) compiled.push_back(*conditions.Parse(k.TabKind.When));
  std::vector<when::Values> notes;
  for (int n = 0; n < kNotes; ++n) {
    // All notes can share one path because the conditions read only isNote, noteType and level.
    notes.push_back(*plugin::NewTargetValues("notes/n.md", false, "text/markdown")
                         .WithNote("type" + std::to_string(n % kKinds), {{"level", n % 4}})
                         .Get());
  }
  for (auto _ : state) {
    int held = 0;
    for (const auto& values : notes) {
      // Every note meets all 20 conditions with no early stop, 20,000 evaluations a pass. Only
      // kTrue counts, which makes held 500: half the types have level 2 or 3, with 50 notes each.
      for (const auto& condition : compiled) held += condition.Evaluate(values) == when::Result::kTrue;
    }
    // Using the sum keeps the compiler from dropping the loop.
    benchmark::DoNotOptimize(held);
  }
  // Notes per second; a microsecond per note is a million of them.
  state.SetItemsProcessed(state.iterations() * kNotes);
}
BENCHMARK(BM_TabKindBareConditions)->Unit(benchmark::kMillisecond);

}  // namespace
