// Real temporary folder trees for tests, built from a small table:
//
//   TempTree tree({
//       File("notes/a.md", "# A\n"),
//       Folder("empty"),
//       Symlink("link.md", "notes/a.md"),
//   });
//   Open(tree.Path("notes/a.md"));
//   EXPECT_EQ(tree.Read("link.md"), "# A\n");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::base::testing {

// One row of a tree. Paths are relative and "/"-separated.
struct TreeEntry {
  enum class Kind { kFile, kFolder, kSymlink };
  Kind kind;
  std::string path;
  std::string data;  // a file's content or a link's target
};

// A file with content; missing parent folders are made.
TreeEntry File(std::string path, std::string content);
// An empty folder (and its parents).
TreeEntry Folder(std::string path);
// A symbolic link at path to target, written as given: relative to the
// link's folder or absolute, and free to dangle.
TreeEntry Symlink(std::string path, std::string target);

struct TempTreeOptions {
  // The folder to make the tree in; empty: the system's temporary folder.
  // Tests of other file systems (a tmpfs, a system mount) name theirs.
  std::filesystem::path under;
};

// A fresh folder in the system's temporary folder holding the entries, made
// in order; removed with everything in it when the TempTree dies. A folder
// that cannot be made stops the test program; a failure to build an entry
// (or an entry that is absolute or climbs out with "..") is reported as a
// test failure.
class TempTree {
 public:
  explicit TempTree(const std::vector<TreeEntry>& entries = {});
  TempTree(const std::vector<TreeEntry>& entries, const TempTreeOptions& options);
  TempTree(TempTree&& other) noexcept;
  TempTree& operator=(TempTree&& other) noexcept;
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree();

  // The root folder (absolute).
  const std::filesystem::path& Path() const { return root_; }
  // The root joined with a relative path.
  std::filesystem::path Path(std::string_view relpath) const;
  // The content of a file below the root (links followed); a missing or
  // unreadable file is a test failure and reads as "".
  std::string Read(std::string_view relpath) const;

 private:
  void Add(const TreeEntry& entry);
  void Remove();

  std::filesystem::path root_;
};

}  // namespace quorl::base::testing
