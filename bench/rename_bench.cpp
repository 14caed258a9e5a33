// Renaming a note that 1,000 notes of a 10,000-note vault link to, as the
// page asks for it: RenameNote as JSON over loopback HTTP through the
// window's page handler (the title, the move, the repair of every link and
// the index update), against a floor that does the same work plainly in the
// same run: the same 1,000 files read, their link rewritten and each
// written atomically (a temporary file, fsync, rename; each folder synced
// once at the end), and one UPDATE of their links in a copy of the index.
// And the rename dialog's count of what a rename would rewrite, PreviewMove
// over the same road, against one indexed query of the linking notes and a
// plain read of each that counts its links.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "latency.h"
#include "quorl/v1/note.pb.h"
#include "shared/note/domain/names.h"
#include "shared/protocol/json.h"

namespace quorl::core::kernel::container::testing::window {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TreeEntry;

constexpr int kNotes = 10000;
constexpr int kLinking = 1000;
constexpr int kFolders = 50;

std::string NotePath(int i) { return "F" + std::to_string(i % kFolders) + "/note-" + std::to_string(i) + ".md"; }
std::string NoteText(int i) {
  const std::string link =
      i < kLinking ? "See [[Hub]] for the plan." : "See [[note-" + std::to_string((i + 1) % (kNotes - 1)) + "]].";
  return "# Note " + std::to_string(i) + "\n\nA note about day " + std::to_string(i % 31) + ". " + link + "\n";
}

// Hub.md at the top; the first 1,000 notes link to it, the rest to one another.
WindowRoad& RenameRoad() {
  static auto* road = [] {
    std::vector<TreeEntry> files;
    files.reserve(kNotes);
    files.push_back(File("Hub.md", "# Hub\n\nThe note everything points at.\n"));
    for (int i = 0; i < kNotes - 1; ++i) files.push_back(File(NotePath(i), NoteText(i)));
    return new WindowRoad(files);
  }();
  return *road;
}

base::Result<void> Check(bool ok, const std::string& what) {
  if (!ok) return base::Fail(base::Errorf("%s", what));
  return base::Ok();
}

// Writes content over path as an editor that cares for its files does.
base::Result<void> ReplaceFile(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QUORL_RETURN_IF_ERROR(Check(fd >= 0, "open " + temp));
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  QUORL_RETURN_IF_ERROR(Check(written && synced, "write " + temp));
  return Check(::rename(temp.c_str(), path.c_str()) == 0, "rename " + temp);
}

base::Result<void> SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  QUORL_RETURN_IF_ERROR(Check(fd >= 0, "open " + path));
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return Check(synced, "sync " + path);
}

// The floor's own copy of the 1,000 linking notes and of the index.
struct Floor {
  explicit Floor(WindowRoad& road) {
    for (int i = 0; i < kLinking; ++i) {
      fs::create_directories((folder.Path("notes") / NotePath(i)).parent_path());
      std::ofstream(folder.Path("notes") / NotePath(i), std::ios::binary) << NoteText(i);
    }
    const std::string copy = folder.Path("index.db").string();
    auto done = road.index().write().ExecContext(base::Context::Background(), "VACUUM INTO ?1", {copy});
    if (!done) {
      err = done.error().Message();
      return;
    }
    auto opened = adapter::index::Open(base::Context::Background(), copy);
    if (!opened) {
      err = opened.error().Message();
      return;
    }
    db = *opened;
  }
  ~Floor() {
    if (db) (void)db->Close();
  }

  // Every linking note's link from one name to the other, on disk and in the index.
  base::Result<void> Rewrite(const std::string& from, const std::string& to) {
    const std::string old_link = "[[" + from + "]]";
    const std::string new_link = "[[" + to + "]]";
    for (int i = 0; i < kLinking; ++i) {
      const std::string path = (folder.Path("notes") / NotePath(i)).string();
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = text.find(old_link);
      QUORL_RETURN_IF_ERROR(Check(at != std::string::npos, path + " holds no " + old_link));
      text.replace(at, old_link.size(), new_link);
      QUORL_RETURN_IF_ERROR(ReplaceFile(path, text));
    }
    for (int f = 0; f < kFolders; ++f) {
      QUORL_RETURN_IF_ERROR(SyncFolder((folder.Path("notes") / ("F" + std::to_string(f))).string()));
    }
    QUORL_ASSIGN_OR_RETURN(
        platform::sqlite::ExecResult updated,
        db->write().ExecContext(base::Context::Background(),
                                "UPDATE links SET target = ?2, folded_name = ?3 WHERE scheme = 'name' AND target = ?1",
                                {from, to, shared::note::domain::FoldName(to)}));
    return Check(updated.rows_affected == kLinking, "the floor updated " + std::to_string(updated.rows_affected) + " links");
  }

  base::testing::TempTree folder;
  std::shared_ptr<adapter::index::DB> db;
  std::string err;
};

void BM_RenameNoteWith1000BacklinksAgainstFloor(benchmark::State& state) {
  WindowRoad& road = RenameRoad();
  Floor floor(road);
  if (!floor.err.empty()) {
    state.SkipWithError(floor.err.c_str());
    return;
  }
  std::string path = "Hub.md";
  std::string floor_name = "Hub";
  int round = 0;
  int floor_round = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        const std::string title = "Hub r" + std::to_string(++round);
        quorl::v1::RenameNoteRequest request;
        request.set_path(path);
        request.set_title(title);
        auto reply = road.Post("/quorl.v1.NoteService/RenameNote", shared::protocol::ToJson(request).value());
        quorl::v1::RenameNoteResponse answer;
        QUORL_RETURN_IF_ERROR(Check(reply.status == 200 && shared::protocol::FromJson(reply.body, answer),
                                    "RenameNote answered " + std::to_string(reply.status) + ": " + reply.body));
        QUORL_RETURN_IF_ERROR(Check(answer.moved().repaired_size() == kLinking,
                                    "RenameNote repaired " + std::to_string(answer.moved().repaired_size()) + " notes"));
        path = answer.path();
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        const std::string to = "Floor r" + std::to_string(++floor_round);
        QUORL_RETURN_IF_ERROR(floor.Rewrite(floor_name, to));
        floor_name = to;
        return base::Ok();
      },
      95);
}
BENCHMARK(BM_RenameNoteWith1000BacklinksAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_PreviewMoveWith1000BacklinksAgainstFloor(benchmark::State& state) {
  WindowRoad& road = RenameRoad();
  // The note and its name as the rename benchmark may have left them.
  auto found = road.index().read().QueryContext(
      base::Context::Background(), "SELECT path FROM sources WHERE path NOT LIKE '%/%'", {});
  std::string path;
  if (found && found->Next()) (void)found->Scan(path);
  if (path.empty()) {
    state.SkipWithError("no hub note");
    return;
  }
  const std::string name = shared::note::domain::Basename(path);
  quorl::v1::PreviewMoveRequest request;
  request.set_from(path);
  request.set_to("Elsewhere.md");
  const std::string json = shared::protocol::ToJson(request).value();
  const std::string root = road.vault().Path("").string();
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto reply = road.Post("/quorl.v1.NoteService/PreviewMove", json);
        quorl::v1::PreviewMoveResponse answer;
        QUORL_RETURN_IF_ERROR(Check(reply.status == 200 && shared::protocol::FromJson(reply.body, answer),
                                    "PreviewMove answered " + std::to_string(reply.status) + ": " + reply.body));
        return Check(answer.links() == kLinking, "PreviewMove counted " + std::to_string(answer.links()));
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto rows,
                               road.index().read().QueryContext(
                                   base::Context::Background(),
                                   "SELECT DISTINCT s.path FROM links l JOIN sources s ON s.id = l.note_id "
                                   "WHERE l.folded_name = ?1 AND l.scheme = 'name'",
                                   {shared::note::domain::FoldName(name)}));
        const std::string link = "[[" + name;
        int64_t links = 0;
        while (rows.Next()) {
          std::string linking;
          QUORL_RETURN_IF_ERROR(rows.Scan(linking));
          std::ifstream in(root + "/" + linking, std::ios::binary);
          const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          for (size_t at = text.find(link); at != std::string::npos; at = text.find(link, at + 1)) ++links;
        }
        return Check(links == kLinking, "the floor counted " + std::to_string(links));
      },
      95);
}
BENCHMARK(BM_PreviewMoveWith1000BacklinksAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace quorl::core::kernel::container::testing::window
