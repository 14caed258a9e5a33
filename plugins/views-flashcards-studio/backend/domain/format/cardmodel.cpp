/*
 * Reads a card model note into fields, templates and problems, lays a card out by a template, and
 * edits such a note. Reading takes the fields from the frontmatter and cuts the body at its level
 * 2 and 3 headings; a fault becomes a problem in the model, and reading goes on. Reading, laying
 * out and renaming find placeholders through one scanner, so they agree on what counts as one.
 * CardModelBody builds a new body with the same editing class that changes existing notes.
 */
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"

#include <unordered_set>

#include "base/unicode.h"
#include "shared/note/edit/text.h"
#include "views-flashcards-studio/backend/domain/format/scan.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

QUORL_DEFINE_ERROR(ErrNoSuchField, kNotFound, "this card model declares no field of that name")
QUORL_DEFINE_ERROR(ErrFieldExists, kAlreadyExists, "this card model already declares a field of that name")

namespace {

// tmpl is the template's index in the model, or -1 when the fault lies in the field list.
Problem OnTemplate(std::string_view fault, int64_t tmpl, std::string_view field, std::string detail) {
  return Problem{std::string(fault), -1, tmpl, std::string(field), std::move(detail)};
}

// name is a view into the scanned text, which must outlive the placeholder. end is one past the
// closing braces.
struct Placeholder {
  size_t start = 0, end = 0;
  std::string_view name;
};

// "{{", a run without braces (possibly empty), "}}".
std::vector<Placeholder> Placeholders(std::string_view text) {
  std::vector<Placeholder> out;
  size_t pos = 0;
  while ((pos = text.find("{{", pos)) != std::string_view::npos) {
    size_t k = pos + 2;
    while (k < text.size() && text[k] != '{' && text[k] != '}') ++k;
    // k is at most the text's size, where compare sees an empty rest and does not throw.
    if (text.compare(k, 2, "}}") == 0) {
      out.push_back({pos, k + 2, text.substr(pos + 2, k - pos - 2)});
      pos = k + 2;
    } else {
      // Moves on by one byte only, so "{{{Word}}" fails at 0 and is then found at 1 with the name
      // "Word".
      pos = pos + 1;
    }
  }
  return out;
}

// A placeholder the card has no value for vanishes with its braces. Inserted values are not
// scanned again, so braces inside a value stay as text.
std::string Replace(std::string_view text, const Card& card) {
  std::string out;
  size_t last = 0;
  for (const auto& p : Placeholders(text)) {
    out += text.substr(last, p.start - last);
    if (auto value = card.Value(p.name)) out += *value;
    last = p.end;
  }
  out += text.substr(last);
  return out;
}

std::string TemplateBlock(const CardTemplate& t) {
  std::vector<std::string> parts{HeadingLineOf(2, t.Name)};
  if (auto pre = TrimBlankLines(shared::note::edit::Normalize(t.Preamble)); !pre.empty()) parts.push_back(pre);
  for (const auto& [name, text] : {std::pair{"Front", &t.Front}, std::pair{"Back", &t.Back}}) {
    auto side = TrimBlankLines(shared::note::edit::Normalize(*text));
    // An empty side gets no heading either, so reading the block back reports that side as
    // missing.
    if (side.empty()) continue;
    parts.push_back(HeadingLineOf(3, name));
    parts.push_back(std::move(side));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

}  // namespace

CardModel ReadCardModel(const shared::note::domain::Note& note) {
  CardModel model;
  model.Ref = note.FileStat;
  std::unordered_set<std::string> declared;
  if (auto it = note.Frontmatter.find("fields"); it != note.Frontmatter.end() && it->second.is_list()) {
    for (const auto& item : it->second.items()) {
      // Entries that are no string or are blank are passed over without a problem. A kept name is
      // not trimmed, so placeholders must match it with its blanks.
      if (!item.is_string() || base::TrimSpace(item.string_value()).empty()) continue;
      const std::string& name = item.string_value();
      if (!declared.insert(name).second) {
        model.Problems.push_back(
            OnTemplate(fault::kTwoFields, -1, name, "two fields are called " + name + ", and the first stands"));
        continue;
      }
      model.Fields.push_back(name);
    }
  }
  if (model.Fields.empty()) {
    model.Problems.push_back(OnTemplate(
        fault::kNoFields, -1, "", "this card model declares no field, so a card cut by it has nothing to be named by"));
  }

  const std::string_view body = note.Body;
  const auto length = static_cast<int64_t>(body.size());
  const auto sections = Sections(body, 2, 3);
  size_t first = 0;
  while (first < sections.size() && sections[first].level != 2) ++first;
  // Level 3 headings before the first level 2 one belong to the preamble; with no level 2 heading
  // the whole body does.
  model.Preamble = shared::note::edit::Normalize(
      body.substr(0, first < sections.size() ? static_cast<size_t>(sections[first].head) : body.size()));
  // The furthest end of anything a template has claimed. It only grows, and what lies behind it
  // becomes the Tail.
  int64_t content = 0;
  auto reach = [&](int64_t end) { content = std::max(content, end); };
  for (size_t i = first; i < sections.size(); ++i) {
    if (sections[i].level != 2) continue;
    const ScannedSection& head = sections[i];
    const auto index = static_cast<int64_t>(model.Templates.size());
    CardTemplate t{head.name, "", "", ""};
    // A template reaches over the level 3 sections that follow its heading, up to the next level 2
    // one.
    size_t last = i;
    while (last + 1 < sections.size() && sections[last + 1].level == 3) ++last;
    const int64_t end = sections[last].to;
    struct Opening {
      const ScannedSection* s;
      bool front;
    };
    std::vector<Opening> openings;
    bool front = false, back = false;
    for (size_t j = i + 1; j <= last; ++j) {
      // Only the first "Front" and the first "Back", spelled exactly so, open a side. With Front,
      // Notes, Back, the Notes heading and its text stay part of the front, which runs to the Back
      // heading.
      if (sections[j].name == "Front" && !front) {
        front = true;
        openings.push_back({&sections[j], true});
      } else if (sections[j].name == "Back" && !back) {
        back = true;
        openings.push_back({&sections[j], false});
      }
    }
    // Headings count as claimed even with no text below them, or an empty template's heading would
    // turn up in the Tail.
    reach(HeadingContentEnd(body, head));
    auto pre = ReadTrimmedRun(body, head.from, openings.empty() ? end : openings[0].s->head);
    t.Preamble = pre.text;
    if (!pre.text.empty()) reach(pre.end);
    for (size_t k = 0; k < openings.size(); ++k) {
      const ScannedSection& side = *openings[k].s;
      auto run = ReadTrimmedRun(body, side.from, k + 1 < openings.size() ? openings[k + 1].s->head : end);
      reach(HeadingContentEnd(body, side));
      if (!run.text.empty()) reach(run.end);
      (openings[k].front ? t.Front : t.Back) = std::move(run.text);
    }
    // Asks for the headings, not for text: a side with a heading and nothing under it raises no
    // problem here, though Lay gives nothing for it. With both missing, the message names Front.
    if (!front || !back) {
      model.Problems.push_back(OnTemplate(fault::kTemplateSide, index, "",
                                          std::string("this template has no ") + (front ? "Back" : "Front") +
                                              ", and lays out nothing"));
    } else {
      const std::string both = t.Front + "\n" + t.Back;
      // An undeclared name placed twice is reported twice.
      for (const auto& p : Placeholders(both)) {
        if (declared.contains(std::string(p.name))) continue;
        model.Problems.push_back(OnTemplate(fault::kPlaceholder, index, p.name,
                                            "this template places " + std::string(p.name) +
                                                ", which the card model does not declare"));
      }
    }
    model.Templates.push_back(std::move(t));
    // The loop's own step then lands on the next level 2 section or past the end.
    i = last;
  }
  // Without templates the Preamble already holds the whole body, so a Tail would repeat it.
  if (!model.Templates.empty()) model.Tail = shared::note::edit::Normalize(body.substr(static_cast<size_t>(content)));
  (void)length;
  return model;
}

// One empty side is enough to leave both sides of the result empty.
Laid Lay(const CardTemplate& tmpl, const Card& card) {
  if (tmpl.Front.empty() || tmpl.Back.empty()) return {};
  return {Replace(tmpl.Front, card), Replace(tmpl.Back, card)};
}

base::Result<CardModelFile> CardModelFile::Open(std::string_view bytes) {
  auto doc = shared::note::edit::Document::Open(bytes);
  if (!doc) return base::Fail(doc.error());
  return CardModelFile(std::move(*doc));
}

std::vector<std::string> CardModelFile::Fields() const { return doc_.List("fields").value_or(std::vector<std::string>{}); }

base::Result<void> CardModelFile::SetFields(const std::vector<std::string>& names) { return doc_.SetList("fields", names); }

// Both name checks come before the first write, so a refused rename changes nothing. The field
// keeps its place in the list.
base::Result<void> CardModelFile::RenameField(std::string_view old_name, std::string_view new_name) {
  auto fields = Fields();
  auto at = std::find(fields.begin(), fields.end(), old_name);
  if (at == fields.end()) return base::Fail(WithDetail(ErrNoSuchField(), old_name));
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    // The renamed entry itself is skipped, so a rename to the same name passes.
    if (it != at && *it == new_name) return base::Fail(WithDetail(ErrFieldExists(), new_name));
  }
  *at = new_name;
  QUORL_RETURN_IF_ERROR(SetFields(fields));
  // A copy of the body: the placeholder names point into it and must stay valid while the document
  // is spliced.
  const std::string body = doc_.Body();
  const auto found = Placeholders(body);
  const std::string replacement = "{{" + std::string(new_name) + "}}";
  // From back to front, so a splice does not shift offsets still to be used: in "{{A}} {{A}}" the
  // one at 6 goes first, then the one at 0.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->name != old_name) continue;
    QUORL_RETURN_IF_ERROR(
        doc_.SpliceBody(static_cast<int64_t>(it->start), static_cast<int64_t>(it->end), replacement));
  }
  return base::Ok();
}

