/*
 * Runs FTS5's unicode61 tokenizer on plain strings, outside any table. Open makes an in-memory
 * connection, gets the FTS5 interface from it, looks the tokenizer up there and creates one
 * instance without options. Tokenize hands that instance a text, and a C callback passes each
 * token on to the caller's function. The connection lives as long as the instance, whose code and
 * data come from the engine it holds.
 */
#include "platform/sqlite/tokenizer.h"

#include <sqlite3.h>

#include <climits>

#include "base/format.h"
#include "platform/sqlite/page_cache.h"

namespace quorl::platform::sqlite {

struct WordTokenizer::State {
  sqlite3* db = nullptr;
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;

  // The instance goes before the connection that lends it the engine. The null checks let a State
  // that Open filled only in part be destroyed on an error return.
  ~State() {
    if (tokenizer != nullptr) api.xDelete(tokenizer);
    if (db != nullptr) sqlite3_close(db);
  }
};

namespace {

// The engine's registration interface, as the engine itself hands it out.
fts5_api* FullTextApi(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    // Stepping the statement makes fts5() write the interface's address through this pointer. The
    // type name must match exactly, or api stays null, as it does when the prepare fails.
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    (void)sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api;
}

struct Call {
  const std::function<bool(std::string_view)>* token;
  // Tells a stop the caller asked for from a real failure, since both can end xTokenize with a
  // code other than SQLITE_OK.
  bool stopped = false;
};

int OnToken(void* context, int /*flags*/, const char* token, int size, int /*start*/, int /*end*/) {
  auto* call = static_cast<Call*>(context);
  if ((*call->token)(std::string_view(token, static_cast<size_t>(size)))) return SQLITE_OK;
  call->stopped = true;
  return SQLITE_DONE;  // any code but SQLITE_OK ends the tokenizing
}

}  // namespace

WordTokenizer::WordTokenizer(std::unique_ptr<State> state) : state_(std::move(state)) {}
WordTokenizer::~WordTokenizer() = default;

base::Result<std::unique_ptr<WordTokenizer>> WordTokenizer::Open() {
  UsePageCache();
  auto state = std::make_unique<State>();
  if (const int rc = sqlite3_open_v2(":memory:", &state->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      rc != SQLITE_OK) {
    return base::Fail(base::Errorf("open the tokenizer's connection: %s", sqlite3_errstr(rc)));
  }
  fts5_api* api = FullTextApi(state->db);
  if (api == nullptr) return base::Fail(base::NewError("this SQLite has no full-text engine"));
  void* user = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &user, &state->api) != SQLITE_OK) {
    return base::Fail(base::NewError("the full-text engine has no unicode61 tokenizer"));
  }
  if (const int rc = state->api.xCreate(user, nullptr, 0, &state->tokenizer); rc != SQLITE_OK) {
    // With no instance made, the null keeps ~State from calling xDelete.
    state->tokenizer = nullptr;
    return base::Fail(base::Errorf("make the unicode61 tokenizer: %s", sqlite3_errstr(rc)));
  }
  return std::unique_ptr<WordTokenizer>(new WordTokenizer(std::move(state)));
}

base::Result<void> WordTokenizer::Tokenize(std::string_view text, Purpose purpose,
                                           const std::function<bool(std::string_view)>& token) const {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    return base::Fail(base::Errorf("a text of %d bytes is more than the tokenizer takes", text.size()));
  }
  Call call{&token};
  const int flags = purpose == Purpose::kQuery ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT;
  const int rc = state_->api.xTokenize(state_->tokenizer, &call, flags, text.data(), static_cast<int>(text.size()),
                                       OnToken);
  if (rc != SQLITE_OK && !call.stopped) return base::Fail(base::Errorf("tokenize: %s", sqlite3_errstr(rc)));
  return base::Ok();
}

}  // namespace quorl::platform::sqlite
