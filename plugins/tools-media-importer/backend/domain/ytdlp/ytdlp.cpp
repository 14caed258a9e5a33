/*
 * Turns yt-dlp's info JSON and json3 captions into plain values. ParseInfo scans the whole text
 * first, then walks the outer members and hands each raw value it knows to a small reader for that
 * kind; a null counts as absent. ParseCues instead feeds the document to one streaming handler,
 * CueReader, which tracks its place with a stack and adds a cue when an event closes. TrimOverlaps
 * then sorts the cues and cuts their ends.
 */
#include "tools-media-importer/backend/domain/ytdlp/ytdlp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp {

namespace {

base::Error Bad(std::string what) { return base::NewError(base::ErrorCode::kInvalidArgument, std::move(what)); }

// One JSON value read as a single scalar: what it was, and its text.
struct Scalar {
  enum class Kind { kNull, kBool, kNumber, kString, kContainer } kind = Kind::kNull;
  std::string text;
};

// Records the outermost value only. depth_ counts the containers opened and is never lowered, so
// once a container was entered nothing inside it can replace value.
class ScalarReader final : public base::JsonHandler {
 public:
  Scalar value;
  base::Result<void> Null() override { return Set(Scalar::Kind::kNull, ""); }
  base::Result<void> Bool(bool b) override { return Set(Scalar::Kind::kBool, b ? "true" : "false"); }
  base::Result<void> Number(std::string_view literal) override { return Set(Scalar::Kind::kNumber, std::string(literal)); }
  base::Result<void> String(std::string s) override { return Set(Scalar::Kind::kString, std::move(s)); }
  base::Result<void> Key(std::string) override { return {}; }
  base::Result<void> BeginObject() override { return Container(); }
  base::Result<void> BeginArray() override { return Container(); }
  base::Result<void> EndObject() override { return {}; }
  base::Result<void> EndArray() override { return {}; }

 private:
  base::Result<void> Set(Scalar::Kind kind, std::string text) {
    if (depth_ == 0) value = Scalar{kind, std::move(text)};
    return {};
  }
  base::Result<void> Container() {
    if (depth_++ == 0) value = Scalar{Scalar::Kind::kContainer, ""};
    return {};
  }
  int depth_ = 0;
};

base::Result<Scalar> ReadScalar(std::string_view raw) {
  ScalarReader reader;
  auto end = base::ReadJson(raw, reader);
  if (!end) return base::Fail(end.error());
  return reader.value;
}

std::string_view KindName(Scalar::Kind kind) {
  switch (kind) {
    case Scalar::Kind::kNull: return "null";
    case Scalar::Kind::kBool: return "a boolean";
    case Scalar::Kind::kNumber: return "a number";
    case Scalar::Kind::kString: return "a text";
    case Scalar::Kind::kContainer: return "an object or list";
  }
  return "a value";
}

// A whole number written as one: "12", "-3"; not "1.5" or "1e3".
std::optional<int64_t> WholeNumber(std::string_view literal) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  // from_chars stops at the first character it cannot use: "1.5" gives 1 with end at the dot.
  // Comparing end with the literal's end refuses that, and ec refuses numbers that do not fit
  // int64_t.
  if (ec != std::errc() || end != literal.data() + literal.size()) return std::nullopt;
  return n;
}

base::Result<std::string> ReadText(std::string_view raw) {
  auto value = ReadScalar(raw);
  if (!value) return base::Fail(value.error());
  if (value->kind == Scalar::Kind::kNull) return std::string();
  if (value->kind != Scalar::Kind::kString) return base::Fail(Bad(base::Sprintf("%s is no text", std::string(KindName(value->kind)))));
  return std::move(value->text);
}

base::Result<int64_t> ReadWhole(std::string_view raw) {
  auto value = ReadScalar(raw);
  if (!value) return base::Fail(value.error());
  // A null size reads as 0, the same as a missing member.
  if (value->kind == Scalar::Kind::kNull) return 0;
  if (value->kind == Scalar::Kind::kNumber) {
    if (auto n = WholeNumber(value->text)) return *n;
    return base::Fail(Bad(base::Sprintf("%s is no whole number", value->text)));
  }
  return base::Fail(Bad(base::Sprintf("%s is no number", std::string(KindName(value->kind)))));
}

