/*
 * Turns the bytes of a note file into a domain::Note, recording bad frontmatter in the note. Parse
 * and ParseFrontmatter share ParseNote, which splits the content, decodes the frontmatter, copies
 * the body and reads title, ID and type from the decoded values. The scan for headings and links
 * is the one step ParseFrontmatter leaves out.
 */
#include "shared/note/markdown/parse.h"

#include <utility>

#include "base/unicode.h"
#include "shared/note/markdown/internal.h"
#include "shared/note/ulid/ulid.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::markdown {
namespace internal {

// On an error values stays empty, so later lookups find no key and fall back to their defaults.
DecodedFrontmatter DecodeFrontmatter(std::string_view text) {
  DecodedFrontmatter out;
  auto decoded = yaml::DecodeMapping(text);
  if (!decoded) {
    out.error = decoded.error().Message();
    return out;
  }
  // The keys must be distinct here; a repeated key is a decoding error and has already returned
  // above.
  out.values = domain::Frontmatter::FromUniqueKeys(std::move(decoded->mutable_members()));
  return out;
}

}  // namespace internal

namespace {

using yaml::Value;

// Sets ID from "id", or gives its problem; nothing when the key is absent.
std::optional<std::string> ReadID(const domain::Frontmatter& frontmatter, domain::Note& note) {
  const auto it = frontmatter.find("id");
  if (it == frontmatter.end()) return std::nullopt;
  if (!it->second.is_string()) return "id is not text";
  const std::string& id = it->second.string_value();
  // Checked as written, without trimming: an ID with a blank before it is a problem, and note.ID
  // stays empty.
  if (!ulid::Valid(id)) return "id " + id + " is not a ULID";
  note.ID = id;
  return std::nullopt;
}

// Sets Type from "type" when it is text that is not blank, as written.
std::optional<std::string> ReadType(const domain::Frontmatter& frontmatter, domain::Note& note) {
  // The default goes in first, so each early return below leaves the note with a type.
  note.Type = domain::NoteType(domain::kDefaultNoteType);
  const auto it = frontmatter.find("type");
  if (it == frontmatter.end() || it->second.is_null()) return std::nullopt;
  if (!it->second.is_string()) return "type is not text";
  const std::string& type = it->second.string_value();
  if (!base::TrimSpace(type).empty()) note.Type = domain::NoteType(type);
  return std::nullopt;
}

// A title that is missing, blank or not text falls back to the file name without a problem being
// recorded.
std::string ReadTitle(const domain::Frontmatter& frontmatter, std::string_view path) {
  const auto it = frontmatter.find("title");
  if (it != frontmatter.end() && it->second.is_string()) {
    const std::string_view title = base::TrimSpace(it->second.string_value());
    if (!title.empty()) return std::string(title);
  }
  return internal::TitleFromPath(path);
}

}  // namespace

namespace {

domain::Note ParseNote(std::string_view content, const domain::FileStat& stat, bool scan_body) {
  domain::Note note;
  note.FileStat = stat;

  const internal::SplitFile split = internal::SplitFrontmatter(content);
  // A blank block is not decoded, so it gives neither values nor an error.
  if (split.has_frontmatter && !base::TrimSpace(split.frontmatter).empty()) {
    internal::DecodedFrontmatter decoded = internal::DecodeFrontmatter(split.frontmatter);
    note.Frontmatter = std::move(decoded.values);
    note.FrontmatterErr = std::move(decoded.error);
  }

  // Without a frontmatter block this is the whole content, byte order mark included.
  note.Body = std::string(split.body);
  note.Title = ReadTitle(note.Frontmatter, stat.Path);

  if (scan_body) {
    // The frontmatter links go first and the body's follow as they are
    // found, so the body's links are never held twice.
    internal::FrontmatterLinkList front = internal::FrontmatterLinks(note.Frontmatter);
    internal::BodyParts body = internal::ScanBody(split.body, true, true, front.links);
    note.Headings = std::move(body.headings);
    note.Links = std::move(body.links);
    // This assignment replaces the list, so it must come before ReadID and ReadType append to it.
    note.Problems = std::move(front.problems);
  }

  if (auto problem = ReadID(note.Frontmatter, note)) note.Problems.push_back(std::move(*problem));
  if (auto problem = ReadType(note.Frontmatter, note)) note.Problems.push_back(std::move(*problem));
  return note;
}

}  // namespace

domain::Note Parse(std::string_view content, const domain::FileStat& stat) { return ParseNote(content, stat, true); }

domain::Note ParseFrontmatter(std::string_view content, const domain::FileStat& stat) {
  return ParseNote(content, stat, false);
}

}  // namespace quorl::shared::note::markdown
