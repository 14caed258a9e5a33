#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::port::search {

const base::Error& ErrInvalidWordsQuery() {
  static const base::Error err = base::NewError("the words query is not valid FTS5");
  return err;
}

const base::Error& ErrVectorsOfOtherRecipe() {
  static const base::Error err = base::NewError("the vectors are kept under another recipe");
  return err;
}

const base::Error& ErrFunctionRejectsArguments() {
  static const base::Error err = base::NewError("the function rejects these arguments");
  return err;
}

}  // namespace quorl::core::kernel::port::search
