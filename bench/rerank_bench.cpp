// A rerank stage whose 300 passage scores are all stored already (60 notes
// of five passages each, read from a real vault folder, hashed and looked up
// in the index's stored results) beside the bare lookup of the same 300
// input hashes in the same stored results.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/searchquery/rerank.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/searchquery/stages.h"
#include "latency.h"
#include "shared/rerank/rerank.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
namespace mc = domain::modelcall;

const base::Context kCtx = base::Context::Background();
// Used both for the row that OneRow lists and for the connection that Build resolves, so the two
// agree on the ID.
constexpr char kConnection[] = "ca0000001";

// Answers every passage with its length; counts the calls, so the timed runs
// can tell that nothing was sent.
class LengthCalls final : public modelcall::ModelCalls {
 public:
  // Returns one score for each document, in the order received: a passage of 604 bytes scores 604.
  base::Result<std::string> Call(const base::Context&, const std::string&, const mc::Request& request,
                                 const mc::Send&) override {
    // Counted before the payload is parsed, so a call that fails to decode still shows up as
    // something sent.
    ++calls;
    quorl::rerank::RerankRequest decoded;
    if (!decoded.ParseFromString(request.Payload)) return base::Fail(base::NewError("not a RerankRequest"));
    quorl::rerank::RerankResult result;
    for (const auto& d : decoded.documents()) result.add_scores(static_cast<float>(d.size()));
    return result.SerializeAsString();
  }
  int calls = 0;
};

class OneRow final : public port::search::RerankRows {
 public:
  base::Result<std::vector<mc::Row>> ListRows(const std::string&, const std::string&) const override {
    return std::vector<mc::Row>{{kConnection, "Local", {{"model", "small"}}, {}}};
  }
};

// The stage keeps pointers to calls, rows, stored and clock, and its resolver captures this, so
// the object must stay where it was built. Field order matters too: stored is made from index, and
// stages, declared after what it points to, is destroyed before it.
struct StoredStage {
  base::testing::TempTree tree;
  adapter::index::testing::TempIndex index;
  adapter::index::operationresult::Repository stored = index.db().OperationResults(200000);
  base::testing::FakeClock clock;
  LengthCalls calls;
  OneRow rows;
  internal::adapter::filesystem::vaultreader::Readers readers;
  domain::connection::Resolved connection;
  nd::Vault vault;
  sq::Query query;
  sq::SearchResults results;
  std::unique_ptr<ApplyStages> stages;
  std::string recipe;
  std::vector<std::string> inputs;
  std::string error;

  StoredStage() {
    // A constructor cannot return a Result, so a failure is kept as text, which the benchmark
    // checks before it times anything.
    if (auto built = Build(); !built) error = built.error().Message();
  }

