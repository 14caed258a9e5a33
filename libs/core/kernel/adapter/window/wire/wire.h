// Conversions between the host's records and the page's wire messages that
// several window services share, and the error codes of note and file replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/hostconnection.pb.h"
#include "quorl/v1/logs.pb.h"
#include "quorl/v1/note.pb.h"
#include "quorl/v1/shared.pb.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"

namespace quorl::core::kernel::adapter::window::wire {

// The code of an expected note or file failure; none when the failure is to
// travel as an RPC status. A stale baseline wins over every other cause.
std::optional<quorl::v1::ErrorCode> GetErrorCode(const base::Error& err);

// The status of a note or file failure that no code names. A path the vault
// refuses (outside it, in the application's folder, longer than the file
// system takes, or through links that go round) is an invalid argument with
// a short text of its own, since the failure's text repeats the path, which
// may run to kilobytes; anything else is internal with the failure.
base::Error NewFailureStatus(const base::Error& err);

// A page's log entry: no time (the log stamps it), level info unless the
// request names debug, warning or error.
domain::logs::Entry ReadLogEntry(const quorl::v1::WriteLogRequest& request);
std::vector<quorl::v1::LogEntry> DescribeLogEntries(const std::vector<domain::logs::Entry>& entries);
quorl::v1::LogLevel DescribeLevel(domain::logs::Level level);
domain::logs::Level ReadLevel(quorl::v1::LogLevel level);

// --- Plugin health -----------------------------------------------------------------

// A wire notice without its plugin id, which the caller passes on by itself.
domain::plugin::HealthItem ReadHealthItem(const quorl::v1::HealthItem& item);
std::vector<quorl::v1::HealthItem> DescribeHealthItems(const std::vector<domain::plugin::HealthItem>& items);

// --- Model calls ---------------------------------------------------------------------

// The failure frame of an expected model-call failure; none when the error
// travels as an RPC status (also when the caller gave up).
std::optional<quorl::v1::CallFailure> ConvertCallFailureToWire(const base::Context& ctx, const base::Error& err);
// Canceled with the context's own error when it ended, else internal.
base::Error NewCallStatusError(const base::Context& ctx, const base::Error& err);
// Canceled when the context ended, not found for "no such connection", else unavailable.
base::Error NewRowListError(const base::Context& ctx, const base::Error& err);
std::optional<domain::modelcall::PreferredRow> ConvertPreferredRowFromWire(const quorl::v1::PreferredRow* row);
std::vector<quorl::v1::CallRow> ConvertCallRowsToWire(const std::vector<domain::modelcall::Row>& rows);

// --- Note connections ------------------------------------------------------------------

// "the schema names no such value"
const base::Error& ErrNoSuchValue();

struct WireConnection {
  std::string First;
  std::string Second;
  std::optional<shared::note::domain::Side> FirstSide;
  std::optional<shared::note::domain::Side> SecondSide;
};
// The wire role of a link role; ROLE_UNSPECIFIED for a role it has none for.
quorl::v1::Role DescribeRole(const shared::note::domain::LinkRole& role);

base::Result<WireConnection> ConvertConnectionFromWire(const quorl::v1::Connection& connection);
quorl::v1::Connection ConvertConnectionToWire(const WireConnection& connection);
// One wire side; none for none. A missing role is an error unless allowed.
base::Result<std::optional<shared::note::domain::Side>> ConvertSide(const quorl::v1::ConnectionSide* side,
                                                                    bool allow_missing_role);

// --- Addresses in texts -------------------------------------------------------------

struct TextLinks {
  std::vector<quorl::v1::TextLink> Found;  // each distinct raw link once, in order
  std::vector<std::string> Addresses;      // each distinct address once, in order
};
// The wikilinks of a text outside code, as the page shows them.
TextLinks GetTextLinks(std::string_view text);
// The shown text of a wikilink's inside: what follows the first "|", else
// the whole, trimmed.
std::string GetWikilinkText(std::string_view inside);
// Resolves the written addresses and those of the text's wikilinks in the
// vault; each resolved address is answered once, at its first place. Only
// the resolver's failure fails the call.
base::Result<quorl::v1::ResolveAddressesResponse> ResolveAddresses(const base::Context& ctx,
                                                                   const port::notequery::LinkResolver& resolver,
                                                                   const shared::note::domain::VaultID& vault,
                                                                   const quorl::v1::ResolveAddressesRequest& request);

}  // namespace quorl::core::kernel::adapter::window::wire
