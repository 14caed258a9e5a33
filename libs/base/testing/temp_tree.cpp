/*
 * Builds a real folder tree from a list of entries and deletes it again. The constructor makes a
 * uniquely named root with mkdtemp, then passes each entry to Add, which checks its path and
 * creates it below the root. root_ doubles as the mark of ownership: while it is set, this object
 * must delete the folder, and an empty root_ means there is nothing to remove. Without a root the
 * program aborts, while later trouble is reported through ADD_FAILURE and the test runs on.
 */
#include "base/testing/temp_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace quorl::base::testing {

namespace fs = std::filesystem;

TreeEntry File(std::string path, std::string content) {
  return {TreeEntry::Kind::kFile, std::move(path), std::move(content)};
}

TreeEntry Folder(std::string path) { return {TreeEntry::Kind::kFolder, std::move(path), {}}; }

TreeEntry Symlink(std::string path, std::string target) {
  return {TreeEntry::Kind::kSymlink, std::move(path), std::move(target)};
}

namespace {

// True when path stays below the folder it is joined to.
bool StaysInside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  // Any ".." is refused, even in "a/../b", which would end up inside: the check looks at the parts
  // alone and does not resolve them.
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

TempTree::TempTree(const std::vector<TreeEntry>& entries) : TempTree(entries, TempTreeOptions{}) {}

TempTree::TempTree(const std::vector<TreeEntry>& entries, const TempTreeOptions& options) {
  std::error_code ec;
  fs::path base = options.under;
  if (base.empty()) {
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  // mkdtemp replaces the X's in this very string, so afterwards it holds the name of the folder
  // made. An absolute name keeps the root valid if a test changes its working folder.
  std::string pattern = fs::absolute(base / "quorl-test-XXXXXX", ec).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    // Stops the test program: with no root, a test's Path() is empty and
    // what it joins onto it ("/bin", "/stub.json") lands in the system's
    // own folders (a full disk did this).
    std::fprintf(stderr, "make a temporary folder from %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  root_ = pattern;
  for (const TreeEntry& entry : entries) Add(entry);
}

// exchange leaves other with an empty root_, so its destructor removes nothing; a plain move would
// not promise an empty path.
TempTree::TempTree(TempTree&& other) noexcept : root_(std::exchange(other.root_, {})) {}

TempTree& TempTree::operator=(TempTree&& other) noexcept {
  if (this != &other) {
    // The tree held so far goes first, as its root is forgotten by the next line.
    Remove();
    root_ = std::exchange(other.root_, {});
  }
  return *this;
}

TempTree::~TempTree() { Remove(); }

void TempTree::Remove() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);  // does not follow links out of the tree
  if (ec) ADD_FAILURE() << "remove " << root_ << ": " << ec.message();
  root_.clear();
}

// relpath must be relative: joining an absolute path would drop root_ from the result.
fs::path TempTree::Path(std::string_view relpath) const { return root_ / fs::path(relpath); }

void TempTree::Add(const TreeEntry& entry) {
  const fs::path rel(entry.path);
  if (!StaysInside(rel)) {
    ADD_FAILURE() << "tree entry " << entry.path << " does not stay inside the tree";
    return;
  }
  const fs::path full = root_ / rel;
  std::error_code ec;
  // A folder entry is created whole here, so the switch has nothing left to do for it; for
  // "notes/a.md" only "notes" is made. Folders that exist already are no error.
  const fs::path parent = entry.kind == TreeEntry::Kind::kFolder ? full : full.parent_path();
  fs::create_directories(parent, ec);
  if (ec) {
    ADD_FAILURE() << "make folder " << parent << ": " << ec.message();
    return;
  }
  switch (entry.kind) {
    case TreeEntry::Kind::kFolder:
      break;
    case TreeEntry::Kind::kFile: {
      std::ofstream out(full, std::ios::binary | std::ios::trunc);
      out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
      // Closed before the check, because buffered bytes may be written only now and a full disk
      // would show up here.
      out.close();
      if (!out) ADD_FAILURE() << "write " << full;
      break;
    }
    case TreeEntry::Kind::kSymlink:
      // The target is not checked by StaysInside: links may point out of the tree or at nothing.
      fs::create_symlink(fs::path(entry.data), full, ec);
      if (ec) ADD_FAILURE() << "link " << full << " to " << entry.data << ": " << ec.message();
      break;
  }
}

std::string TempTree::Read(std::string_view relpath) const {
  const fs::path full = Path(relpath);
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "read " << full << ": cannot open";
    return {};
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    ADD_FAILURE() << "read " << full;
    return {};
  }
  return content;
}

}  // namespace quorl::base::testing
