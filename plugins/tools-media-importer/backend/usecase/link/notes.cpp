/*
 * Turns notes into Link values and finds the link note that holds a given address. ReadLink and
 * FindByAddress both go through ReadLinkFile, which accepts a markdown note of type "link" with a
 * web address and answers anything else with ErrNotALinkNote. Addresses are compared and hashed in
 * their normalised form, so different spellings that normalise alike share one key. The vault is
 * added last, by NewLinkIn.
 */
#include "tools-media-importer/backend/usecase/link/notes.h"

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/markdown/markdown.h"
#include "tools-media-importer/backend/domain/address/address.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

QUORL_DEFINE_ERROR(ErrNotALinkNote, kNotFound, "this file is no link note holding a web address")

namespace {

namespace note = shared::note::domain;

// The "url" of a note when it is a text.
std::optional<std::string> URLOf(const note::Note& parsed) {
  auto it = parsed.Frontmatter.find("url");
  if (it == parsed.Frontmatter.end() || !it->second.is_string()) return std::nullopt;
  return it->second.string_value();
}

// A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "x/N.MD" counts
// as markdown.
bool HasMarkdownExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".md";
}

// Wraps the error with the path in front; base::Is still recognises it, and FindByAddress relies
// on that to skip a note.
base::Error NotALink(std::string_view path) { return base::Errorf("%s: %w", std::string(path), ErrNotALinkNote()); }

}  // namespace

// Leaves Vault unset. The key comes from the address passed in, while URL keeps the note's own
// spelling, or is empty when there is none.
Link NewLink(std::string_view path, std::string_view address, std::string_view bytes) {
  note::Note parsed = plugin::sdk::host::markdown::Parse(bytes, {});
  Link link;
  link.Path = std::string(path);
  link.Address = std::string(address);
  link.Key = note::HashContent(address);
  link.URL = URLOf(parsed).value_or("");
  return link;
}

base::Result<Link> NewLinkIn(const base::Context& ctx, const plugin::sdk::host::VaultSelector& vaults,
                             std::string_view path, std::string_view address, std::string_view bytes) {
  auto vault = vaults.GetVault(ctx);
  if (!vault) return base::Fail(vault.error());
  Link link = NewLink(path, address, bytes);
  link.Vault = vault->ID;
  return link;
}

namespace {

// A link note as read: its normalised address and its bytes.
struct LinkFile {
  std::string address;
  std::string bytes;
};

base::Result<LinkFile> ReadLinkFile(const base::Context& ctx, const plugin::sdk::host::FileReader& files,
                                    std::string_view path) {
  // Checked first, so a file of another kind is never read.
  if (!HasMarkdownExtension(path)) return base::Fail(NotALink(path));
  auto read = files.Read(ctx, path);
  if (!read) return base::Fail(read.error());
  note::Note parsed = plugin::sdk::host::markdown::Parse(read->Content, read->Stat);
  auto url = URLOf(parsed);
  if (!(parsed.Type == "link") || !url || url->empty()) return base::Fail(NotALink(path));
  auto address = domain::address::Parse(*url);
  if (!address) {
    // Wraps both errors, so a caller can match the general one and still see why the address was
    // refused.
    return base::Fail(base::Errorf("%s: %w: %w", std::string(path), ErrNotALinkNote(), address.error()));
  }
  return LinkFile{std::move(*address), std::move(read->Content)};
}

}  // namespace

base::Result<Link> ReadLink(const base::Context& ctx, const plugin::sdk::host::FileReader& files,
                            const plugin::sdk::host::VaultSelector& vaults, std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(LinkFile file, ReadLinkFile(ctx, files, path));
  return NewLinkIn(ctx, vaults, path, file.address, file.bytes);
}

// The address has to be normalised already, as it is compared with parsed ones. The first match in
// the lookup's order wins, and no match is an empty optional, not an error.
base::Result<std::optional<Link>> FindByAddress(const base::Context& ctx, const plugin::sdk::host::NoteLookup& notes,
                                                const plugin::sdk::host::FileReader& files,
                                                const plugin::sdk::host::VaultSelector& vaults,
                                                std::string_view address) {
  auto paths = notes.GetPathsOfType(ctx, note::NoteType("link"));
  if (!paths) return base::Fail(paths.error());
  for (const std::string& path : *paths) {
    auto file = ReadLinkFile(ctx, files, path);
    if (!file) {
      // The lookup may name a note that has since vanished or changed. Those are passed over, but
      // another failure ends the search, since "not found" would then be a guess.
      if (base::Is(file.error(), ErrNotALinkNote()) ||
          base::Is(file.error(), plugin::sdk::host::domain::ErrNotFound())) {
        continue;
      }
      return base::Fail(file.error());
    }
    // The vault is asked for the match only: one call for each note read.
    if (file->address != address) continue;
    QUORL_ASSIGN_OR_RETURN(Link link, NewLinkIn(ctx, vaults, path, file->address, file->bytes));
    return std::optional<Link>(std::move(link));
  }
  return std::optional<Link>();
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
