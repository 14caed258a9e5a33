#include "platform/sqlite/page_cache.h"

#include <sqlite3.h>

#include <climits>
#include <mutex>
#include <new>
#include <set>

namespace quorl::platform::sqlite {

namespace {

sqlite3_pcache_methods2 inner_methods{};

// One connection's cache. SQLite calls a cache only through its own
// connection, which one thread uses at a time, so the state needs no lock.
struct Cache {
  sqlite3_pcache* inner = nullptr;
  // Every page held with a number of at least `limit` has a number of at
  // most `fetched` or one in `moved` (pages the inner cache dropped on its
  // own may linger in either). A plain maximum serves the pages fetched, which
  // a transaction that grows the file asks for over and over; the few pages
  // given a new number are kept one by one, as the move through the lock page
  // must not count once the page has moved on. Before the first truncation
  // nothing is known, so `limit` is past every page number.
  unsigned limit = UINT_MAX;
  unsigned fetched = 0;
  std::set<unsigned> moved;
  // Set when the bookkeeping could not be kept (out of memory): every
  // truncation is passed on from then on.
  bool lost = false;
};

Cache* Of(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

int Init(void*) { return inner_methods.xInit(inner_methods.pArg); }
void Shutdown(void*) {
  if (inner_methods.xShutdown != nullptr) inner_methods.xShutdown(inner_methods.pArg);
}

sqlite3_pcache* Create(int page_size, int extra, int purgeable) {
  auto* c = new (std::nothrow) Cache;
  if (c == nullptr) return nullptr;
  c->inner = inner_methods.xCreate(page_size, extra, purgeable);
  if (c->inner == nullptr) {
    delete c;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(c);
}

void Cachesize(sqlite3_pcache* p, int n) { inner_methods.xCachesize(Of(p)->inner, n); }
int Pagecount(sqlite3_pcache* p) { return inner_methods.xPagecount(Of(p)->inner); }

sqlite3_pcache_page* Fetch(sqlite3_pcache* p, unsigned key, int create) {
  Cache* c = Of(p);
  sqlite3_pcache_page* page = inner_methods.xFetch(c->inner, key, create);
  if (page != nullptr && key >= c->limit && key > c->fetched) c->fetched = key;
  return page;
}

// A discarded page's number is not told, so it stays among the held ones.
void Unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  inner_methods.xUnpin(Of(p)->inner, page, discard);
}

void Rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  Cache* c = Of(p);
  inner_methods.xRekey(c->inner, page, old_key, new_key);
  if (!c->moved.empty()) c->moved.erase(old_key);
  if (c->lost || new_key < c->limit) return;
  try {
    c->moved.insert(new_key);
  } catch (const std::bad_alloc&) {
    c->lost = true;
  }
}

void Truncate(sqlite3_pcache* p, unsigned limit) {
  Cache* c = Of(p);
  // Held pages at or past `limit` are known only while `limit` has not come
  // down since the last truncation.
  const bool none_past = !c->lost && limit >= c->limit && c->fetched < limit &&
                         c->moved.lower_bound(limit) == c->moved.end();
  if (!none_past) inner_methods.xTruncate(c->inner, limit);
  c->fetched = 0;
  c->moved.clear();
  // A limit of 1 empties the cache: a connection does so each time another
  // one changed the file. Tracking every page it reads after that would cost
  // more than the next truncation saves, so it starts again from knowing
  // nothing.
  c->limit = limit <= 1 ? UINT_MAX : limit;
}

void Destroy(sqlite3_pcache* p) {
  Cache* c = Of(p);
  inner_methods.xDestroy(c->inner);
  delete c;
}

void Shrink(sqlite3_pcache* p) { inner_methods.xShrink(Of(p)->inner); }

bool Install() {
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner_methods) != SQLITE_OK || inner_methods.xFetch == nullptr) {
    return false;
  }
  static const sqlite3_pcache_methods2 methods{1,      nullptr, &Init,  &Shutdown, &Create,  &Cachesize, &Pagecount,
                                               &Fetch, &Unpin,  &Rekey, &Truncate, &Destroy, &Shrink};
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods) == SQLITE_OK;
}

}  // namespace

bool UsePageCache() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = Install(); });
  return installed;
}

}  // namespace quorl::platform::sqlite
