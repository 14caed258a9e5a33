// The rules of kept search runs: page tokens, page sizes, what to drop, when
// two starts are one search, and the problems of a failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/searchrun/records.h"

namespace quorl::core::kernel::domain::searchrun {

// The unpadded URL-safe Base64 of id, ":" and offset in decimal.
std::string EncodePageToken(std::string_view id, int64_t offset);

// The offset a token of EncodePageToken names, when it is one of the run
// id's and lies between 0 and total, both included; anything else fails with
// ErrInvalidPageToken. Tokens come from outside: one longer than any this run
// could hand out fails before it is decoded, and the offset is plain decimal
// digits as EncodePageToken writes them (no sign, no leading zero).
base::Result<int64_t> ParsePageToken(std::string_view token, std::string_view id, int64_t total);

// The ids to drop to make room for `room` new records: the expired ones
// (not accessed for TTL, running or not), then as many of the least recently
// accessed finished ones as keep the live records within MaxKept. Running
// records are never dropped for room.
std::vector<std::string> SelectExpired(std::span<const Record> records, base::Time now, int room,
                                       const Policy& policy);

// Same owner, vault id and background flag, and the same query once white
// space is trimmed at both ends; the priority does not count.
bool IsSameSearch(const Start& a, const Start& b);

// A parse error's problems with their places; for any other error, one
// problem holding its text.
std::vector<Problem> ReadProblems(const base::Error& err);

// The task list's text for a run: the query with every run of white space
// made one blank, cut to 80 characters followed by "…" when longer.
std::string TaskAbout(std::string_view query);

}  // namespace quorl::core::kernel::domain::searchrun
