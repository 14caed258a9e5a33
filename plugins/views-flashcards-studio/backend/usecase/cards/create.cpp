/*
 * Turns a request for a deck, preset or card model into a new markdown note, and works out which
 * folder a given row belongs to. The three public creators choose a type and a body and all end in
 * Note, which names the file after the title, folds the path, takes a fresh id, fills in the
 * frontmatter and then writes. Title, path, id and document are all settled before the writer is
 * opened, so a refusal at those steps leaves no file behind. The index comes last, once the note
 * exists, so its failure is returned beside a filled result and not in place of it.
 */
#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/transaction.h"
#include "shared/note/ulid/ulid.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {

QUORL_DEFINE_ERROR(ErrNoFieldsGiven, kInvalidArgument, "a card model declares at least one field")
QUORL_DEFINE_ERROR(ErrOutsideVault, kInvalidArgument, "the path leaves the vault")

namespace {

namespace edit = shared::note::edit;

// A slash-separated path with "." parts dropped and ".." parts folded.
std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that an empty path or a trailing slash yields one last empty part,
  // which is dropped; start then passes the size and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." takes back the folder before it but not an earlier ".." that was kept:
      // "words/../../x" drops "words", keeps the second ".." and gives "../x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // Kept so that the caller can see the path climb out. A rooted path has nothing above it
        // and drops the part, so "/../x" gives "/x".
        parts.emplace_back("..");
      }
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Lets the id generator draw from the plugin's entropy port. It holds a reference, so the port
// must outlive the generator, and it reports the whole span as filled.
struct FillReader final : shared::note::ulid::Entropy {
  explicit FillReader(ports::Entropy& e) : e(e) {}
  ports::Entropy& e;
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    e.Fill(out);
    return out.size();
  }
};

}  // namespace

// The request's Fields and Templates have no effect here, since Note writes fields for card models
// only.
base::Partial<CreateNoteResult> Create::Deck(const base::Context& ctx, const Vault& vault, const New& request) const {
  return Note(ctx, vault, "deck", request, request.Body);
}

base::Partial<CreateNoteResult> Create::Preset(const base::Context& ctx, const Vault& vault,
                                               const New& request) const {
  return Note(ctx, vault, "preset", request, request.Body);
}

// Fields are required even when a body is given. Templates, when present, produce the body and
// request.Body is then left unused.
base::Partial<CreateNoteResult> Create::CardModel(const base::Context& ctx, const Vault& vault,
                                                  const New& request) const {
  if (request.Fields.empty()) return {{}, base::Errorf("%w: %q was given none", ErrNoFieldsGiven(), request.Title)};
  std::string body = request.Body;
  if (!request.Templates.empty()) {
    auto made = format::CardModelBody("", request.Templates, "");
    if (!made) return {{}, made.error()};
    // Measured on the body made from the templates, before the frontmatter is added.
    if (static_cast<int64_t>(made->size()) > kCardModelLimit) {
      return {{}, base::Errorf("a card model of %d bytes is more than this writes at once, which is %d",
                               static_cast<int64_t>(made->size()), kCardModelLimit)};
    }
    body = std::move(*made);
  }
  return Note(ctx, vault, "card-model", request, body);
}

base::Partial<CreateNoteResult> Create::Note(const base::Context& ctx, const Vault& vault, std::string_view type,
                                             const New& request, std::string_view body) const {
  const std::string title(base::TrimSpace(request.Title));
  auto name = shared::note::domain::Filename(title);
  if (!name) return {{}, name.error()};
  const std::string joined = request.Path.empty() ? name->Name + ".md" : request.Path + "/" + name->Name + ".md";
  // Folding first lets a plain prefix check find a climb in the middle of the path: folder
  // "a/../.." with title "x" becomes "../x.md".
  const std::string path = CleanPath(joined);
  // Refused before any host call: the vault's writer is not the only guard.
  if (path.starts_with('/') || path == ".." || path.starts_with("../")) {
    return {{}, base::Errorf("%s: %w", path, ErrOutsideVault())};
  }
  if (config_.Entropy == nullptr) return {{}, shared::note::ulid::ErrNoEntropy()};
  const shared::note::ulid::Generator ids{std::make_shared<FillReader>(*config_.Entropy)};
  auto id = ids.NewID(config_.Now ? config_.Now->Now() : base::Time::Now());
  if (!id) return {{}, id.error()};
  // The new note is opened as a document so that the type, fields and title below are set as edits
  // to its frontmatter.
  auto doc = edit::Document::Open(edit::Create(*id, body));
  if (!doc) return {{}, doc.error()};
  if (auto set = doc->SetScalar("type", type); !set) return {{}, set.error()};
  if (type == "card-model") {
    if (auto set = doc->SetList("fields", request.Fields); !set) return {{}, set.error()};
  }
  // A title such as "a/b" cannot be a file name as it stands, so the document keeps the wording
  // that the name has lost.
  if (!name->Exact) {
    if (auto set = doc->SetTitle(title); !set) return {{}, set.error()};
  }
  auto writer = config_.Writers->Open(vault);
  if (!writer) return {{}, writer.error()};
  if (auto made = (*writer)->Create(ctx, path, doc->Bytes()); !made) return {{}, made.error()};
  CreateNoteResult result{path, *id, title};
  if (config_.Index) {
    // The note is already on disk here, so the caller gets its path and id together with the error
    // and must not create it again.
    if (auto indexed = config_.Index(ctx, vault, {path}); !indexed) {
      return {std::move(result), edit::WrapIndexOutdated(indexed.error(), {path})};
    }
  }
  return {std::move(result), {}};
}

base::Result<std::string> GetRowFolder(const base::Context& ctx, ports::VaultReader& reader, std::string_view row) {
  if (row.empty()) return std::string();
  auto stat = reader.StatFile(ctx, row);
  if (!stat) {
    // This error is taken to mean that the row is itself a folder, which is then the answer:
    // "words" gives "words".
    if (base::Is(stat.error(), edit::ErrNotANote())) return std::string(row);
    if (base::Is(stat.error(), base::ErrNotExist())) {
      return base::Fail(base::Errorf("%s: %w", row, base::NewError("no such file or folder")));
    }
    return base::Fail(stat.error());
  }
  const size_t slash = row.rfind('/');
  // "words/x.md" gives "words", while "top.md" has no slash and gives the empty string, which Note
  // reads as the top of the vault.
  return slash == std::string_view::npos ? std::string() : std::string(row.substr(0, slash));
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
