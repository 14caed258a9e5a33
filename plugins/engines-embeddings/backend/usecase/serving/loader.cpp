/*
 * Defines the sentinel error that ModelLoader::Get compares against to decide on another open.
 */
#include "engines-embeddings/backend/usecase/serving/loader.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {

QUORL_DEFINE_ERROR(ErrModelChanged, kAborted, "the model was changed while it opened")

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
