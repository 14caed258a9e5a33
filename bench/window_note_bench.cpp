// The editor's save as the page makes it: WriteNote as JSON over loopback HTTP
// through the window's page handler (routing, policy, gate, note service,
// write admission, save and index update) on a vault of 10,000 notes, against
// the bare note save of the same note in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/usecase/note/write.h"
#include "latency.h"
#include "shared/protocol/json.h"

namespace quorl::core::kernel::adapter::window {
namespace {

using base::testing::File;
using base::testing::TreeEntry;

constexpr int kNotes = 10000;

std::string Body(char fill) {
  std::string body = "# Note\n\nSee [[n1]] and [[n2]].\n\n";
  while (body.size() + 64 < 1024) body += std::string(63, fill) + "\n";
  return body;
}

// 10,000 notes of about 1 KiB, each linking two others, shown in the
// programs' own window, its page handler on a loopback server.
container::testing::window::WindowRoad& NoteRoad() {
  static auto* road = [] {
    std::vector<TreeEntry> files;
    files.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) {
      files.push_back(File("notes/n" + std::to_string(i) + ".md",
                           "---\nid: N" + std::to_string(i) + "\n---\n" + Body('a')));
    }
    return new container::testing::window::WindowRoad(files);
  }();
  return *road;
}

void BM_WriteNoteOverHttpAgainstSave(benchmark::State& state) {
  auto& road = NoteRoad();
  const std::string path = "notes/n42.md";
  const std::string bodies[2] = {Body('b'), Body('c')};
  std::string requests[2];
  for (int i = 0; i < 2; ++i) {
    quorl::v1::WriteNoteRequest request;
    request.set_path(path);
    request.set_body(bodies[i]);
    requests[i] = shared::protocol::ToJson(request).value();
  }
  // The window's own note ports: its vault readers, writers and index update.
  usecase::note::Write save(road.notes().ports, {});
  const base::Context ctx = base::Context::Background();
  int round = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto reply = road.Post("/quorl.v1.NoteService/WriteNote", requests[round++ % 2]);
        if (reply.status != 200 || reply.body.find("\"at\"") == std::string::npos) {
          return base::Fail(base::Errorf("WriteNote answered %d: %s", reply.status, reply.body));
        }
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        auto saved = save.Save(ctx, road.vault().vault(), path, bodies[round % 2], std::nullopt);
        if (saved.Err) return base::Fail(saved.Err);
        return base::Ok();
      });
}
BENCHMARK(BM_WriteNoteOverHttpAgainstSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::window
