/*
 * Gives the two fixed errors their codes and texts: a closed embedder is internal, an unchosen
 * connection a failed precondition.
 */
#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::ports {

QUORL_DEFINE_ERROR(ErrEmbedderClosed, kInternal, "the embedder is closed")
QUORL_DEFINE_ERROR(ErrChooseConnection, kFailedPrecondition, "choose a connection in the settings of Vector Embeddings")

}  // namespace quorl::plugins::engines_embeddings::backend::ports
