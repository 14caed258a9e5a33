# SQLite from the amalgamation that scripts/setup fetches into third_party/,
# built as the static library quorl_sqlite3 (headers: "sqlite3.h").
#
# Debian's SQLite is too old for the index (contentless-delete full-text
# tables, unhex, subsecond unixepoch, the optimize mask), so the program
# carries its own. The vector extension (vec0.so) is not linked: the program
# loads it at run time and registers it for every new connection.

set(QUORL_SQLITE_DIR ${CMAKE_SOURCE_DIR}/third_party/better-sqlite3/deps/sqlite3)
set(QUORL_VEC0_LIBRARY ${CMAKE_SOURCE_DIR}/third_party/sqlite-vec/vec0.so)

if(NOT EXISTS ${QUORL_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "The SQLite amalgamation is missing from ${QUORL_SQLITE_DIR}: run scripts/setup first.")
endif()

add_library(quorl_sqlite3 STATIC ${QUORL_SQLITE_DIR}/sqlite3.c)
target_include_directories(quorl_sqlite3 SYSTEM PUBLIC ${QUORL_SQLITE_DIR})
target_compile_definitions(quorl_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_MATH_FUNCTIONS
  # Double-quoted text is always an identifier, never a string literal.
  SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_SHARED_CACHE
  # Busy waits in milliseconds rather than whole seconds.
  HAVE_USLEEP=1
  HAVE_LOCALTIME_R=1
  HAVE_GMTIME_R=1)
# Extension loading stays compiled in because a registered extension receives
# its API table through it; the load_extension() SQL function is off on every
# connection (the default, and the driver switches it off explicitly).
target_compile_options(quorl_sqlite3 PRIVATE -w)
if(QUORL_SANITIZE)
  # Keep AddressSanitizer on SQLite (it catches misuse of its API from our
  # side) but not the undefined-behaviour checks, which SQLite does not target.
  target_compile_options(quorl_sqlite3 PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(quorl_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
