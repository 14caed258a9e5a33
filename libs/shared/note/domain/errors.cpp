/*
 * Each error object is built once, on the first call of its accessor, and later calls return the
 * same one, so base::Is can recognise it by identity inside a wrapped error.
 */
#include "shared/note/domain/errors.h"

#include "base/format.h"

namespace quorl::shared::note::domain {

const base::Error& ErrChanged() {
  static const base::Error err = base::NewError(base::ErrorCode::kAborted, "the note changed since it was read");
  return err;
}

const base::Error& ErrNotANote() {
  static const base::Error err = base::NewError(base::ErrorCode::kFailedPrecondition, "not a note this vault holds");
  return err;
}

const base::Error& ErrIndexOutdated() {
  static const base::Error err = base::NewError(base::ErrorCode::kInternal, "the vault was written and the index was not updated");
  return err;
}

bool IsNoNote(const base::Error& err) { return base::Is(err, base::ErrNotExist()) || base::Is(err, ErrNotANote()); }

base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths) {
  if (!err) return {};
  std::string joined;
  for (const std::string& p : paths) {
    // The separator goes in only once joined holds text, so {"a.md", "b.md"} gives "a.md, b.md"
    // and an empty leading path adds nothing.
    if (!joined.empty()) joined.append(", ");
    joined.append(p);
  }
  return base::Errorf("%w: %s: %w", ErrIndexOutdated(), joined, err);
}

}  // namespace quorl::shared::note::domain
