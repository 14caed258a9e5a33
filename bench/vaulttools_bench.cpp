// The vault tools program in the editor's real road, called by an agent
// through the host's tool bridge over a vault of 10,000 notes in the real
// index: note_search and note_list beside the bare index reads the host
// answers them from (every note's path and title) and beside reading
// the same 10,000 files straight from disk; and note_read through the bridge
// beside the same CallTool sent straight to the plugin's tool service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/testing/sdkroad/road_test.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/testing/infos.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace kernel = quorl::core::kernel;
namespace sdkroad = kernel::container::testing::sdkroad;
namespace toolbridge = kernel::internal::adapter::plugin::toolbridge;
namespace transport = kernel::internal::adapter::plugin::transport;
namespace index_note = kernel::adapter::index::note;
namespace connect = quorl::shared::protocol::connect;
namespace domain = quorl::shared::note::domain;
using quorl::base::Context;
using nlohmann::json;

constexpr char kTools[] = "qx.quorl.agents.tools.vault";
constexpr char kAgent[] = "p.reader";
constexpr int kNotes = 10000;

std::string NotePath(int i) {
  std::string n = std::to_string(i);
  return "Notes/" + std::to_string(i % 100) + "/n" + std::string(5 - n.size(), '0') + n + ".md";
}

sdkroad::Notes Generated() {
  sdkroad::Notes notes;
  notes.reserve(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    const bool tidal = i % 50 == 0;
    notes.push_back({NotePath(i), "# Note " + std::to_string(i) + "\n\nThe " + (tidal ? "tide" : "wind") +
                                      " turns at noon over the harbor wall.\n\nA second paragraph of plain words.\n"});
  }
  return notes;
}

toolbridge::testing::Infos Agents() {
  toolbridge::testing::Infos infos;
  infos.Add(kAgent, {"vault:read", "index:read"}, false);
  infos.Add(kTools, {"vault:read", "index:read"});
  return infos;
}

// The editor on the generated vault with the vault tools installed, its
// index filled, and a second reader of the same index file.
struct Road {
  sdkroad::EditorRoad road{Generated()};
  toolbridge::testing::Infos infos = Agents();
  toolbridge::Catalog catalog{{.Activator = road.host.activation.get(),
                               .Host = &infos,
                               .Files = nullptr,
                               .Revision = {},
                               .Clock = &road.clock,
                               .Out = {}}};
  std::shared_ptr<kernel::adapter::index::DB> db;
  std::unique_ptr<index_note::Queries> queries;
  std::string error;

  Road() {
    road.InstallProgram(kTools, QUORL_VAULTTOOLS_PROGRAM, {"vault:read", "index:read"});
    auto opened = kernel::adapter::index::Open(Context::Background(), road.h.IndexPath());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    queries = std::make_unique<index_note::Queries>(db->read(), nullptr);
    // The index fills after the vault opens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (Listed() < kNotes) {
      if (std::chrono::steady_clock::now() > until) {
        error = "the index never held every note";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The paths of every note and their titles, the index reads under
  // note_list's: the fixture's notes are untyped, so the untyped ones are
  // all of them.
  size_t Listed() const {
    const domain::VaultID vault(sdkroad::kVaultID);
    auto paths = queries->GetPathsOfType(Context::Background(), vault, domain::NoteType(domain::kDefaultNoteType));
    if (paths && paths->empty()) paths = queries->GetPathsOfType(Context::Background(), vault, domain::NoteType(""));
    if (!paths) return 0;
    auto notes = queries->GetNotes(Context::Background(), vault, *paths);
    return notes ? notes->size() : 0;
  }

  quorl::base::Result<quorl::v1::CallToolResponse> Bridge(const std::string& name, const json& args) {
    quorl::v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(sdkroad::kVaultID);
    return catalog.CallTool(Context::Background(), kAgent, request);
  }
};

Road& Shared() {
  static Road road;
  return road;
}

void ToolThroughBridge(benchmark::State& state, const std::string& name, const json& args) {
  Road& r = Shared();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    auto got = r.Bridge(name, args);
    if (!got || got->result().is_error()) {
      return state.SkipWithError(got ? got->result().text().c_str() : got.error().Message().c_str());
    }
    benchmark::DoNotOptimize(got);
  }
}

void BM_VaultToolsNoteSearchThroughBridge(benchmark::State& state) {
  ToolThroughBridge(state, "note_search", {{"query", "tide"}, {"limit", 100}});
}
BENCHMARK(BM_VaultToolsNoteSearchThroughBridge)->Unit(benchmark::kMillisecond);

void BM_VaultToolsNoteListThroughBridge(benchmark::State& state) {
  ToolThroughBridge(state, "note_list", {{"limit", 500}});
}
BENCHMARK(BM_VaultToolsNoteListThroughBridge)->Unit(benchmark::kMillisecond);

// The floor of both: the host's index reads alone, in-process.
void BM_VaultToolsBareIndexList(benchmark::State& state) {
  Road& r = Shared();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    if (r.Listed() != kNotes) return state.SkipWithError("the index lost notes");
  }
}
BENCHMARK(BM_VaultToolsBareIndexList)->Unit(benchmark::kMillisecond);

// What note_search reads besides: every note's bytes, straight from disk.
void BM_VaultToolsBareDiskRead(benchmark::State& state) {
  Road& r = Shared();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const std::filesystem::path root = r.road.vault.Path;
  for (auto _ : state) {
    size_t bytes = 0;
    for (int i = 0; i < kNotes; ++i) {
      std::ifstream in(root / NotePath(i), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_VaultToolsBareDiskRead)->Unit(benchmark::kMillisecond);

void BM_VaultToolsNoteReadThroughBridge(benchmark::State& state) {
  ToolThroughBridge(state, "note_read", {{"path", NotePath(4242)}});
}
BENCHMARK(BM_VaultToolsNoteReadThroughBridge)->Unit(benchmark::kMicrosecond);

// The same call sent to the running plugin's tool service, as the bridge
// sends it once it holds the plugin: no catalog, no lease.
void BM_VaultToolsNoteReadDirect(benchmark::State& state) {
  Road& r = Shared();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const auto at = r.road.Start(kTools);
  if (at.Port == 0) return state.SkipWithError("the vault tools did not start");
  auto client = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
      transport::GetClient(r.road.host.activation->Clients(), at), transport::GetBaseURL(at),
      {connect::WithInterceptors({transport::AuthInterceptor(at.Token)})});
  quorl::v1::CallToolRequest request;
  request.set_name("note_read");
  request.set_arguments(json{{"path", NotePath(4242)}}.dump());
  request.set_vault_id(sdkroad::kVaultID);
  connect::Request<quorl::v1::CallToolRequest> passed;
  *passed.mutable_msg() = request;
  for (auto _ : state) {
    auto got = client->CallTool(Context::Background(), passed);
    if (!got || got->msg().result().is_error()) return state.SkipWithError("note_read failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_VaultToolsNoteReadDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
