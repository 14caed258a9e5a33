/*
 * Gives the search errors their codes and messages: two refuse what the caller passed, one the
 * state of the stored vectors.
 */
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::port::search {

QUORL_DEFINE_ERROR(ErrInvalidWordsQuery, kInvalidArgument, "the words query is not valid FTS5")

QUORL_DEFINE_ERROR(ErrVectorsOfOtherRecipe, kFailedPrecondition, "the vectors are kept under another recipe")

QUORL_DEFINE_ERROR(ErrFunctionRejectsArguments, kInvalidArgument, "the function rejects these arguments")

}  // namespace quorl::core::kernel::port::search