  base::Result<void> Build() {
    vault = nd::Vault{.ID = nd::VaultID("01BENCHRERANK"), .Name = "v", .Path = tree.Path().string()};
    connection.ID = kConnection;
    connection.Name = "Local";
    connection.PluginVersion = "1.0.0";
    connection.Fingerprint = "bench fingerprint";
    for (int n = 0; n < 60; ++n) {
      const std::string path = base::Sprintf("notes/n%02d.md", n);
      sq::SearchResult r;
      r.Document.Path = path;
      r.Document.Title = path;
      r.Document.SourceKind = nd::SourceKind("note");
      // Scores fall by a thousandth a note, from 1.0 for note 0 to 0.941 for note 59, so the order
      // going in is strict and has no ties.
      r.Score = 1.0 - n * 0.001;
      std::string text = "---\ntags: [bench]\n---\n";
      for (int p = 0; p < 5; ++p) {
        // Taken before the passage is appended, as a byte offset into the whole file. The front
        // matter is 22 bytes, so the first passage starts at 22.
        const auto start = static_cast<int64_t>(text.size());
        std::string passage;
        while (passage.size() < 600) passage += base::Sprintf("passage %d of note %d about heat and rivers. ", p, n);
        // The blank line counts towards the passage, so chunks touch without gaps. In note 0 a
        // sentence is 43 bytes and 14 of them reach 602; with the blank line a passage is 604
        // bytes, and the starts run 22, 626, 1230 and so on.
        passage += "\n\n";
        text += passage;
        r.Chunks.push_back({nd::ChunkID(base::Sprintf("c%d_%d", n, p)), start, static_cast<int64_t>(passage.size())});
      }
      r.Start = r.Chunks.front().Start;
      // The result covers its five passages but not the front matter: note 0 gets start 22 and
      // length 3020.
      r.Length = static_cast<int64_t>(text.size()) - r.Start;
      std::filesystem::create_directories(tree.Path("notes"));
      std::ofstream(tree.Path(path), std::ios::binary) << text;
      results.Results.push_back(std::move(r));
    }
    sq::Stage stage;
    stage.Kind = sq::StageKind::kRerank;
    stage.Rerank.Query = "heat transfer in rivers";
    query.Stages = {stage};
    // The limits 60, 300 and 4096 are repeated by hand in the recipe hash, the unit selection and
    // the text reading below. Change them together, or the bare lookup asks for hashes the stage
    // never stored.
    stages = std::make_unique<ApplyStages>(
        Reranker(RerankerDeps{
            .calls = &calls,
            .rows = &rows,
            .resolve = [this](const std::string&) -> base::Result<domain::connection::Resolved> { return connection; },
            .results = &stored,
            .clock = &clock,
            .limits = {60, 300, 4096},
        }),
        readers, nullptr);
    // The first run sends and stores every score.
    QUORL_RETURN_IF_ERROR(Run());
    // If the first run reached no model call, the counter would prove nothing about the timed
    // runs, so setup fails here.
    if (calls.calls == 0) return base::Fail(base::NewError("the warm-up sent nothing"));
    // Back to zero, so that any count left after the timed runs means a score was sent again.
    calls.calls = 0;
    // The same hashes, for the bare lookup.
    recipe = GetRerankRecipeHash(connection.Fingerprint, connection.PluginVersion, {{"model", "small"}}, 4096);
    auto reader = readers.Open(vault);
    if (!reader) return base::Fail(reader.error());
    // Reads the texts through the same selection and the same cut as the stage, since a hash
    // matches only if its text is the same to the byte.
    QUORL_ASSIGN_OR_RETURN(std::vector<std::string> texts,
                           ReadUnitTexts(kCtx, sq::SelectRerankUnits(60, 300, results.Results), results.Results,
                                         readers, nullptr, vault, 4096));
    for (const auto& t : texts) inputs.push_back(GetRerankInputHash(stage.Rerank.Query, "", t));
    return base::Ok();
  }

  base::Result<void> Run() {
    // Every run starts from the same unranked results because Execute is given a copy. Making that
    // copy is part of the stage's measured time.
    sq::SearchResults copy = results;
    QUORL_RETURN_IF_ERROR(stages->Execute(kCtx, vault, query, copy, sq::Request{}));
    // The query has exactly one rerank stage, so anything but one report means the stage did not
    // run as expected.
    if (copy.Reranks.size() != 1) return base::Fail(base::NewError("no rerank report"));
    return base::Ok();
  }
};

// The static object is built once even if the library calls this function again, so the warm-up is
// not repeated and the stored scores stay in place.
void BM_RerankStageAllStored300(benchmark::State& state) {
  static const auto s = std::make_unique<StoredStage>();  // kept for the run, its folder removed at exit
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  bench::RunPaired(
      state, [&] { return s->Run(); },
      [&]() -> base::Result<void> {
        // Uses the fake clock that the stage was given, and nothing here moves it between the
        // warm-up and this lookup.
        QUORL_ASSIGN_OR_RETURN(auto found, s->stored.FindResults(kCtx, "llm.rerank", s->recipe, s->inputs,
                                                                 s->clock.Now()));
        // The passage and note numbers make all 300 texts different, so a full lookup finds 300
        // entries, one for each hash.
        if (found.size() != 300) return base::Fail(base::NewError("not every score is stored"));
        return base::Ok();
      });
  if (s->calls.calls != 0) state.SkipWithError("a stored score was sent again");
}
// Wall-clock time is reported, because time spent waiting on file reads would not show in CPU
// time.
BENCHMARK(BM_RerankStageAllStored300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
