/*
 * Turns the fingerprint text of a write into its baseline and rewords the refusal when that
 * baseline is stale. Parse checks only the shape of the text; whether it still matches the file is
 * the host's decision, and its ErrChanged comes back through WrapStale.
 */
#include "agents-tools-vault/backend/fingerprint/fingerprint.h"

#include <string>

#include "base/format.h"
#include "shared/note/domain/errors.h"

namespace quorl::plugins::agents_tools_vault::backend::fingerprint {

base::Result<shared::note::domain::FileStat> Parse(std::string_view text) {
  // Tested before the format, so that a missing fingerprint is told apart from a malformed one.
  if (text.empty()) return base::Fail(base::NewError("fingerprint is required"));
  bool ok = text.size() == 64;
  for (char c : text) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return base::Fail(base::Errorf("invalid fingerprint format: %q", std::string(text)));
  shared::note::domain::FileStat stat;
  stat.Hash = std::string(text);
  return stat;
}

base::Error WrapStale(std::string_view path, const base::Error& err) {
  if (!base::Is(err, shared::note::domain::ErrChanged())) return err;
  return base::Errorf("%s changed since note_read returned the fingerprint; read it again: %w", std::string(path), err);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::fingerprint
