/*
 * Sorts note and file errors into codes and statuses, and copies log entries to and from the wire.
 * GetErrorCode looks for a known cause and gives none when it finds none; NewFailureStatus turns
 * an error into an RPC status, leaving the error's own text out for refused paths. Both look
 * through wrapped errors with base::Is and platform::ErrnoOf. The log functions keep no state and
 * treat a level they do not know as info.
 */
#include "core/kernel/adapter/window/wire/wire.h"

#include <cerrno>

#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::wire {

namespace v1 = quorl::v1;
using domain::logs::Level;

std::optional<v1::ErrorCode> GetErrorCode(const base::Error& err) {
  namespace edit = shared::note::edit;
  if (!err) return std::nullopt;
  struct Rule {
    const base::Error& sentinel;
    v1::ErrorCode code;
  };
  // The first match wins, so the order decides for an error that wraps several causes: ErrNoNote
  // joined with ErrChanged is a conflict because ErrChanged stands first. A new rule belongs below
  // that one.
  const Rule rules[] = {
      {shared::note::domain::ErrChanged(), v1::ERROR_CODE_CONFLICT},
      {edit::ErrNoNote(), v1::ERROR_CODE_NOT_FOUND},
      {edit::ErrTooLarge(), v1::ERROR_CODE_TOO_LARGE},
      {shared::note::domain::ErrInvalidTitle(), v1::ERROR_CODE_INVALID_NAME},
      {edit::ErrUnreadableFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFlowFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrUnterminatedFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFrontmatterAnchor(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrBodyHasFrontmatter(), v1::ERROR_CODE_BODY_UNWRITABLE},
      {shared::note::domain::ErrNotANote(), v1::ERROR_CODE_NOT_A_NOTE},
      {domain::vault::ErrExists(), v1::ERROR_CODE_ALREADY_EXISTS},
  };
  for (const Rule& rule : rules) {
    if (base::Is(err, rule.sentinel)) return rule.code;
  }
  // A folder named in the path is a file.
  if (platform::ErrnoOf(err) == ENOTDIR) return v1::ERROR_CODE_ALREADY_EXISTS;
  // A name longer than the file system takes.
  if (platform::ErrnoOf(err) == ENAMETOOLONG) return v1::ERROR_CODE_INVALID_NAME;
  // A bare ENOENT ends here too, since among missing files only ErrNoNote has a code.
  return std::nullopt;
}

base::Error NewFailureStatus(const base::Error& err) {
  namespace connect = shared::protocol::connect;
  const auto refused = [](const char* text) { return connect::NewError(connect::Code::kInvalidArgument, text); };
  if (base::Is(err, domain::vault::ErrOutside())) return refused("the path is outside the vault");
  if (base::Is(err, domain::vault::ErrServiceFolder())) {
    return refused("the path belongs to the application, not to the vault");
  }
  // The errno is found under added context as well. An error with neither of these two, or with no
  // errno at all, keeps its own text and goes out as internal.
  switch (platform::ErrnoOf(err)) {
    // GetErrorCode already answers this errno with an invalid name, so the case matters to callers
    // that come here without asking it first.
    case ENAMETOOLONG:
      return refused("the path is longer than the file system takes");
    case ELOOP:
      return refused("the path leads through links that go round");
    default:
      return connect::WrapError(connect::Code::kInternal, err);
  }
}

Level ReadLevel(v1::LogLevel level) {
  switch (level) {
    case v1::LOG_LEVEL_DEBUG:
      return Level::kDebug;
    case v1::LOG_LEVEL_WARNING:
      return Level::kWarning;
    case v1::LOG_LEVEL_ERROR:
      return Level::kError;
    // Both the unspecified level and unknown numbers land here.
    default:
      return Level::kInfo;
  }
}

v1::LogLevel DescribeLevel(Level level) {
  switch (level) {
    case Level::kDebug:
      return v1::LOG_LEVEL_DEBUG;
    case Level::kWarning:
      return v1::LOG_LEVEL_WARNING;
    case Level::kError:
      return v1::LOG_LEVEL_ERROR;
    default:
      return v1::LOG_LEVEL_INFO;
  }
}

domain::logs::Entry ReadLogEntry(const v1::WriteLogRequest& request) {
  domain::logs::Entry entry;
  entry.Level = ReadLevel(request.level());
  entry.Source = request.source();
  entry.Message = request.message();
  // The values are JSON texts and are copied unparsed, so a string value keeps its quotes.
  for (const auto& [key, value] : request.properties_json()) entry.Properties[key] = value;
  return entry;
}

std::vector<v1::LogEntry> DescribeLogEntries(const std::vector<domain::logs::Entry>& entries) {
  std::vector<v1::LogEntry> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    v1::LogEntry wire;
    // The part below a millisecond is dropped: 1,500,999,999 ns goes out as 1500.
    wire.set_time_unix_ms(entry.Time.UnixMillis());
    wire.set_level(DescribeLevel(entry.Level));
    wire.set_source(entry.Source);
    wire.set_message(entry.Message);
    for (const auto& [key, value] : entry.Properties) (*wire.mutable_properties_json())[key] = value;
    out.push_back(std::move(wire));
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::window::wire
