// The note operations' hot roads: an editor's save in a vault of 10,000
// notes (a 1 KiB and a 100 KiB note) against an atomic write of the same
// bytes plus the bare index refresh of that path, in the same run; the
// live-version tracking over 10,000 changed paths of which 5 % have text
// versions; and the live choice over five versions of one file, warm (a
// trusted content hash, decoded texts kept) and cold (the file hashed and
// every segment file decoded again).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/textversion/changes.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/textversion/versions.h"
#include "latency.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase {
namespace {

namespace fs = std::filesystem;
namespace derivedfile = internal::adapter::filesystem::derivedfile;
using base::testing::File;
using base::testing::TreeEntry;

const base::Context kCtx = base::Context::Background();
constexpr int kNotes = 10000;

// Builds a note of slightly less than size bytes: a 32-byte head with the two links, then 64-byte
// lines for as long as one more still fits. For 1024 the head and 15 lines give 992 bytes; for
// 102400 it is 1599 lines and 102368 bytes. A size of 96 or less yields the head alone.
std::string Body(size_t size, char fill) {
  std::string body = "# Note\n\nSee [[n1]] and [[n2]].\n\n";
  while (body.size() + 64 < size) body += std::string(63, fill) + "\n";
  return body;
}

// 10,000 notes of about 1 KiB, each linking two others, in a real index.
container::testing::note::RealVault& SaveVault() {
  // The library may call a benchmark function several times, and both sizes use this vault, so it
  // is built once, on first use, and never deleted. What one run writes is therefore still there
  // for the next.
  static auto* vault = [] {
    std::vector<TreeEntry> files;
    files.reserve(kNotes + 1);
    for (int i = 0; i < kNotes; ++i) {
      files.push_back(File("notes/n" + std::to_string(i) + ".md",
                           "---\nid: N" + std::to_string(i) + "\n---\n" + Body(1024, 'a')));
    }
    return new container::testing::note::RealVault(files);
  }();
  return *vault;
}

// Both sides write the same path in the same vault, one after the other, and RunPaired swaps which
// goes first each round. The ports, the bodies and the refresh are made before the loop, so their
// cost stays out of the times.
void BM_SaveAgainstAtomicWritePlusRefresh(benchmark::State& state) {
  auto& vault = SaveVault();
  const size_t size = static_cast<size_t>(state.range(0));
  // 1024 names notes/n1024.md, one of the seeded notes. 102400 names notes/n102400.md, beyond the
  // last seeded n9999, so the first round creates it.
  const std::string path = "notes/n" + std::to_string(size) + ".md";  // one note per size
  const std::string bodies[2] = {Body(size, 'b'), Body(size, 'c')};
  note::Write write(vault.MakePorts(), {});
  auto refresh = vault.refresh();
  // Both lambdas capture this by reference, but only the save advances it: saves take body 0, 1,
  // 0, 1 and so on, and the baseline picks its body from whatever value it finds.
  int round = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto saved = write.Save(kCtx, vault.vault(), path, bodies[round++ % 2], std::nullopt);
        if (saved.Err) return base::Fail(saved.Err);
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        // The front matter is added by hand here, since WriteFile puts down just the bytes it is
        // given.
        const std::string bytes = "---\nid: X\n---\n" + bodies[round % 2];
        QUORL_RETURN_IF_ERROR(shared::atomicfile::WriteFile(vault.Path(path).string(), bytes, 0644));
        // The refresh comes after the write so that it reads the new bytes, and it is given this
        // one path, not the whole vault.
        auto done = refresh->Execute(kCtx, vault.vault(), {path});
        if (done.Err) return base::Fail(done.Err);
        return base::Ok();
      });
  // Saves a second at the median save time (the run times both roads).
  const double p50 = state.counters["p50_ms"];
  // RunPaired sets p50_ms only when all rounds succeed. After a failure the lookup yields 0, and
  // the test avoids dividing by it. A median of 0.5 ms gives 2000 saves a second.
  state.counters["saves_per_s"] = p50 > 0 ? 1000.0 / p50 : 0.0;
}
BENCHMARK(BM_SaveAgainstAtomicWritePlusRefresh)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);

constexpr char kConfig[] = R"({"v":1,"id":"01HV0000000000000000000001"})";

