/*
 * Turns the errors of the card use cases into what the flashcards view and its commands report.
 * GetErrorCode looks an error up in an ordered table, and ClassifyCreate puts that lookup between
 * two other tests: first whether the note was made after all, last whether the error is left over
 * as an API failure. CodeText and DescribeCreate put a code into words, and the New... functions
 * pick the API status for failures. The functions share no state, so what matters is the order of
 * the tests inside them.
 */
#include "views-flashcards-studio/backend/wire/cardcommands/apierror.h"

#include <utility>

#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::commands {
namespace {

namespace edit = shared::note::edit;
namespace hd = plugin::sdk::host::domain;
using plugin::sdk::server::NewAPIError;

// The host and the card use cases each have their own error for a path outside the vault. Both
// have to be tested, or one of them would be reported as "internal".
bool IsOutsideVault(const base::Error& err) {
  return base::Is(err, hd::ErrOutsideVault()) || base::Is(err, usecase::cards::ErrOutsideVault());
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a code is added.
std::string_view CodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::kConflict: return "conflict";
    case ErrorCode::kNotText: return "not_text";
    case ErrorCode::kNotFound: return "not_found";
    case ErrorCode::kTooLarge: return "too_large";
    case ErrorCode::kNotADeck: return "not_a_deck";
    case ErrorCode::kNotANote: return "not_a_note";
    case ErrorCode::kUnreadable: return "unreadable";
    case ErrorCode::kInvalidName: return "invalid_name";
    case ErrorCode::kNotAPreset: return "not_a_preset";
    case ErrorCode::kAlreadyExists: return "already_exists";
    case ErrorCode::kDeckTooLarge: return "deck_too_large";
    case ErrorCode::kBodyUnwritable: return "body_unwritable";
    case ErrorCode::kNotACardModel: return "not_a_card_model";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return "unreadable";
}

// Gives nullopt both for no error and for an error without a row, so a caller that must tell the
// two apart has to test err first, as ClassifyCreate does.
std::optional<ErrorCode> GetErrorCode(const base::Error& err) {
  if (!err) return std::nullopt;
  struct Row {
    const base::Error& error;
    ErrorCode code;
  };
  // In this order: a joined error holding two of them takes the first row.
  const Row rows[] = {
      {edit::ErrChanged(), ErrorCode::kConflict},
      {edit::ErrNoNote(), ErrorCode::kNotFound},
      {edit::ErrTooLarge(), ErrorCode::kTooLarge},
      {shared::note::domain::ErrInvalidTitle(), ErrorCode::kInvalidName},
      {edit::ErrUnreadableFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrFlowFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrUnterminatedFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrFrontmatterAnchor(), ErrorCode::kUnreadable},
      {edit::ErrBodyHasFrontmatter(), ErrorCode::kBodyUnwritable},
      {edit::ErrNotANote(), ErrorCode::kNotANote},
      {ports::ErrAlreadyThere(), ErrorCode::kAlreadyExists},
      // A folder that is not there (a create into a missing folder) is not
      // found; it never means that something is already there.
      {base::ErrNotExist(), ErrorCode::kNotFound},
  };
  // base::Is also finds a wrapped error: "create a/b.md: ..." around ErrNotExist gives kNotFound.
  for (const Row& row : rows) {
    if (base::Is(err, row.error)) return row.code;
  }
  return std::nullopt;
}

// Codes without a sentence of their own fall back to their code word: kConflict gives "the file
// could not be made: conflict".
std::string DescribeCreate(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidName: return "a note cannot be called that";
    case ErrorCode::kAlreadyExists: return "something of that name is filed there already, so nothing was written";
    default: return "the file could not be made: " + std::string(CodeText(code));
  }
}

// Fills Result, Code or Failure, depending on the first test that matches. An outdated index
// counts as success because the note is already written; were it tested later, it would end as a
// failure and the caller would lose the path of an existing note.
Classified ClassifyCreate(usecase::cards::CreateNoteResult result, const base::Error& err) {
  Classified out;
  if (!err || base::Is(err, edit::ErrIndexOutdated())) {
    out.Result = std::move(result);
    out.IndexOutdated = static_cast<bool>(err);
    return out;
  }
  // The message is kept because it names what was given no fields; GetErrorCode has no row for
  // this error.
  if (base::Is(err, usecase::cards::ErrNoFieldsGiven())) {
    out.Failure = NewAPIError("invalid_argument", err.Message());
    return out;
  }
  if (auto code = GetErrorCode(err)) {
    out.Code = code;
    return out;
  }
  out.Failure = NewFailure(err);
  return out;
}

// Expects a real error, since it reads the message without testing for one.
base::Error NewFailure(const base::Error& err) {
  return NewAPIError(IsOutsideVault(err) ? "invalid_argument" : "internal", err.Message());
}

// The missing vault gets a fixed text, while other errors keep their own message under "internal".
base::Error NewCurrentVaultError(const base::Error& err) {
  if (base::Is(err, hd::ErrNoVault())) return NewAPIError("failed_precondition", "no vault is open");
  return NewAPIError("internal", err.Message());
}

base::Error NewVaultError(const base::Error& err) {
  return NewAPIError(base::Is(err, hd::ErrVaultNotListed()) ? "not_found" : "internal", err.Message());
}

}  // namespace quorl::plugins::views_flashcards_studio::commands
