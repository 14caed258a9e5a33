// The importer's link notes and media copies over loopback: FindOrCreate
// among 1,000 and 10,000 link notes against the floor of reading the same
// notes one RPC each; and a media copy streamed into the store in 1 MiB
// appends against `cp` of the same file on the same disk, with the copy's
// peak memory above the working set beside it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/note/domain/note.h"
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"
#include "tools-media-importer/backend/usecase/link/links.h"

extern char** environ;

namespace {

namespace base = quorl::base;
namespace host = quorl::plugin::sdk::host;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace fetch = quorl::plugins::tools_media_importer::backend::domain::fetch;
namespace link = quorl::plugins::tools_media_importer::backend::usecase::link;
namespace note = quorl::shared::note::domain;
namespace ports = quorl::plugins::tools_media_importer::backend::ports;
namespace tempfiles = quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles;

constexpr char kPlugin[] = "qx.quorl.tools.media.importer";
constexpr char kToken[] = "t";

class Counter final : public ports::Entropy {
 public:
  void Fill(std::span<uint8_t> buffer) const override {
    for (auto& b : buffer) b = next_++;
  }

 private:
  mutable uint8_t next_ = 1;
};

// The use case over real clients of a host at base_url.
std::unique_ptr<link::Links> LinksAt(const std::string& base_url, const host::QueueClient& queue,
                                     const Counter& entropy, std::shared_ptr<const ports::Fetcher> fetcher,
                                     fetch::Settings settings) {
  link::Host h;
  h.plugin_id = kPlugin;
  h.open = [base_url](const std::string& vault) {
    const host::domain::VaultID id(vault);
    return link::OpenHostScope(host::NewClient(base_url, kToken).With(id),
                               host::NewStoreClient(base_url, kToken).With(id),
                               host::NewTextClient(base_url, kToken).With(id));
  };
  h.queue = &queue;
  h.entropy = &entropy;
  h.clock = &quorl::plugin::sdk::clock::System();
  h.report = [](std::string_view, const base::Error&) {};
  return std::make_unique<link::Links>(
      std::move(h), [fetcher] { return fetcher; }, [settings] { return settings; });
}

std::string NoteAddress(int i) { return base::Sprintf("https://example.com/page/%d", i); }

// ---- FindOrCreate among n link notes.

struct LinkNotes {
  std::unique_ptr<fakehost::FakeHost> fake;
  std::unique_ptr<host::QueueClient> queue;
  Counter entropy;
  std::unique_ptr<link::Links> links;
  std::vector<std::string> paths;

  explicit LinkNotes(int n) {
    std::vector<base::testing::TreeEntry> files;
    fakehost::Lookups lookups;
    for (int i = 0; i < n; ++i) {
      std::string path = base::Sprintf("links/l%05d.md", i);
      files.push_back(base::testing::File(path, "---\ntype: link\nurl: " + NoteAddress(i) + "\n---\n"));
      lookups.types[path] = "link";
      paths.push_back(std::move(path));
    }
    fake = std::make_unique<fakehost::FakeHost>(fakehost::Options{
        .vaults = {{.id = "V1", .name = "One", .files = std::move(files)}},
        .plugins = {{.token = kToken, .id = kPlugin, .permissions = {"vault:read", "vault:write"}}}});
    fake->SetLookups("V1", std::move(lookups));
    if (!fake->Listen()) return;
    queue = std::make_unique<host::QueueClient>(host::NewQueueClient(fake->BaseUrl(), kToken));
    links = LinksAt(fake->BaseUrl(), *queue, entropy, nullptr, {});
  }
};

// The address of the last note in the host's order: every note is read.
void BM_FindOrCreateAmongLinkNotes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LinkNotes notes(n);
  if (!notes.links) return state.SkipWithError("the fake host did not listen");
  const std::string wanted = NoteAddress(n - 1);
  for (auto _ : state) {
    auto got = notes.links->FindOrCreate(base::Context::Background(), "V1", "", wanted);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    if (!got->second) return state.SkipWithError("the note was made, not found");
  }
  const auto reads = notes.fake->Requests("HostVaultService/ReadFile").size();
  state.counters["rpcs_per_note"] =
      static_cast<double>(notes.fake->Requests().size()) / static_cast<double>(state.iterations()) / n;
  state.counters["reads_per_note"] = static_cast<double>(reads) / static_cast<double>(state.iterations()) / n;
}
BENCHMARK(BM_FindOrCreateAmongLinkNotes)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the listing and one read of each note, with nothing parsed.
void BM_ReadEachLinkNoteOnce(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LinkNotes notes(n);
  if (!notes.links) return state.SkipWithError("the fake host did not listen");
  const host::Client client = host::NewClient(notes.fake->BaseUrl(), kToken).With(host::domain::VaultID("V1"));
  for (auto _ : state) {
    auto paths = client.GetPathsOfType(base::Context::Background(), note::NoteType("link"));
    if (!paths) return state.SkipWithError(paths.error().Message().c_str());
    for (const std::string& path : *paths) {
      auto read = client.Read(base::Context::Background(), path);
      if (!read) return state.SkipWithError(read.error().Message().c_str());
      benchmark::DoNotOptimize(read->Content.size());
    }
  }
}
BENCHMARK(BM_ReadEachLinkNoteOnce)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A media copy into the store.

constexpr int64_t kCopyBytes = int64_t{500} << 20;

// Kibibytes of a line of /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::atoll(line.c_str() + key.size() + 1);
  }
  return 0;
}