// Gives the same answer for any name, so the versions put below need no real plugin set up behind
// their keys.
class AllEnabled final : public port::textversion::TextPlugins {
 public:
  bool IsEnabled(std::string_view) const override { return true; }
};

// A vault whose files have text versions, with the use cases over it.
struct TextSetup {
  // A null decoded means no shared store of decoded texts is handed on, which is what the cold
  // benchmark asks for; the warm one passes a real one.
  explicit TextSetup(int files, std::shared_ptr<derivedfile::DecodedTexts> decoded)
      : vault({File(".quorl/config.json", kConfig)}),
        stores(std::make_shared<adapter::index::version::IndexVersions>(vault.index().db().TextVersions())),
        text_files(std::make_shared<derivedfile::TextFileStores>(derivedfile::Options{}, std::move(decoded))) {
    // Texts and Versions get the same stores and text_files, so a version written through Put is
    // there for FindLive and ReportFilesChanged to find.
    textversion::TextsPorts tp{.stores = stores, .files = text_files, .readers = vault.readers(), .clock = {},
                               .notes = {}};
    texts = std::make_shared<textversion::Texts>(tp);
    changes = std::make_shared<textversion::Changes>(texts);
    versions = std::make_shared<textversion::Versions>(textversion::VersionsPorts{
        .stores = stores, .files = text_files, .plugins = std::make_shared<AllEnabled>(), .clock = {}, .changes = {}});
    // One text of 40 segments, 200 characters each, is written once and serves all versions of all
    // files. It must exist before the first Put, which only refers to it by name.
    const std::vector<shared::note::domain::TextSegment> segments(40, {.Text = std::string(200, 't'), .Heading = "",
                                                                       .Selector = {}});
    (void)text_files->Open(vault.vault())->WriteTextFile(kCtx, "r.pdf", "t.jsonl", segments);
    // Gives f0.pdf up to the last of files a row in the index, but no version yet; the caller adds
    // those with Put.
    for (int i = 0; i < files; ++i) Add("f" + std::to_string(i) + ".pdf");
  }
  // A file an hour old whose index row matches it, with one version.
  void Add(const std::string& path) {
    // The path is part of the content, so no two files share a content hash.
    vault.Put(path, "%PDF " + path);
    const base::Time old = base::Time::Now().Add(-std::chrono::hours(1));
    // UTIME_OMIT leaves the access time as it is; the modification time is set to whole seconds
    // with no nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(old.UnixNanos() / 1'000'000'000), 0}};
    (void)::utimensat(AT_FDCWD, vault.Path(path).c_str(), times, 0);
    // The stat has to follow utimensat: the row below must carry the size and the changed time
    // that a later stat of the file will report.
    auto stat = vault.readers()->Open(vault.vault()).value()->StatFile(kCtx, path).value();
    // The row is selected from vaults to get the numeric id for the vault's identifier, so without
    // a matching vault nothing is inserted.
    vault.index().Exec(
        "INSERT INTO sources (vault_id, path, kind, size, modified_at) SELECT id, ?2, 'file', ?3, ?4 FROM vaults "
        "WHERE identifier = ?1",
        {vault.vault().ID.view(), path, stat.Size, stat.ModTime.UnixNanos()});
  }
  // An empty source marks a version made from the file itself, with the hash of the file's bytes
  // as input; otherwise source names the version it was made from and input is that version's text
  // hash.
  base::Result<void> Put(const std::string& path, const std::string& key, const std::string& source,
                         const std::string& input) {
    auto put = versions->PutVersion(kCtx, vault.vault(), "r.pdf",
                                    textversion::TextPut{.path = path, .key = key,
                                                         .source = shared::note::domain::TextVersionID(source),
                                                         .source_property = {},
                                                         .kind = shared::note::domain::TextKind("pages"),
                                                         .input_hash = input, .file = "t.jsonl"});
    if (!put) return base::Fail(put.error());
    return base::Ok();
  }

  // Must stay the first member: members are initialized in the order of declaration, and stores
  // reads vault.index() in its initializer. It is also destroyed last, after the objects that work
  // on it.
  container::testing::note::RealVault vault;
  std::shared_ptr<adapter::index::version::IndexVersions> stores;
  std::shared_ptr<derivedfile::TextFileStores> text_files;
  std::shared_ptr<textversion::Texts> texts;
  std::shared_ptr<textversion::Changes> changes;
  std::shared_ptr<textversion::Versions> versions;
};

