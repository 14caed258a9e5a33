/*
 * Prepares the files that tests run on and simulates failures while files are put in place. The
 * library is copied into a folder, then its digest is taken from that copy and written to the
 * marker. Expected answers are parsed from a text file beside the graph. NoLinks makes each link
 * attempt fail and can make the copy fail as well.
 */
#include "shared/onnx/testing/fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/format.h"
#include "base/hash.h"
#include "base/testing/temp_tree.h"

namespace quorl::shared::onnx::testing {

namespace fs = std::filesystem;

fs::path PinnedLibrary() { return QUORL_ONNX_LIB; }
fs::path Graphs() { return QUORL_ONNX_GRAPHS; }

namespace {
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

std::string FileSha256(const fs::path& path) { return base::Sha256Hex(ReadFile(path)); }

fs::path ProvisionLibrary(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path dst = dir / "libonnxruntime.so.1";
  fs::copy_file(PinnedLibrary(), dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // Written last, so the marker appears only once the copy is complete and has its permissions.
  std::ofstream(dir / ".ready") << "libonnxruntime.so.1\n" << FileSha256(dst) << "\n";
  return dst;
}

const fs::path& ProvisionedLibrary() {
  // Removed when the process exits: every test of a program runs as a
  // process of its own, and each would otherwise leave a copy of the
  // library behind.
  static base::testing::TempTree tree;
  // Built on the first call only; tree is declared first because this initializer needs its
  // folder.
  static const fs::path path = ProvisionLibrary(tree.Path() / "runtime");
  return path;
}

Expected ReadExpected(const fs::path& graph) {
  std::ifstream in(graph.string() + ".expected");
  Expected e;
  in >> e.batch >> e.seq >> e.hidden;
  // The three sizes fix how many numbers follow: batch 2, seq 3 and hidden 4 mean 6 ids, 6 mask
  // values and 24 outputs.
  e.ids.resize(e.batch * e.seq);
  e.mask.resize(e.batch * e.seq);
  e.output.resize(e.batch * e.seq * e.hidden);
  for (auto& v : e.ids) in >> v;
  for (auto& v : e.mask) in >> v;
  for (auto& v : e.output) in >> v;
  // A failed read leaves the stream failed, so this one check covers all the reads above. It marks
  // the test as failed but still returns.
  EXPECT_TRUE(in) << "unreadable " << graph << ".expected";
  return e;
}

base::Result<void> NoLinks::Link(const std::string&, const std::string& to) const {
  links_++;
  return base::Fail(base::Errorf("link %s: cross-device", to));
}

// In the broken case four bytes reach out_fd before the error, so the caller is left with a
// partial file to deal with.
base::Result<void> NoLinks::Copy(int in_fd, int out_fd) const {
  if (!broken_copy_) return Placing::Copy(in_fd, out_fd);
  (void)!::write(out_fd, "half", 4);
  return base::Fail(base::NewError("write: no space left on device"));
}

}  // namespace quorl::shared::onnx::testing