base::Result<void> CardModelFile::AddTemplate(const CardTemplate& tmpl) {
  return Insert(doc_, static_cast<int64_t>(doc_.Body().size()), TemplateBlock(tmpl));
}

// The flag says whether a write was tried, not whether it succeeded. An identifier already there
// is kept.
std::pair<bool, base::Result<void>> CardModelFile::WriteIdentifier(std::string_view id) {
  if (doc_.Identifier()) return {false, base::Ok()};
  return {true, doc_.SetIdentifier(id)};
}

base::Result<std::string> CardModelBody(std::string_view preamble, const std::vector<CardTemplate>& templates,
                                        std::string_view tail) {
  std::string start(preamble);
  // Ends the preamble's last line, so that what is added next does not run on from it.
  if (!start.empty() && !start.ends_with('\n')) start += '\n';
  auto file = CardModelFile::Open(shared::note::edit::Create("", start));
  if (!file) return base::Fail(file.error());
  for (const auto& t : templates) QUORL_RETURN_IF_ERROR(file->AddTemplate(t));
  std::string body = file->Body();
  // Mirrors ReadCardModel, which gives no Tail without templates: the tail is left out here.
  if (templates.empty()) return body;
  while (body.ends_with('\n')) body.pop_back();
  // The tail brings its own line breaks, so the body's are dropped first; with an empty tail the
  // result ends without one.
  body += tail;
  return body;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