void BM_ReportFilesChanged10000Paths(benchmark::State& state) {
  static auto* setup = [] {
    // 10000 / 20 = 500 files, the 5 % of the reported paths that have a version.
    auto* s = new TextSetup(kNotes / 20, nullptr);
    for (int i = 0; i < kNotes / 20; ++i) {
      // The input is the hash of the file as it is on disk, so each version fits the present
      // content of its file.
      const std::string path = "f" + std::to_string(i) + ".pdf";
      (void)s->Put(path, "text", "", shared::note::domain::HashContent(s->vault.Read(path)));
    }
    return s;
  }();
  std::vector<std::string> paths;
  for (int i = 0; i < kNotes; ++i) {
    // Each 20th path is a file with a version: 0 gives f0.pdf, 20 gives f1.pdf, 9980 gives
    // f499.pdf. The notes/p paths between them exist neither on disk nor in the index.
    paths.push_back(i % 20 == 0 ? "f" + std::to_string(i / 20) + ".pdf" : "notes/p" + std::to_string(i) + ".md");
  }
  for (auto _ : state) {
    if (auto done = setup->changes->ReportFilesChanged(kCtx, setup->vault.vault(), paths); !done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
  }
  // kIsRate divides the total by the measured time: 10 rounds in one second show as 100,000 paths
  // a second.
  state.counters["paths_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kNotes,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReportFilesChanged10000Paths)->Unit(benchmark::kMillisecond);

// Five versions of book.pdf, each an edit of the one before; the newest is live.
TextSetup* FiveVersions(std::shared_ptr<derivedfile::DecodedTexts> decoded) {
  auto* s = new TextSetup(0, std::move(decoded));
  s->Add("book.pdf");
  // The hash is read back from the stored file because the later versions need it as their input.
  // They all use the same t.jsonl, so one hash fits each step.
  const std::string text_hash = s->text_files->Open(s->vault.vault())->ReadTextFile(kCtx, "r.pdf", "t.jsonl")->TextHash;
  (void)s->Put("book.pdf", "v0", "", shared::note::domain::HashContent(s->vault.Read("book.pdf")));
  // The order matters, since each version names the one before it: v1 has the source r.pdf/v0, and
  // v4 has r.pdf/v3.
  for (int i = 1; i < 5; ++i) {
    (void)s->Put("book.pdf", "v" + std::to_string(i), "r.pdf/v" + std::to_string(i - 1), text_hash);
  }
  return s;
}

void BM_FindLiveFiveVersionsWarm(benchmark::State& state) {
  // The setup outlives a single call of the benchmark, so texts decoded in an earlier round can be
  // used again.
  static TextSetup* setup = FiveVersions(std::make_shared<derivedfile::DecodedTexts>());
  for (auto _ : state) {
    auto found = setup->texts->FindLive(kCtx, setup->vault.vault(), "book.pdf");
    // Ends the run if the lookup fails or finds nothing live, so that a quick miss is not reported
    // as a fast hit.
    if (found.Err || !found.Value.Live) {
      state.SkipWithError("no live version");
      return;
    }
  }
}
BENCHMARK(BM_FindLiveFiveVersionsWarm)->Unit(benchmark::kMicrosecond);

void BM_FindLiveFiveVersionsCold(benchmark::State& state) {
  // A setup of its own, so clearing the hashes here leaves the warm benchmark's index alone.
  static TextSetup* setup = FiveVersions(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    // Runs before each lookup, with the clock stopped, because a hash remembered from the round
    // before would spare the hashing that is to be timed. It needs no WHERE: book.pdf is the one
    // file added to this vault.
    setup->vault.index().Exec("UPDATE sources SET content_hash = NULL, content_hash_time = NULL");
    state.ResumeTiming();
    auto found = setup->texts->FindLive(kCtx, setup->vault.vault(), "book.pdf");
    if (found.Err || !found.Value.Live) {
      state.SkipWithError("no live version");
      return;
    }
  }
}
BENCHMARK(BM_FindLiveFiveVersionsCold)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::core::kernel::usecase
