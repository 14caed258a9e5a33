// The error codes of the flashcards view API and how the errors of the card
// use cases become codes, create messages and JSON API failures. A code
// travels inside a successful answer; a failure is an APIError.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::commands {

enum class ErrorCode {
  kConflict,
  kNotText,
  kNotFound,
  kTooLarge,
  kNotADeck,
  kNotANote,
  kUnreadable,
  kInvalidName,
  kNotAPreset,
  kAlreadyExists,
  kDeckTooLarge,
  kBodyUnwritable,
  kNotACardModel,
};

// "conflict", "not_text", ...: the code as the view reads it.
std::string_view CodeText(ErrorCode code);

// The code of a use-case error, looked for through wrapping and joining;
// none for an error the view cannot act on.
std::optional<ErrorCode> GetErrorCode(const base::Error& err);

// The message a create command fails with for a refused create.
std::string DescribeCreate(ErrorCode code);

// A create's outcome for the view: the note made (also when only the index
// update failed), or a code, or a failure.
struct Classified {
  usecase::cards::CreateNoteResult Result;
  std::optional<ErrorCode> Code;
  bool IndexOutdated = false;
  base::Error Failure;  // an APIError
};
Classified ClassifyCreate(usecase::cards::CreateNoteResult result, const base::Error& err);

// "invalid_argument" for a path outside the vault, else "internal".
base::Error NewFailure(const base::Error& err);
// "failed_precondition" "no vault is open" when the window shows none.
base::Error NewCurrentVaultError(const base::Error& err);
// "not_found" for a vault the host does not list.
base::Error NewVaultError(const base::Error& err);

}  // namespace quorl::plugins::views_flashcards_studio::commands
