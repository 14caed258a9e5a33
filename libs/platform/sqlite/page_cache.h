// SQLite's own page cache behind a thin layer that spares commits a walk of
// the whole cache.
//
// At the end of every transaction SQLite drops the cached pages past the end
// of the file. Its cache finds them from the largest page number it has ever
// held; when that lies far past the end, it walks every page it holds. A
// B-tree rebalance briefly moves a page to the number of the lock page (1 GiB
// into the file), so after almost any write of some size that walk happens at
// each commit: milliseconds with a cache of 64 MiB. The layer keeps a bound
// on the page numbers held past the end of the file as it stood at the last
// truncation, never too low, and passes a truncation on only when the bound
// reaches the new end.
#pragma once

namespace quorl::platform::sqlite {

// Puts the layer in place; only takes effect before SQLite first starts in
// this process, so every way into SQLite calls it first. Later calls do
// nothing. Answers whether the layer is in place.
bool UsePageCache();

}  // namespace quorl::platform::sqlite
