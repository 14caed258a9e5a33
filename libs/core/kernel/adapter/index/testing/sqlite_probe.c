/* An independent SQLite client for tests: opens a database file with the
 * plain C API, loads the vector extension, and prints what the integrity and
 * foreign key checks report, one row a line, each section after its title.
 *
 *   index_sqlite_probe VEC0_LIBRARY DATABASE [QUERY...]
 *
 * Each QUERY given is run after the checks, its rows under its own text.
 */
#include <sqlite3.h>
#include <stdio.h>

#if defined(__SANITIZE_ADDRESS__)
/* The vector extension leaks a little at table connect, and is unloaded
 * before the leak check could name it; this tool checks no memory of ours. */
const char* __asan_default_options(void) { return "detect_leaks=0"; }
#endif

static int print_rows(sqlite3* db, const char* title, const char* sql) {
  sqlite3_stmt* stmt = NULL;
  printf("%s\n", title);
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    return 1;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
      const unsigned char* v = sqlite3_column_text(stmt, i);
      printf("%s%s", i ? "|" : "", v ? (const char*)v : "NULL");
    }
    printf("\n");
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s VEC0_LIBRARY DATABASE [QUERY...]\n", argv[0]);
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
    fprintf(stderr, "open %s: %s\n", argv[2], sqlite3_errmsg(db));
    return 1;
  }
  char* err = NULL;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, NULL);
  if (sqlite3_load_extension(db, argv[1], "sqlite3_vec_init", &err) != SQLITE_OK) {
    fprintf(stderr, "load %s: %s\n", argv[1], err ? err : "failed");
    return 1;
  }
  int failed = print_rows(db, "[version]", "SELECT vec_version()") ||
               print_rows(db, "[integrity_check]", "PRAGMA integrity_check") ||
               print_rows(db, "[foreign_key_check]", "PRAGMA foreign_key_check") ||
               print_rows(db, "[user_version]", "PRAGMA user_version") ||
               print_rows(db, "[chunks_vec]", "SELECT count(*) FROM chunks_vec");
  for (int i = 3; i < argc && !failed; i++) failed = print_rows(db, argv[i], argv[i]);
  sqlite3_close(db);
  return failed;
}