// Seconds with a fraction → whole milliseconds, cut toward zero and kept in range.
base::Result<int64_t> ReadMilliseconds(std::string_view raw) {
  auto value = ReadScalar(raw);
  if (!value) return base::Fail(value.error());
  if (value->kind == Scalar::Kind::kNull) return 0;
  if (value->kind != Scalar::Kind::kNumber) return base::Fail(Bad(base::Sprintf("%s is no number", std::string(KindName(value->kind)))));
  double seconds = 0;
  auto [end, ec] = std::from_chars(value->text.data(), value->text.data() + value->text.size(), seconds);
  // Catches literals beyond the range of a double, which from_chars reports through ec.
  if (ec != std::errc() || !std::isfinite(seconds)) return base::Fail(Bad(base::Sprintf("%s is out of range", value->text)));
  double ms = std::trunc(seconds * 1000);
  // int64_t ends near 9.22e18, so this bound keeps the cast defined even where seconds * 1000
  // became infinite.
  constexpr double kMax = 9.2e18;
  return static_cast<int64_t>(std::clamp(ms, -kMax, kMax));
}

base::Result<std::vector<std::string>> ReadLanguages(std::string_view raw) {
  std::vector<std::string> keys;
  size_t at = base::SkipJsonSpace(raw, 0);
  // A null means no languages and is caught here because the walk below expects an object. Four
  // letters are enough to tell, as ParseInfo has already scanned the text as valid JSON.
  if (raw.substr(at, 4) == "null") return keys;
  auto end = base::ForEachJsonMember(raw, 0, [&](std::string key, std::string_view) -> base::Result<void> {
    keys.push_back(std::move(key));
    return {};
  });
  if (!end) return base::Fail(end.error());
  // unique drops equal neighbours only, so the sort has to come first; a language listed twice
  // then counts once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The zero-width space U+200B lies just past this range and counts as text.
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    if (r.valid && IsUnicodeSpace(r.rune)) {
      // White space only marks a blank as due, and not before something was written. The blank is
      // added with the next character that is no space, so both ends come out trimmed: " a  b "
      // gives "a b".
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

base::Result<VideoInfo> ParseInfo(std::string_view bytes) {
  // Refuses invalid and too deeply nested text before anything else reads it.
  auto scanned = base::ScanJsonValue(bytes);
  if (!scanned) return base::Fail(scanned.error());
  // The scan returns the offset where the value ends, and only white space may follow it, so
  // {"title": "a"} trailing is refused.
  if (base::SkipJsonSpace(bytes, *scanned) != bytes.size()) return base::Fail(Bad("more after the info object"));

  VideoInfo info;
  int64_t filesize = 0, approx = 0;
  auto read = base::ForEachJsonMember(bytes, 0, [&](std::string key, std::string_view raw) -> base::Result<void> {
    base::Error err;
    // Takes the result of any of the readers: a value goes into its field, an error into err. At
    // most one reader runs for a member, so err belongs to the current key.
    auto check = [&](auto result, auto& into) {
      if (result) {
        into = std::move(*result);
      } else {
        err = result.error();
      }
    };
    if (key == "title") {
      check(ReadText(raw), info.Title);
    } else if (key == "language") {
      check(ReadText(raw), info.Language);
    } else if (key == "duration") {
      check(ReadMilliseconds(raw), info.Length);
    } else if (key == "filesize") {
      check(ReadWhole(raw), filesize);
    } else if (key == "filesize_approx") {
      check(ReadWhole(raw), approx);
    } else if (key == "subtitles") {
      check(ReadLanguages(raw), info.Captions);
    } else if (key == "automatic_captions") {
      check(ReadLanguages(raw), info.AutomaticCaptions);
    }
    // Unknown keys run no reader and leave err unset, so they pass whatever their value is.
    if (err) return base::Fail(base::Errorf("read %s: %w", key, err));
    return {};
  });
  if (!read) return base::Fail(read.error());
  {
    // Trimmed at both ends only; inner white space stays.
    std::string_view t = info.Title;
    // The kept part is the range from first up to, but not including, last. An all-blank title
    // brings first up to last and ends empty.
    size_t first = 0, last = t.size();
    while (first < last) {
      auto r = base::DecodeRune(t, first);
      if (!(r.valid && IsUnicodeSpace(r.rune))) break;
      first += r.size;
    }
    while (last > first) {
      // Steps back over UTF-8 continuation bytes to the start of the last character. U+00A0 is the
      // two bytes C2 A0, and decoding at A0 alone would not recognise it as a space.
      size_t start = last - 1;
      while (start > first && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
      auto r = base::DecodeRune(t, start);
      if (!(r.valid && IsUnicodeSpace(r.rune))) break;
      last = start;
    }
    // t views info.Title, so the new string is built in full before the old one is replaced.
    info.Title = std::string(t.substr(first, last - first));
  }
  // An unknown size is 0 by now, so the larger value is the known one: null and 1000 give 1000.
  info.Bytes = std::max(filesize, approx);
  return info;
}

namespace {

// Reads a json3 document as a stream: only the events and their segments
// are kept, everything else is passed over.
class CueReader final : public base::JsonHandler {
 public:
  std::vector<Cue> cues;

  base::Result<void> Null() override { return Value(Scalar::Kind::kNull, {}); }
  base::Result<void> Bool(bool) override { return Value(Scalar::Kind::kBool, {}); }
  base::Result<void> Number(std::string_view literal) override { return Value(Scalar::Kind::kNumber, literal); }
  base::Result<void> String(std::string value) override {
    // Segments are joined without a gap because they may split a word; any blank between words has
    // to come from the segments themselves.
    if (skip_ == 0 && Top() == Where::kSeg && key_ == "utf8") {
      text_ += value;
      return {};
    }
    return Value(Scalar::Kind::kString, {});
  }
  base::Result<void> Key(std::string key) override {
    // Keys inside a skipped container are ignored, so key_ goes on naming a member of the tracked
    // object around it.
    if (skip_ == 0) key_ = std::move(key);
    return {};
  }
  base::Result<void> BeginObject() override { return Open(true); }
  base::Result<void> BeginArray() override { return Open(false); }
  base::Result<void> EndObject() override { return Close(); }
  base::Result<void> EndArray() override { return Close(); }

 private:
  // The tracked places in nesting order: the document object, its events list, an event object,
  // its segs list and a segment object.
  enum class Where { kNone, kDoc, kEvents, kEvent, kSegs, kSeg };

  Where Top() const { return stack_.empty() ? Where::kNone : stack_.back(); }

  // Where a value at the current place goes, kNone to pass over it.
  Where Slot(bool object) const {
    switch (Top()) {
      case Where::kNone: return object ? Where::kDoc : Where::kNone;
      case Where::kDoc: return key_ == "events" && !object ? Where::kEvents : Where::kNone;
      case Where::kEvents: return object ? Where::kEvent : Where::kNone;
      case Where::kEvent: return key_ == "segs" && !object ? Where::kSegs : Where::kNone;
      case Where::kSegs: return object ? Where::kSeg : Where::kNone;
      case Where::kSeg: return Where::kNone;
    }
    return Where::kNone;
  }

  // Whether a container is wanted at the current place (a wrong kind fails).
  base::Result<void> Expect(std::string_view what, bool wanted) const {
    if (!wanted) return base::Fail(Bad(base::Sprintf("%s is no %s", key_.empty() ? "a value" : key_, std::string(what))));
    return {};
  }

  // Sorts a new container into one of three cases: a tracked place is pushed on stack_, a place
  // that needs another kind fails, and everything else is counted in skip_ until it closes.
  base::Result<void> Open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return {};
    }
    Where top = Top();
    Where slot = Slot(object);
    if (slot == Where::kNone) {
      // Known places hold a fixed kind; elsewhere anything is passed over.
      if (top == Where::kNone) return Expect("object", false);
      if (top == Where::kEvents || top == Where::kSegs) return Expect("object", false);
      if ((top == Where::kDoc && key_ == "events") || (top == Where::kEvent && key_ == "segs")) {
        return Expect("list", false);
      }
      if (top == Where::kEvent && (key_ == "tStartMs" || key_ == "dDurationMs" || key_ == "aAppend")) {
        return Expect("whole number", false);
      }
      if (top == Where::kSeg && key_ == "utf8") return Expect("text", false);
      // Nothing is pushed here, and the matching Close lowers the count again. For "pens": [{}]
      // skip_ goes 1, 2, 1, 0 while stack_ stays at the document.
      ++skip_;
      return {};
    }
    // Each event starts from zero, so one without a start or duration does not inherit those of
    // the event before it.
    if (slot == Where::kEvent) {
      start_ = duration_ = append_ = 0;
      text_.clear();
    }
    stack_.push_back(slot);
    // List items have no key of their own; with key_ empty, Expect names a bad one "a value"
    // rather than after the list.
    key_.clear();
    return {};
  }

  base::Result<void> Close() {
    if (skip_ > 0) {
      --skip_;
      return {};
    }
    Where top = Top();
    // The stack cannot be empty here: each container that was opened without an error either was
    // pushed or raised skip_.
    stack_.pop_back();
    // JSON members come in any order, so start, duration and segments are complete only when the
    // event closes.
    if (top == Where::kEvent) Finish();
    // Back in the containing object, the key that held this value is done.
    key_.clear();
    return {};
  }

  base::Result<void> Value(Scalar::Kind kind, std::string_view literal) {
    if (skip_ > 0) return {};
    Where top = Top();
    // This comes before the checks of kind, so a null is also accepted as the document, the events
    // list, an event or its segs.
    if (kind == Scalar::Kind::kNull) return {};  // a null leaves its field empty
    if (top == Where::kNone) return Expect("object", false);
    if (top == Where::kDoc && key_ == "events") return Expect("list", false);
    if (top == Where::kEvents || top == Where::kSegs) return Expect("object", false);
    if (top == Where::kSeg && key_ == "utf8") return Expect("text", false);
    if (top == Where::kEvent) {
      int64_t* into = key_ == "tStartMs" ? &start_ : key_ == "dDurationMs" ? &duration_ : key_ == "aAppend" ? &append_ : nullptr;
      if (key_ == "segs") return Expect("list", false);
      if (into != nullptr) {
        // The literal is judged as written: 1.5 and 1e3 are refused, and so is the text "1", which
        // arrives as kString.
        auto n = kind == Scalar::Kind::kNumber ? WholeNumber(literal) : std::nullopt;
        if (!n) return Expect("whole number", false);
        *into = *n;
      }
    }
    return {};
  }

  void Finish() {
    if (append_ != 0) return;
    std::string text = CollapseSpace(text_);
    // Events that hold nothing but line breaks or blanks collapse to nothing and give no cue.
    if (text.empty()) return;
    // Saturating: a hostile duration never wraps the end before the start.
    int64_t to = start_;
    // The room left is computed by subtraction, which cannot overflow for a positive duration,
    // while adding first could. Start 3000 with duration 1500 ends at 4500. A negative duration
    // ends before the start until TrimOverlaps raises it.
    if (duration_ > 0) to = start_ > std::numeric_limits<int64_t>::max() - duration_ ? std::numeric_limits<int64_t>::max() : start_ + duration_;
    else if (duration_ < 0) to = start_ < std::numeric_limits<int64_t>::min() - duration_ ? std::numeric_limits<int64_t>::min() : start_ + duration_;
    cues.push_back(Cue{std::move(text), start_, to});
  }

  // The tracked containers from the document inward; skipped ones never appear here.
  std::vector<Where> stack_;
  // How many skipped containers are open; while it is above 0, stack_ and key_ do not change.
  int skip_ = 0;
  std::string key_;
  int64_t start_ = 0, duration_ = 0, append_ = 0;
  std::string text_;
};

}  // namespace

base::Result<std::vector<Cue>> ParseCues(std::string_view bytes) {
  CueReader reader;
  auto end = base::ReadJson(bytes, reader);
  if (!end) return base::Fail(base::Errorf("read captions: %w", end.error()));
  // ReadJson stops after one value, so anything but white space behind it has to be refused here.
  if (base::SkipJsonSpace(bytes, *end) != bytes.size()) {
    return base::Fail(base::Errorf("read captions: %w", Bad("more after the document")));
  }
  TrimOverlaps(reader.cues);
  // The list is a member of reader, not a local variable, so without the move it would be copied.
  return std::move(reader.cues);
}

void TrimOverlaps(std::vector<Cue>& cues) {
  // Cues with the same start keep their document order.
  std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.From < b.From; });
  for (size_t i = 0; i < cues.size(); ++i) {
    // After the sort only the next cue can be the first to overlap. A cue from 1000 to 4000
    // followed by one at 2000 is cut to 2000.
    if (i + 1 < cues.size() && cues[i + 1].From < cues[i].To) cues[i].To = cues[i + 1].From;
    // The next start is never earlier than this one, so only a negative duration gets here: start
    // 6000 with -5 ends at 5995 and is raised to 6000.
    if (cues[i].To < cues[i].From) cues[i].To = cues[i].From;
  }
}

}  // namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp
