/*
 * Reads a note's contents and collects its links and backlinks, each through a vault port. Reading
 * opens a reader for the vault, wraps it for the shared note edit and lets that decide the
 * outcome; links come from two index queries in turn.
 */
#include "views-flashcards-studio/backend/usecase/note/note.h"

#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::usecase::note {

namespace edit = shared::note::edit;

// Hands on the note edit's own error object, so a test by identity matches whichever name is used.
const base::Error& ErrIndexOutdated() { return edit::ErrIndexOutdated(); }
const base::Error& ErrTooLarge() { return edit::ErrTooLarge(); }

namespace {

// The vault port's reader under the note edit's reader interface.
class PortReader final : public edit::Reader {
 public:
  explicit PortReader(ports::VaultReader& inner) : inner_(inner) {}
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) override {
    return inner_.Read(ctx, path);
  }
  base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) override {
    return inner_.StatFile(ctx, path);
  }

 private:
  ports::VaultReader& inner_;
};

}  // namespace

base::Result<Contents> Read::Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, Readers->Open(vault));
  // The adapter only borrows the reader, which must stay alive until the read returns.
  PortReader adapted(*reader);
  return edit::Read(ctx, adapted, path);
}

base::Result<NoteLinks> ShowLinks::Execute(const base::Context& ctx, const Vault& vault,
                                           std::string_view path) const {
  NoteLinks out;
  QUORL_ASSIGN_OR_RETURN(out.Links, Links->GetLinks(ctx, vault.ID, path));
  QUORL_ASSIGN_OR_RETURN(out.Backlinks, Links->GetBacklinks(ctx, vault.ID, path));
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::note
