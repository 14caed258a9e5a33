// Folder change notifications over Linux inotify, with whole trees followed.
//
// Each watch has its own inotify instance and reader thread. A recursive
// watch puts a kernel watch on every folder of the tree: at the start, and
// for each folder created or moved in, before that folder is read, so no
// file that lands in it is missed. Folder moves inside the tree rewrite the
// paths of the folders below; a folder moved out is no longer watched.
// Links to folders are never followed. Whenever events may have been
// missed (the kernel queue overflowed, the queue was full, a folder could
// not be watched, the root itself went away) the queue receives a Lost
// event.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/watch/source.h"

namespace quorl::platform::watch {

class Inotify final : public Source {
 public:
  Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;
  // Stops every watch still running.
  ~Inotify() override;

  // Fails with "watch <folder>: ..." when the folder cannot be watched.
  base::Result<void> Watch(const std::string& folder, bool recursive, const EventQueue& queue) override;
  void Stop(const EventQueue& queue) override;

 private:
  class Tree;
  std::mutex mu_;
  std::vector<std::pair<EventQueue, std::unique_ptr<Tree>>> trees_;
};

}  // namespace quorl::platform::watch
