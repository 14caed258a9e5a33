# Third-party files that no Debian package carries, fetched by scripts/setup into
# third_party/. Sourced by scripts/setup, which defines fetch_npm and $here.
# Each entry is pinned by version and checked against the package's sha512 integrity.

# SQLite amalgamation (deps/sqlite3/sqlite3.c with its headers): Debian's SQLite is
# too old for the full-text and JSON features the index uses.
fetch_npm better-sqlite3 12.11.1 \
  'sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA==' \
  "$here/third_party/better-sqlite3"

# The sqlite-vec extension (vec0.so), loaded by the program at start-up.
fetch_npm sqlite-vec-linux-x64 0.1.9 \
  'sha512-w3tCH8xK2finW8fQJ/m8uqKodXUZ9KAuAar2UIhz4BHILfpE0WM/MTGCRfa7RjYbrYim5Luk3guvMOGI7T7JQA==' \
  "$here/third_party/sqlite-vec"
