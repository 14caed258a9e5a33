/*
 * Defines the sentinel errors of the plugin search service, each pairing a status code with a
 * fixed message; a changed code changes what plugins read.
 */
#include "base/error.h"
#include "core/kernel/port/hostsearch/access.h"

namespace quorl::core::kernel::port::hostsearch {

// Failed precondition is for the state of installation or model, invalid argument for the call's
// own values.
QUORL_DEFINE_ERROR(ErrNoSearchSource, kFailedPrecondition, "the installation has no search source")
QUORL_DEFINE_ERROR(ErrRecipeMismatch, kFailedPrecondition, "the recipe is not the one of the model in use")
QUORL_DEFINE_ERROR(ErrInvalidFloor, kInvalidArgument, "a floor is a cosine similarity above 0 and at most 1")
QUORL_DEFINE_ERROR(ErrLimitExceeded, kInvalidArgument, "the call exceeds the limits of one call")
QUORL_DEFINE_ERROR(ErrEmbeddingFailed, kUnavailable, "the embedding model could not answer")
QUORL_DEFINE_ERROR(ErrInvalidQuery, kInvalidArgument, "a query vector does not match the vectors of the index")

}  // namespace quorl::core::kernel::port::hostsearch
