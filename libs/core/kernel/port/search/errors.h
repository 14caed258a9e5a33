// Failures that search tells apart from others.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::search {

// "the words query is not valid FTS5": a words expression that the full-text
// engine refused; search reports it to the user rather than as a fault.
const base::Error& ErrInvalidWordsQuery();

// "the vectors are kept under another recipe": a search by meaning under a
// recipe other than the one whose vectors fill the coarse index; search then
// answers no meaning results instead of failing.
const base::Error& ErrVectorsOfOtherRecipe();

// "the function rejects these arguments": a plugin refused the arguments of
// a search-function call; the query reports it as a problem at the call.
const base::Error& ErrFunctionRejectsArguments();

}  // namespace quorl::core::kernel::port::search