// A source file of kCopyBytes, made once for the run.
struct SourceFile {
  base::testing::TempTree tree;
  std::string path = tree.Path("source.mp4").string();
  bool ok = false;
  SourceFile() {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (int64_t done = 0; done < kCopyBytes; done += static_cast<int64_t>(block.size())) out << block;
    ok = static_cast<bool>(out.flush());
  }
};

SourceFile& Source() {
  static SourceFile source;
  return source;
}

// A downloader that hands over the source file as the provider does: read
// from its work folder in pieces of 32 KiB.
class FileFetcher final : public ports::Fetcher {
 public:
  FileFetcher(std::string path, const tempfiles::Files& files) : path_(std::move(path)), files_(files) {}
  bool CanCopy(std::string_view) const override { return true; }
  base::Result<fetch::Copy> Download(const base::Context&, std::string_view, const fetch::Media&,
                                     const ports::OutputSink& sink) const override {
    QUORL_RETURN_IF_ERROR(files_.CopyFile(path_, sink));
    return fetch::Copy{"video/mp4", ".mp4"};
  }
  fetch::Model GetDownloadModel(std::string_view) const override { return {}; }
  base::Result<fetch::Metadata> GetMetadata(const base::Context&, std::string_view) const override {
    return fetch::Metadata{.Bytes = kCopyBytes};
  }
  base::Result<fetch::Text> GetText(const base::Context&, std::string_view,
                                    const fetch::PreferredCaptions&) const override {
    return base::Fail(fetch::ErrNotPublished());
  }

 private:
  std::string path_;
  const tempfiles::Files& files_;
};

// The fake host as a program of its own, so that this process holds only
// the plugin's side of the copy and its memory is the plugin's.
struct HostProgram {
  std::optional<quorl::platform::Spawned> child;
  std::string base_url;

  HostProgram() {
    auto spawned = quorl::platform::Spawn(
        {.program = QUORL_BENCH_FAKEHOST,
         .args = {std::string("--token=") + kToken, std::string("--plugin=") + kPlugin,
                  "--permissions=vault:read,vault:write"}});
    if (!spawned) return;
    child = std::move(*spawned);
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      auto n = child->stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return;
      line.push_back(c);
    }
    if (!line.starts_with("port ")) return;
    base_url = "http://127.0.0.1:" + line.substr(5, line.size() - 6);
  }
  ~HostProgram() {
    if (!child) return;
    (void)child->stdin_writer.Close();  // the program ends with its input
    (void)child->process->Wait(base::Context::Background());
  }
};

void BM_MediaCopyIntoStore(benchmark::State& state) {
  SourceFile& source = Source();
  if (!source.ok) return state.SkipWithError("the source file was not written");
  HostProgram program;
  if (program.base_url.empty()) return state.SkipWithError("the fake host program did not start");
  auto files = tempfiles::Files::Create();
  if (!files) return state.SkipWithError(files.error().Message().c_str());
  const host::QueueClient queue = host::NewQueueClient(program.base_url, kToken);
  Counter entropy;
  auto links = LinksAt(program.base_url, queue, entropy, std::make_shared<FileFetcher>(source.path, **files), {});
  const host::Client vault = host::NewClient(program.base_url, kToken).With(host::domain::VaultID("V1"));
  const std::string address = "https://www.youtube.com/watch?v=abcdefghijk";
  if (auto made = vault.Create(base::Context::Background(), "clip.md",
                               "---\ntype: link\nurl: " + address + "\n---\n");
      !made) {
    return state.SkipWithError(made.error().Message().c_str());
  }
  const link::Link clip{note::VaultID("V1"), "clip.md", address, note::HashContent(address), address};
  // One copy before the measure: the first one also brings in the code it
  // runs and the clients' connections for the first time, which stay in the
  // working set; the measure is what a copy adds to it.
  if (auto warm = links->Copy(base::Context::Background(), "video", clip); !warm) {
    return state.SkipWithError(warm.error().Message().c_str());
  }
  if (auto gone = links->DeleteCopy(base::Context::Background(), clip); !gone) {
    return state.SkipWithError(gone.error().Message().c_str());
  }
  int64_t peak_kib = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark restarts at the current size
    const int64_t before = StatusKiB("VmRSS");
    auto copied = links->Copy(base::Context::Background(), "video", clip);
    peak_kib = std::max(peak_kib, StatusKiB("VmHWM") - before);
    if (!copied) return state.SkipWithError(copied.error().Message().c_str());
    if (*copied != kCopyBytes) return state.SkipWithError("the copy is short");
    state.PauseTiming();
    // The next copy must run again, not find this one.
    if (auto gone = links->DeleteCopy(base::Context::Background(), clip); !gone) {
      return state.SkipWithError(gone.error().Message().c_str());
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kCopyBytes);
  state.counters["peak_above_working_set_kib"] = static_cast<double>(peak_kib);
}
BENCHMARK(BM_MediaCopyIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: cp of the same file on the same disk.
void BM_CpMediaFile(benchmark::State& state) {
  SourceFile& source = Source();
  if (!source.ok) return state.SkipWithError("the source file was not written");
  const std::string target = source.tree.Path("copy.mp4").string();
  std::string program = "/bin/cp", from = source.path, to = target;
  char* argv[] = {program.data(), from.data(), to.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("cp failed");
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kCopyBytes);
}
BENCHMARK(BM_CpMediaFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
