/*
 * Turns the outcome of model calls into what a window service sends back. An error goes through
 * ConvertCallFailureToWire, which gives a failure frame for the causes it knows. When it gives
 * none for a real error, NewCallStatusError can make an RPC status from the same context and
 * error. Listing rows has its own status rule in NewRowListError, and two plain copies carry a
 * preferred row in and the call rows out. No state is kept between calls.
 */
#include "base/format.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/connection/connection.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::wire {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using domain::connection::FailureReason;

namespace {

// Reasons outside the four named become unavailable, so even a number cast to the type reaches the
// page as a defined code.
v1::FailureReason DescribeReason(FailureReason reason) {
  switch (reason) {
    case FailureReason::kKeyRejected:
      return v1::FAILURE_REASON_REJECTED_KEY;
    case FailureReason::kPaymentRequired:
      return v1::FAILURE_REASON_PAYMENT_REQUIRED;
    case FailureReason::kRateLimited:
      return v1::FAILURE_REASON_RATE_LIMITED;
    case FailureReason::kInvalidRequest:
      return v1::FAILURE_REASON_INVALID_REQUEST;
    default:
      return v1::FAILURE_REASON_UNAVAILABLE;
  }
}

}  // namespace

std::optional<v1::CallFailure> ConvertCallFailureToWire(const base::Context& ctx, const base::Error& err) {
  // The context is asked before the error. A call that ended with AllFailedError after the caller
  // cancelled therefore gives no frame, and NewCallStatusError reports it as canceled.
  if (ctx.Done() || !err) return std::nullopt;
  v1::CallFailure failure;
  if (base::Is(err, domain::connection::ErrNoConnectionServes())) {
    failure.set_error(v1::CALL_ERROR_CODE_NO_CONNECTION);
    return failure;
  }
  if (const auto* all = base::As<domain::connection::AllFailedError>(err)) {
    failure.set_error(v1::CALL_ERROR_CODE_ALL_FAILED);
    failure.set_detail(all->Message());
    // One wire entry for each failure, in the order the error holds them.
    for (const auto& row : all->Failures) {
      auto* wire = failure.add_failures();
      wire->set_connection_name(row.ConnectionName);
      wire->set_reason(row.Reason);
      wire->set_code(DescribeReason(row.Code));
    }
    return failure;
  }
  // A stop concerns one connection, so its name goes both into the detail and into a single
  // failure entry: "work" with "key rejected" gives the detail "work: key rejected".
  if (const auto* stopped = base::As<domain::connection::StoppedError>(err)) {
    failure.set_error(v1::CALL_ERROR_CODE_STOPPED);
    failure.set_detail(stopped->ConnectionName + ": " + stopped->Reason);
    auto* wire = failure.add_failures();
    wire->set_connection_name(stopped->ConnectionName);
    wire->set_reason(stopped->Reason);
    wire->set_code(DescribeReason(stopped->Code));
    return failure;
  }
  return std::nullopt;
}

base::Error NewCallStatusError(const base::Context& ctx, const base::Error& err) {
  if (ctx.Done()) return connect::WrapError(connect::Code::kCanceled, ctx.Err());
  return connect::WrapError(connect::Code::kInternal, err);
}

base::Error NewRowListError(const base::Context& ctx, const base::Error& err) {
  if (ctx.Done()) return connect::WrapError(connect::Code::kCanceled, ctx.Err());
  // "no such connection" is told by its code.
  return connect::AnswerError(err, {connect::Code::kNotFound}, connect::Code::kUnavailable);
}

std::optional<domain::modelcall::PreferredRow> ConvertPreferredRowFromWire(const v1::PreferredRow* row) {
  // A row without a connection id counts as no preference at all, and any options sent with it are
  // dropped.
  if (!row || row->connection_id().empty()) return std::nullopt;
  domain::modelcall::PreferredRow out;
  out.ConnectionID = row->connection_id();
  for (const auto& [k, v] : row->options()) out.Options[k] = v;
  out.IsExclusive = row->is_exclusive();
  return out;
}

std::vector<v1::CallRow> ConvertCallRowsToWire(const std::vector<domain::modelcall::Row>& rows) {
  std::vector<v1::CallRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    v1::CallRow wire;
    wire.set_connection_id(row.ConnectionID);
    wire.set_connection_name(row.ConnectionName);
    for (const auto& [k, v] : row.Options) (*wire.mutable_options())[k] = v;
    for (const auto& field : row.Fields) {
      auto* f = wire.add_fields();
      f->set_key(field.Key);
      f->set_title(field.Title);
      f->set_options_from(field.OptionsFrom);
      f->set_is_required(field.IsRequired);
    }
    out.push_back(std::move(wire));
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::window::wire
