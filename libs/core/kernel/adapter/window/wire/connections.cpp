/*
 * Translates note connections between the page's messages and the note domain, in both directions.
 * Incoming sides go through ConvertSide with missing roles allowed, then FillRoles completes them,
 * and a last check refuses a side that is still without a role. On the way out, the connection's
 * role is derived from its sides. Side roles and markers with no counterpart fail with
 * ErrNoSuchValue coming in and become unspecified going out.
 */
#include "base/format.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "shared/note/domain/link.h"

namespace quorl::core::kernel::adapter::window::wire {

namespace v1 = quorl::v1;
namespace note = shared::note::domain;

QUORL_DEFINE_ERROR(ErrNoSuchValue, kInvalidArgument, "the schema names no such value")

namespace {

// Unspecified and unknown numbers both give none, so ConvertSide has to look at the number again
// to tell them apart.
std::optional<std::string> RoleText(int role) {
  switch (role) {
    case v1::ROLE_PARENT:
      return note::kRoleParent;
    case v1::ROLE_CHILD:
      return note::kRoleChild;
    case v1::ROLE_JUMP:
      return note::kRoleJump;
    case v1::ROLE_REF:
      return note::kRoleRef;
    case v1::ROLE_ATTACHMENT:
      return note::kRoleAttachment;
    default:
      return std::nullopt;
  }
}

// The enumeration name of a number, or the number when it has none.
template <typename Descriptor>
std::string EnumText(const Descriptor* descriptor, int number) {
  if (const auto* value = descriptor->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

}  // namespace

v1::Role DescribeRole(const note::LinkRole& role) {
  if (role == note::kRoleParent) return v1::ROLE_PARENT;
  if (role == note::kRoleChild) return v1::ROLE_CHILD;
  if (role == note::kRoleJump) return v1::ROLE_JUMP;
  if (role == note::kRoleRef) return v1::ROLE_REF;
  if (role == note::kRoleAttachment) return v1::ROLE_ATTACHMENT;
  return v1::ROLE_UNSPECIFIED;
}

base::Result<std::optional<note::Side>> ConvertSide(const v1::ConnectionSide* side, bool allow_missing_role) {
  if (!side) return std::optional<note::Side>();
  note::Side out;
  // Only an unspecified role may pass without a text, and only when allowed; it then stays empty
  // for FillRoles. A number the schema lacks fails even when a missing role is allowed.
  if (auto role = RoleText(side->role())) {
    out.Role = note::LinkRole(*role);
  } else if (!(side->role() == v1::ROLE_UNSPECIFIED && allow_missing_role)) {
    return base::Fail(base::Errorf("%w: role %s", ErrNoSuchValue(), EnumText(v1::Role_descriptor(), side->role())));
  }
  if (side->marker() == v1::MARKER_ARROW) {
    out.Marker = note::LinkMarker("arrow");
  } else if (side->marker() != v1::MARKER_UNSPECIFIED) {
    return base::Fail(base::Errorf("%w: marker %s", ErrNoSuchValue(), EnumText(v1::Marker_descriptor(), side->marker())));
  }
  out.Type = side->type();
  out.Why = side->note();
  out.Label = side->label();
  return std::optional<note::Side>(std::move(out));
}

base::Result<WireConnection> ConvertConnectionFromWire(const v1::Connection& connection) {
  QUORL_ASSIGN_OR_RETURN(auto first, ConvertSide(connection.has_first_side() ? &connection.first_side() : nullptr, true));
  QUORL_ASSIGN_OR_RETURN(auto second,
                         ConvertSide(connection.has_second_side() ? &connection.second_side() : nullptr, true));
  note::Connection filled{connection.first(), connection.second(), first, second};
  // A connection role without a text goes in as the empty role, so a side can then be filled only
  // from the other one: child on the first gives parent on the second, while attachment on the
  // first leaves the second empty.
  filled = filled.FillRoles(note::LinkRole(RoleText(connection.role()).value_or("")));
  // AB is the first side and BA the second. An absent side is skipped, since only a side that is
  // present needs a role.
  for (const auto* side : {&filled.AB, &filled.BA}) {
    if (*side && (*side)->Role.str().empty()) {
      return base::Fail(base::Errorf("%w: a record has no role and the connection gives none", ErrNoSuchValue()));
    }
  }
  return WireConnection{filled.A, filled.B, filled.AB, filled.BA};
}

v1::Connection ConvertConnectionToWire(const WireConnection& connection) {
  v1::Connection out;
  out.set_first(connection.First);
  out.set_second(connection.Second);
  note::LinkRole role;
  // The first side's role stands for the connection. Without it the second side's role is turned
  // round, so child there gives parent here; with no sides the role stays empty and goes out as
  // unspecified.
  if (connection.FirstSide && !connection.FirstSide->Role.str().empty()) {
    role = connection.FirstSide->Role;
  } else if (connection.SecondSide) {
    role = note::InverseRole(connection.SecondSide->Role);
  }
  out.set_role(DescribeRole(role));
  auto describe = [](const note::Side& side, v1::ConnectionSide* wire) {
    wire->set_role(DescribeRole(side.Role));
    wire->set_type(side.Type);
    wire->set_note(side.Why);
    wire->set_label(side.Label);
    wire->set_marker(side.Marker == "arrow" ? v1::MARKER_ARROW : v1::MARKER_UNSPECIFIED);
  };
  // The mutable accessor creates the message, so it is called only for a side that exists;
  // otherwise the page would see an empty side as present.
  if (connection.FirstSide) describe(*connection.FirstSide, out.mutable_first_side());
  if (connection.SecondSide) describe(*connection.SecondSide, out.mutable_second_side());
  return out;
}

}  // namespace quorl::core::kernel::adapter::window::wire
