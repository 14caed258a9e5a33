/*
 * Passes the file tools' input to the files use case and puts its answer, or its error, into their
 * terms.
 */
#include "agents-tools-vault/backend/wire/fileswire/fileswire.h"

namespace quorl::plugins::agents_tools_vault::backend::fileswire {

base::Result<api::FileReadOutput> ReadFile(const base::Context& ctx, const files::UseCase& uc,
                                           const api::FileReadInput& in) {
  QUORL_ASSIGN_OR_RETURN(files::Slice slice, uc.Read(ctx, in.path, in.start, in.length));
  api::FileReadOutput out;
  out.path = std::move(slice.Path);
  // Counts the bytes of the text returned and must come before the move, which leaves slice.Text
  // unspecified.
  out.length = static_cast<int64_t>(slice.Text.size());
  out.text = std::move(slice.Text);
  out.start = slice.Start;
  out.size = slice.Size;
  out.fingerprint = std::move(slice.Fingerprint);
  return out;
}

base::Result<api::FileCreateOutput> CreateFile(const base::Context& ctx, const files::UseCase& uc,
                                               const api::FileCreateInput& in) {
  QUORL_ASSIGN_OR_RETURN(int64_t size, uc.Create(ctx, in.path, in.text));
  // Gives back the path as the caller wrote it, while ReadFile reports the one the use case
  // returns.
  return api::FileCreateOutput{in.path, size};
}

}  // namespace quorl::plugins::agents_tools_vault::backend::fileswire
