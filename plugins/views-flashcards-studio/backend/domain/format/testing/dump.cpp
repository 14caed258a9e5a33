/*
 * Writes decks and card models as indented JSON and compares such text with golden files. Both
 * Dump functions append to one string through Key, Num and List, so the order of the calls is the
 * order of the members in the output. No JSON writer tracks the nesting: the caller passes the
 * indent and says which member is the last.
 */
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace quorl::plugins::views_flashcards_studio::domain::format::testing {
namespace {

// The last member of an object must be written with last set, since that alone leaves out the
// comma that JSON forbids there.
void Key(std::string& out, std::string_view indent, std::string_view key, std::string_view text, bool last = false) {
  out += indent;
  base::AppendJsonString(out, key);
  out += ": ";
  base::AppendJsonString(out, text);
  out += last ? "\n" : ",\n";
}

void Num(std::string& out, std::string_view indent, std::string_view key, int64_t n, bool last = false) {
  out += indent;
  base::AppendJsonString(out, key);
  out += ": " + std::to_string(n);
  out += last ? "\n" : ",\n";
}

// Writes an array of objects. The callback gets the indent for its members and must append to the
// same out, closing with a member marked last; List adds the braces and the commas between items.
template <typename T, typename Fn>
void List(std::string& out, std::string_view indent, std::string_view key, const std::vector<T>& items, Fn&& each,
          bool last = false) {
  out += indent;
  base::AppendJsonString(out, key);
  if (items.empty()) {
    out += ": []";
  } else {
    out += ": [\n";
    // Two spaces for the item's braces and two more for the members within them.
    const std::string inner = std::string(indent) + "    ";
    for (size_t i = 0; i < items.size(); ++i) {
      out += std::string(indent) + "  {\n";
      each(inner, items[i]);
      out += std::string(indent) + (i + 1 < items.size() ? "  },\n" : "  }\n");
    }
    out += std::string(indent) + "]";
  }
  out += last ? "\n" : ",\n";
}

// Ends its list without a comma, so it has to be the last member written in both dumps.
void Problems(std::string& out, const std::vector<Problem>& problems) {
  List(out, "  ", "problems", problems, [&](const std::string& in, const Problem& p) {
    Key(out, in, "fault", p.Fault);
    Num(out, in, "card", p.Card);
    Num(out, in, "template", p.Template);
    Key(out, in, "field", p.Field);
    Key(out, in, "detail", p.Detail, true);
  }, true);
}

}  // namespace

std::string Dump(const Deck& deck) {
  std::string out = "{\n";
  Key(out, "  ", "preamble", deck.Preamble);
  Key(out, "  ", "tail", deck.Tail);
  List(out, "  ", "sections", deck.Sections, [&](const std::string& in, const Section& s) {
    Key(out, in, "name", s.Name);
    Key(out, in, "preamble", s.Preamble, true);
  });
  List(out, "  ", "cards", deck.Cards, [&](const std::string& in, const Card& c) {
    Key(out, in, "heading", c.Heading);
    Key(out, in, "cardId", c.CardID);
    Key(out, in, "cardModelLink", c.CardModelLink);
    Key(out, in, "preamble", c.Preamble);
    Num(out, in, "section", c.Section);
    List(out, in, "values", c.Values, [&](const std::string& in2, const Value& v) {
      Key(out, in2, "field", v.Field);
      Key(out, in2, "text", v.Text, true);
    }, true);
  });
  Problems(out, deck.Problems);
  out += "}\n";
  return out;
}

std::string Dump(const CardModel& model) {
  std::string out = "{\n";
  // An array of plain strings, which List cannot write because it puts each item in braces.
  out += "  \"fields\": " + base::JsonArray(std::span<const std::string>(model.Fields)) + ",\n";
  Key(out, "  ", "preamble", model.Preamble);
  Key(out, "  ", "tail", model.Tail);
  List(out, "  ", "templates", model.Templates, [&](const std::string& in, const CardTemplate& t) {
    Key(out, in, "name", t.Name);
    Key(out, in, "preamble", t.Preamble);
    Key(out, in, "front", t.Front);
    Key(out, in, "back", t.Back, true);
  });
  Problems(out, model.Problems);
  out += "}\n";
  return out;
}

// Binary mode keeps line endings as they are on disk, which byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string CheckGolden(const std::filesystem::path& path, std::string_view text) {
  // Only the variable's presence counts, not its value. An updating run compares nothing and
  // reports agreement.
  if (std::getenv("QUORL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return "";
  }
  // Asked before reading, because ReadFile would turn a missing file into empty text and the
  // message would say "differs".
  if (!std::filesystem::exists(path)) return "no golden file " + path.string();
  if (ReadFile(path) != text) return "differs from " + path.string();
  return "";
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format::testing
