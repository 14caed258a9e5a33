/*
 * Turns result rows into links or plain texts: the list readers go through the rows with ForEach,
 * scan each into a fresh local and move it to the output, and an error is returned in place of the
 * list, dropping what was gathered.
 */
#include "core/kernel/adapter/index/note/rows.h"

#include <optional>

#include "core/kernel/adapter/index/note/note.h"
#include "platform/sqlite/rows.h"

namespace quorl::core::kernel::adapter::index::note::internal {

base::Result<void> ScanLinkAsWritten(const platform::sqlite::Rows& rows, shared::note::domain::ResolvedLink& link) {
  std::string from;
  std::string scheme;
  std::string target;
  std::string role;
  std::optional<std::string> type;
  std::optional<std::string> why;
  std::optional<std::string> label;
  std::optional<std::string> marker;
  // The arguments follow the column order, so a statement selecting the same columns in another
  // order would fill the wrong fields.
  if (auto scanned = rows.Scan(from, scheme, target, role, type, why, label, marker); !scanned) {
    link = {};
    return scanned;
  }
  // Clearing first keeps a reused link from carrying To, ToVault or IsAmbiguous over from an
  // earlier row.
  link = {};
  link.From = std::move(from);
  link.Target.Scheme = std::move(scheme);
  link.Target.Value = std::move(target);
  link.Role = shared::note::domain::LinkRole(std::move(role));
  // From here on NULL and empty text are the same: a NULL label and a label of '' both give an
  // empty Label.
  link.Type = type.value_or("");
  link.Why = why.value_or("");
  link.Label = label.value_or("");
  link.Marker = shared::note::domain::LinkMarker(marker.value_or(""));
  return base::Ok();
}

base::Result<std::vector<shared::note::domain::ResolvedLink>> ReadLinksAsWritten(platform::sqlite::Rows& rows) {
  std::vector<shared::note::domain::ResolvedLink> links;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    shared::note::domain::ResolvedLink link;
    QUORL_RETURN_IF_ERROR(ScanLinkAsWritten(rows, link));
    links.push_back(std::move(link));
    return base::Ok();
  }));
  return links;
}

base::Result<std::vector<std::string>> ReadTexts(platform::sqlite::Rows& rows) {
  std::vector<std::string> out;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    std::string text;
    QUORL_RETURN_IF_ERROR(rows.Scan(text));
    out.push_back(std::move(text));
    return base::Ok();
  }));
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::note::internal
