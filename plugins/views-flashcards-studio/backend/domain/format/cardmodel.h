// Card model notes: the fields a card carries (frontmatter list "fields") and
// the templates that lay a card out, each a level-2 section with "Front" and
// "Back" subsections whose texts place fields as {{name}}.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/document.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

struct CardTemplate {
  std::string Name;
  std::string Preamble;
  std::string Front;
  std::string Back;
  friend bool operator==(const CardTemplate&, const CardTemplate&) = default;
};

struct CardModel {
  FileStat Ref;
  std::vector<std::string> Fields;
  std::string Preamble;
  std::string Tail;
  std::vector<CardTemplate> Templates;
  std::vector<Problem> Problems;

  // The first declared field, or empty.
  std::string_view First() const { return Fields.empty() ? std::string_view() : std::string_view(Fields[0]); }
  friend bool operator==(const CardModel&, const CardModel&) = default;
};

// Reads the note's stat, frontmatter and body. Never fails.
CardModel ReadCardModel(const shared::note::domain::Note& note);

struct Laid {
  std::string Front;
  std::string Back;
  friend bool operator==(const Laid&, const Laid&) = default;
};
Laid Lay(const CardTemplate& tmpl, const Card& card);

// A card model body of a preamble, templates and a tail.
base::Result<std::string> CardModelBody(std::string_view preamble, const std::vector<CardTemplate>& templates,
                                        std::string_view tail);

// "this card model declares no field of that name"
const base::Error& ErrNoSuchField();
// "this card model already declares a field of that name"
const base::Error& ErrFieldExists();

// A card model note opened for editing in place.
class CardModelFile {
 public:
  static base::Result<CardModelFile> Open(std::string_view bytes);

  std::vector<std::string> Fields() const;
  base::Result<void> SetFields(const std::vector<std::string>& names);
  base::Result<void> RenameField(std::string_view old_name, std::string_view new_name);
  base::Result<void> AddTemplate(const CardTemplate& tmpl);
  // Writes the id when the frontmatter has no "id" key; true when it tried.
  std::pair<bool, base::Result<void>> WriteIdentifier(std::string_view id);
  std::string Bytes() const { return doc_.Bytes(); }
  const std::string& Body() const { return doc_.Body(); }

 private:
  explicit CardModelFile(shared::note::edit::Document doc) : doc_(std::move(doc)) {}
  shared::note::edit::Document doc_;
};

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
