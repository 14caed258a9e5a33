// Whether a note's title and file name follow each other (the
// "naming.syncTitleAndFilename" setting), read anew at each call so that a
// changed setting holds at once.
#pragma once

namespace quorl::core::kernel::port::note {

class TitleSync {
 public:
  virtual ~TitleSync() = default;
  virtual bool IsTitleSynced() const = 0;
};

}  // namespace quorl::core::kernel::port::note
