// Editing notes: one frontmatter change written out from a note with a 2 KB
// frontmatter, and the atomic replacement of a 4 KB file against the plain
// write, flush and rename it cannot beat.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "base/testing/temp_tree.h"
#include "platform/rooted.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/edit/document.h"

namespace {

namespace edit = quorl::shared::note::edit;
namespace atomicfile = quorl::shared::atomicfile;

// A note whose frontmatter is about 2 KB: scalars with comments, a tag list
// and a links block, then a short body.
std::string NoteWithLargeFrontmatter() {
  std::string s = "---\nid: 01HZX5V3K9M2Q7W8E4R6T1Y0ZP # identity\ntitle: Weekly review # shown\ntype: note\n";
  s += "tags:\n";
  for (int i = 0; i < 12; ++i) s += "  - 'tag " + std::to_string(i) + "'\n";
  s += "links:\n";
  for (int i = 0; s.size() < 1900; ++i) {
    s += "  - to: \"[[Project note " + std::to_string(i) + "#Plan|plan " + std::to_string(i) + "]]\"\n";
    s += "    role: ref # why\n    type: source\n";
  }
  s += "created: 2024-05-01T10:00:00Z\n---\n# Review\n\nWhat went well this week.\n";
  return s;
}

void BM_FrontmatterEdit(benchmark::State& state) {
  const std::string note = NoteWithLargeFrontmatter();
  for (auto _ : state) {
    auto doc = edit::Document::Open(note);
    if (!doc || !doc->SetTitle("Monthly review")) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(doc->Bytes());
  }
  state.SetLabel(std::to_string(note.find("\n---\n")) + " bytes of frontmatter");
}
BENCHMARK(BM_FrontmatterEdit)->Unit(benchmark::kMicrosecond);

// The same edit on a note opened once: the key change and Bytes alone.
void BM_FrontmatterEditOpened(benchmark::State& state) {
  const auto opened = edit::Document::Open(NoteWithLargeFrontmatter());
  if (!opened) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    edit::Document doc = *opened;
    if (!doc.SetTitle("Monthly review")) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(doc.Bytes());
  }
}
BENCHMARK(BM_FrontmatterEditOpened)->Unit(benchmark::kMicrosecond);


void BM_AtomicReplace4K(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  auto root = quorl::platform::RootedFolder::Open(folder.Path().string());
  if (!root) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string content(4096, 'x');
  const auto ctx = quorl::base::Context::Background();
  for (auto _ : state) {
    quorl::base::StringReader reader(content);
    const auto done = atomicfile::Replace(ctx, *root, "note.md", reader, 0644);
    if (done.err) state.SkipWithError(done.err.Message().c_str());
  }
}
BENCHMARK(BM_AtomicReplace4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: write a temporary file, flush it and rename it over the target,
// with no hashing, exclusive creation, mode change or folder flush.
void BM_PlainWriteFsyncRename4K(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  const std::string content(4096, 'x');
  const std::string tmp = folder.Path().string() + "/.note.md.tmp";
  const std::string target = folder.Path().string() + "/note.md";
  for (auto _ : state) {
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_PlainWriteFsyncRename4K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
