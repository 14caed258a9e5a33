/*
 * Reads a tokenizer JSON file and turns its steps into objects that run over text.
 * ParseTokenizerFile cuts the top level into Steps, a type name with its fields; BuildNormalizers
 * and BuildPreTokenizer pick a class by that name and recurse into a Sequence, while
 * Template::FromStep reads the layouts that place special tokens around one or two id lists.
 * Normalizers map a string to a string, and pre-tokenizers map a list of pieces to a new list.
 * Settings that cannot be honoured fail while building, since Apply has no way to report an error.
 */
#include "shared/tokenizer/steps.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/tokenizer/charsmap.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {
namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::NewError;
using base::Result;

// "%s: %w" around a failed read of key.
template <typename T>
Result<T> Keyed(Result<T> r, std::string_view key) {
  if (!r) return Fail(base::Wrap(r.error(), key));
  return r;
}

bool IsWhiteSpace(char32_t c) { return base::IsSpace(c); }

// ---- normalizers ----

class CharsmapNormalizer : public Normalizer {
 public:
  explicit CharsmapNormalizer(Charsmap map) : map_(std::move(map)) {}
  std::string Apply(std::string_view text) const override { return map_.Normalize(text); }

 private:
  Charsmap map_;
};

// Trims by character rather than by byte, so white space of several bytes goes as a whole. An
// invalid byte ends the trimming on its side and stays in the text.
class StripNormalizer : public Normalizer {
 public:
  StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
  std::string Apply(std::string_view text) const override {
    size_t start = 0;
    size_t end = text.size();
    if (left_) {
      while (start < end) {
        const auto r = base::DecodeRune(text, start);
        if (!r.valid || !IsWhiteSpace(r.rune)) break;
        start += r.size;
      }
    }
    if (right_) {
      while (end > start) {
        // Step back to the start of the last character.
        size_t at = end - 1;
        while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
        const auto r = base::DecodeRune(text, at);
        // The step back can pass a stray continuation byte and land on an earlier character. For a
        // space followed by byte 0x80, at reaches the space, whose size of 1 does not lead to end,
        // so the loop stops and the stray byte is kept.
        if (!r.valid || at + r.size != end || !IsWhiteSpace(r.rune)) break;
        end = at;
      }
    }
    return std::string(text.substr(start, end - start));
  }

 private:
  bool left_;
  bool right_;
};

// The pattern must not be empty: find would then match at pos without moving it and the loop would
// not end. BuildReplace refuses such a pattern. Inserted content is not searched again, so
// replacing "aa" with "a" turns "aaaa" into "aa".
class StringReplaceNormalizer : public Normalizer {
 public:
  StringReplaceNormalizer(std::string pattern, std::string content)
      : pattern_(std::move(pattern)), content_(std::move(content)) {}
  std::string Apply(std::string_view text) const override {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
      const size_t at = text.find(pattern_, pos);
      if (at == std::string_view::npos) break;
      out.append(text.substr(pos, at - pos));
      out += content_;
      pos = at + pattern_.size();
    }
    out.append(text.substr(pos));
    return out;
  }

 private:
  std::string pattern_;
  std::string content_;
};

class RegexReplaceNormalizer : public Normalizer {
 public:
  RegexReplaceNormalizer(std::unique_ptr<RE2> re, std::string content) : re_(std::move(re)), content_(std::move(content)) {}
  std::string Apply(std::string_view text) const override {
    // Replace-all with the usual rules: matches left to right, no
    // replacement for an empty match right after another match, and the
    // search always moves on by at least one character.
    std::string out;
    out.reserve(text.size());
    size_t search = 0;
    size_t last_end = 0;
    size_t start = 0;
    size_t end = 0;
    // With pattern a* and content "-", "baac" becomes "-b-c-": an empty match at 0, "aa" from 1 to
    // 3, an empty match at 3 that adds nothing because it touches the last one, and an empty match
    // at the end. The bound is <= so that this last position is tried too.
    while (search <= text.size() && Find(text, search, start, end)) {
      out.append(text.substr(last_end, start - last_end));
      // An empty match has end == last_end when it sits right where the previous match ended. The
      // start == 0 test lets through an empty match at the very beginning, where last_end is still
      // 0.
      if (end > last_end || start == 0) out += content_;
      last_end = end;
      const size_t width = search < text.size() ? base::DecodeRune(text, search).size : 1;
      if (search + width > end) {
        search += width;
      } else if (search + 1 > end) {
        ++search;
      } else {
        search = end;
      }
    }
    out.append(text.substr(last_end));
    return out;
  }

 private:
  bool Find(std::string_view text, size_t from, size_t& start, size_t& end) const {
    re2::StringPiece m;
    // The whole text is passed with an offset, not a cut-off tail, so ^ and \b judge the position
    // by what really stands before it.
    if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &m, 1)) {
      return false;
    }
    start = static_cast<size_t>(m.data() - text.data());
    end = start + m.size();
    return true;
  }
  std::unique_ptr<RE2> re_;
  std::string content_;
};

class PrependNormalizer : public Normalizer {
 public:
  explicit PrependNormalizer(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string Apply(std::string_view text) const override {
    // Without this test an empty input would come out as a lone prefix.
    if (text.empty()) return std::string();
    return prefix_ + std::string(text);
  }

 private:
  std::string prefix_;
};

// NFC, NFD, NFKC, NFKD through utf8proc; invalid bytes become U+FFFD first.
class UnicodeFormNormalizer : public Normalizer {
 public:
  explicit UnicodeFormNormalizer(int options) : options_(options) {}
  std::string Apply(std::string_view text) const override {
    const std::string valid = base::ToValidUTF8(text);
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                static_cast<utf8proc_ssize_t>(valid.size()), &out,
                                static_cast<utf8proc_option_t>(options_));
    // A negative count is an error from utf8proc, and the repaired text is then returned without
    // the form applied. On success the library has allocated the buffer with malloc, so it is
    // copied and freed here.
    if (n < 0) return valid;
    std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    std::free(out);
    return result;
  }

 private:
  int options_;
};

// Maps one code point to one code point, so the number of characters does not change, though the
// byte length may. An invalid byte is copied as it is, unlike in the normalizers that repair their
// input first.
std::string Lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto r = base::DecodeRune(text, pos);
    if (!r.valid) {
      out += text[pos];
    } else {
      base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune))));
    }
    pos += r.size;
  }
  return out;
}

class LowercaseNormalizer : public Normalizer {
 public:
  std::string Apply(std::string_view text) const override { return Lowercase(text); }
};

// Covers ideographs only. Kana such as U+3042 and Hangul such as U+AC00 lie outside the ranges, so
// BertNormalizer does not put spaces around them.
bool IsChineseChar(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Unassigned code points (Cn) count as well, so the answer for a recently assigned character
// depends on the Unicode tables of the utf8proc that is linked.
bool IsOtherCategory(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

// BERT's text cleaning: control characters dropped, white space to spaces,
// CJK ideographs set apart, accents stripped, letters lowered.
class BertNormalizer : public Normalizer {
 public:
  BertNormalizer(bool clean, bool chinese, bool strip_accents, bool lowercase)
      : clean_(clean), chinese_(chinese), strip_accents_(strip_accents), lowercase_(lowercase) {}
  std::string Apply(std::string_view input) const override {
    const std::string valid = base::ToValidUTF8(input);
    std::string text;
    text.reserve(valid.size());
    size_t pos = 0;
    while (pos < valid.size()) {
      const auto r = base::DecodeRune(valid, pos);
      pos += r.size;
      const char32_t c = r.rune;
      if (clean_) {
        // Tab, line feed and carriage return are in category Cc themselves; without the exception
        // they would be dropped here and the words around them would run together.
        const bool control = c != '\t' && c != '\n' && c != '\r' && IsOtherCategory(c);
        // Invalid input bytes are U+FFFD by now, so cleaning removes them from the text
        // altogether.
        if (c == 0 || c == 0xFFFD || control) continue;
        if (c == '\t' || c == '\n' || c == '\r' || IsWhiteSpace(c)) {
          text += ' ';
          continue;
        }
      }
      // Spaces go on both sides, so two neighbouring ideographs end up with two spaces between
      // them. The splitting at white space that follows in a BERT setup drops the surplus.
      if (chinese_ && IsChineseChar(c)) {
        text += ' ';
        base::AppendRune(text, c);
        text += ' ';
        continue;
      }
      base::AppendRune(text, c);
    }
    if (strip_accents_) {
      // Decomposing first turns an accented letter into its base and a separate mark: U+00E9
      // becomes "e" and U+0301, and the mark, category Mn, is left out below. Nothing is composed
      // again afterwards, so a Hangul syllable stays split into its jamo.
      const std::string nfd = UnicodeFormNormalizer(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE).Apply(text);
      text.clear();
      size_t at = 0;
      while (at < nfd.size()) {
        const auto r = base::DecodeRune(nfd, at);
        if (utf8proc_category(static_cast<utf8proc_int32_t>(r.rune)) != UTF8PROC_CATEGORY_MN) {
          text.append(nfd, at, r.size);
        }
        at += r.size;
      }
    }
    if (lowercase_) text = Lowercase(text);
    return text;
  }

 private:
  bool clean_;
  bool chinese_;
  bool strip_accents_;
  bool lowercase_;
};

// ---- pattern checks ----

Result<std::unique_ptr<RE2>> CompileRegex(const std::string& pattern) {
  if (const std::string cls = FindUnicodeClass(pattern); !cls.empty()) {
    return Fail(Errorf("the regex %q uses %s, which RE2 matches as ASCII and Hugging Face as Unicode", pattern, cls));
  }
  RE2::Options options;
  // The compile error goes back to the caller in the Result, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) return Fail(Errorf("the regex %q does not compile in RE2: %s", pattern, re->error()));
  return re;
}

// Split patterns are ours alone: a pattern RE2 cannot compile (a look-ahead)
// is named as such before its classes are looked at.
Result<std::unique_ptr<RE2>> CompileSplitRegex(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) return Fail(Errorf("the regex %q does not compile in RE2: %s", pattern, re->error()));
  // The trial object is dropped and the pattern compiled again, which keeps the class check in one
  // place. A pattern such as \s+(?!\S) does not get this far: it fails above for its look-ahead.
  return CompileRegex(pattern);
}

Result<std::unique_ptr<const Normalizer>> BuildReplace(const JsonObject& fields) {
  QUORL_ASSIGN_OR_RETURN(auto pattern, fields.Object("pattern"));
  QUORL_ASSIGN_OR_RETURN(std::string content, fields.String("content"));
  JsonObject none;
  // A missing pattern object is read as an empty one, which leads to the "neither a String nor a
  // Regex" error at the end instead of a null dereference.
  const JsonObject& p = pattern ? *pattern : none;
  QUORL_ASSIGN_OR_RETURN(std::string string_pattern, Keyed(p.String("String"), "pattern"));
  QUORL_ASSIGN_OR_RETURN(std::string regex, Keyed(p.String("Regex"), "pattern"));
  // Has decides which kind was given, because the strings read above cannot tell an absent key
  // from an empty value. If both keys are present, the Regex wins.
  if (p.Has("Regex")) {
    QUORL_ASSIGN_OR_RETURN(auto re, CompileRegex(regex));
    return std::make_unique<RegexReplaceNormalizer>(std::move(re), std::move(content));
  }
  if (p.Has("String")) {
    if (string_pattern.empty()) return Fail(NewError("the String pattern is empty"));
    return std::make_unique<StringReplaceNormalizer>(std::move(string_pattern), std::move(content));
  }
  return Fail(NewError("the pattern is neither a String nor a Regex"));
}

// Appends to out instead of returning one object, so nested Sequences flatten into a single list
// in the order in which they are written. After an error out may hold the steps built so far, and
// BuildNormalizers then discards it.
Result<void> AppendNormalizers(const Step& step, StepSet set, Normalizers& out) {
  const std::string& type = step.Type;
  const JsonObject& f = step.Fields;
  const auto wrap = [&](const Error& e) { return Fail(Errorf("step %s: %w", type, e)); };
  if (type == "Sequence") {
    auto items = f.Array("normalizers");
    if (!items) return wrap(items.error());
    for (const std::string_view raw : *items) {
      QUORL_ASSIGN_OR_RETURN(Step inner, ParseStep(raw));
      // An error from a nested step passes up unwrapped, so the message names the inner step and
      // not the Sequence around it.
      QUORL_RETURN_IF_ERROR(AppendNormalizers(inner, set, out));
    }
    return base::Ok();
  }
  if (type == "Strip") {
    auto left = f.Bool("strip_left");
    if (!left) return wrap(left.error());
    auto right = f.Bool("strip_right");
    if (!right) return wrap(right.error());
    out.push_back(std::make_unique<StripNormalizer>(*left, *right));
    return base::Ok();
  }
  if (type == "Replace") {
    auto built = BuildReplace(f);
    if (!built) return wrap(built.error());
    out.push_back(std::move(*built));
    return base::Ok();
  }
  if (type == "Precompiled") {
    auto text = f.String("precompiled_charsmap");
    if (!text) return wrap(text.error());
    auto map = Charsmap::Parse(*text);
    if (!map) return wrap(map.error());
    out.push_back(std::make_unique<CharsmapNormalizer>(std::move(*map)));
    return base::Ok();
  }
  // Under another step set the types below fall through to the "not supported" error, just like an
  // unknown name. A type meant for both sets belongs above this test.
  if (set == StepSet::kExtended) {
    if (type == "NFC") {
      out.push_back(std::make_unique<UnicodeFormNormalizer>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
      return base::Ok();
    }
    if (type == "NFD") {
      out.push_back(std::make_unique<UnicodeFormNormalizer>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
      return base::Ok();
    }
    if (type == "NFKC") {
      // COMPAT is what makes the K forms: the ligature U+FB01 becomes "fi" under NFKC and NFKD but
      // is left alone by NFC and NFD.
      out.push_back(std::make_unique<UnicodeFormNormalizer>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
      return base::Ok();
    }
    if (type == "NFKD") {
      out.push_back(std::make_unique<UnicodeFormNormalizer>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
      return base::Ok();
    }
    if (type == "Lowercase") {
      out.push_back(std::make_unique<LowercaseNormalizer>());
      return base::Ok();
    }
    if (type == "Prepend") {
      auto prefix = f.String("prepend");
      if (!prefix) return wrap(prefix.error());
      out.push_back(std::make_unique<PrependNormalizer>(std::move(*prefix)));
      return base::Ok();
    }
    if (type == "BertNormalizer") {
      // Each option that is absent takes a default here rather than failing, and the first three
      // default to true.
      auto clean = f.Has("clean_text") ? f.Bool("clean_text") : Result<bool>(true);
      if (!clean) return wrap(clean.error());
      auto chinese = f.Has("handle_chinese_chars") ? f.Bool("handle_chinese_chars") : Result<bool>(true);
      if (!chinese) return wrap(chinese.error());
      // Must be read before strip_accents, which takes this value as its default: with neither key
      // given, both are on.
      auto lower = f.Has("lowercase") ? f.Bool("lowercase") : Result<bool>(true);
      if (!lower) return wrap(lower.error());
      // strip_accents null follows lowercase.
      auto strip = f.Has("strip_accents") ? f.Bool("strip_accents") : Result<bool>(*lower);
      if (!strip) return wrap(strip.error());
      out.push_back(std::make_unique<BertNormalizer>(*clean, *chinese, *strip, *lower));
      return base::Ok();
    }
  }
  return Fail(Errorf("step %q is not supported", type));
}

// ---- pre-tokenizers ----

class WhitespaceSplit : public PreTokenizer {
 public:
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
      size_t pos = 0;
      size_t start = 0;
      while (pos < piece.size()) {
        const auto r = base::DecodeRune(piece, pos);
        if (r.valid && IsWhiteSpace(r.rune)) {
          if (pos > start) out.emplace_back(piece, start, pos - start);
          start = pos + r.size;
        }
        pos += r.size;
      }
      if (pos > start) out.emplace_back(piece, start, pos - start);
    }
    return out;
  }
};

// Marks where words begin and cuts in front of each mark. With "_" as the replacement, "ab c"
// becomes "_ab_c" and is cut into "_ab" and "_c"; the two spaces in "a  b" give "_a", "_" and
// "_b".
class Metaspace : public PreTokenizer {
 public:
  explicit Metaspace(std::string replacement) : replacement_(std::move(replacement)) {}
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
      // Skipped, because the code below would turn an empty piece into a lone mark.
      if (piece.empty()) continue;
      std::string marked;
      marked.reserve(piece.size() + replacement_.size());
      // A leading space becomes a mark in the loop below, so adding one here as well would double
      // it. Either way marked now starts with a mark.
      if (piece.front() != ' ' && !piece.starts_with(replacement_)) marked += replacement_;
      // Going byte by byte is enough: in UTF-8 the value of a space does not occur inside a longer
      // character.
      for (const char c : piece) {
        if (c == ' ') {
          marked += replacement_;
        } else {
          marked += c;
        }
      }
      size_t start = 0;
      // The search starts behind the first mark, which stands at offset 0; finding that one would
      // cut off an empty piece.
      size_t at = marked.find(replacement_, replacement_.size());
      while (at != std::string::npos) {
        out.emplace_back(marked, start, at - start);
        start = at;
        at = marked.find(replacement_, at + replacement_.size());
      }
      out.emplace_back(marked, start);
    }
    return out;
  }

 private:
  std::string replacement_;
};

class SequencePreTokenizer : public PreTokenizer {
 public:
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<const PreTokenizer>> steps) : steps_(std::move(steps)) {}
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    // A step sees the whole list left by the one before it, so the order of steps_ matters. With
    // no steps the pieces come back unchanged.
    for (const auto& step : steps_) pieces = step->Apply(std::move(pieces));
    return pieces;
  }

 private:
  std::vector<std::unique_ptr<const PreTokenizer>> steps_;
};

// For "a--b" cut at "-", Removed gives "a", "b"; Isolated gives "a", "-", "-", "b";
// MergedWithPrevious gives "a-", "-", "b"; MergedWithNext gives "a", "-", "-b"; and Contiguous
// gives "a", "--", "b".
enum class SplitBehavior { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };

// Cuts each piece at the pattern's matches and keeps them as behavior says.
class SplitPreTokenizer : public PreTokenizer {
 public:
  SplitPreTokenizer(std::string literal, std::unique_ptr<RE2> re, SplitBehavior behavior)
      : literal_(std::move(literal)), re_(std::move(re)), behavior_(behavior) {}
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) SplitOne(piece, out);
    return out;
  }

 private:
  struct Span {
    size_t start;
    size_t end;
    bool match;
  };
  // Finds the next match at or after from, with the regex when there is one and the literal
  // otherwise. The offsets are counted from the start of text, not from from, and SplitOne uses
  // them as they are.
  bool Next(std::string_view text, size_t from, size_t& start, size_t& end) const {
    if (re_) {
      re2::StringPiece m;
      if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &m, 1)) {
        return false;
      }
      start = static_cast<size_t>(m.data() - text.data());
      end = start + m.size();
      return true;
    }
    const size_t at = text.find(literal_, from);
    if (at == std::string_view::npos) return false;
    start = at;
    end = at + literal_.size();
    return true;
  }
  // Works in two passes: first the text is laid out as spans, matches and the gaps between them,
  // then the behavior joins or drops spans. The spans follow one another without gap or overlap,
  // and this is why a merge need only move the end of the last kept range.
  void SplitOne(const std::string& text, std::vector<std::string>& out) const {
    std::vector<Span> spans;
    size_t pos = 0;
    size_t from = 0;
    size_t start = 0;
    size_t end = 0;
    while (from <= text.size() && Next(text, from, start, end)) {
      if (end == start) {  // empty matches cut nothing
        // Moves from but not pos, so the text around an empty match stays in one span. At the end
        // of the text the step of 1 takes from past the size, which ends the loop.
        from = start + (start < text.size() ? base::DecodeRune(text, start).size : 1);
        continue;
      }
      if (start > pos) spans.push_back({pos, start, false});
      spans.push_back({start, end, true});
      pos = end;
      from = end;
    }
    if (pos < text.size()) spans.push_back({pos, text.size(), false});
    std::vector<std::pair<size_t, size_t>> kept;
    switch (behavior_) {
      case SplitBehavior::kRemoved:
        for (const Span& s : spans) {
          if (!s.match) kept.emplace_back(s.start, s.end);
        }
        break;
      case SplitBehavior::kIsolated:
        for (const Span& s : spans) kept.emplace_back(s.start, s.end);
        break;
      case SplitBehavior::kMergedWithPrevious: {
        bool previous_match = false;
        for (const Span& s : spans) {
          // Only the first match of a run joins the text before it; the previous_match test makes
          // a second one in a row start a range of its own.
          if (s.match && !kept.empty() && !previous_match) {
            kept.back().second = s.end;
          } else {
            kept.emplace_back(s.start, s.end);
          }
          previous_match = s.match;
        }
        break;
      }
      case SplitBehavior::kMergedWithNext: {
        bool previous_match = false;
        for (const Span& s : spans) {
          // Text joins the match right before it. In a run of matches that is the last one, and
          // the earlier ones stay on their own.
          if (!s.match && previous_match && !kept.empty()) {
            kept.back().second = s.end;
          } else {
            kept.emplace_back(s.start, s.end);
          }
          previous_match = s.match;
        }
        break;
      }
      case SplitBehavior::kContiguous: {
        bool previous_match = false;
        for (const Span& s : spans) {
          if (s.match && previous_match && !kept.empty()) {
            kept.back().second = s.end;
          } else {
            kept.emplace_back(s.start, s.end);
          }
          previous_match = s.match;
        }
        break;
      }
    }
    for (const auto& [a, b] : kept) {
      if (b > a) out.emplace_back(text, a, b - a);
    }
  }

  std::string literal_;
  std::unique_ptr<RE2> re_;
  SplitBehavior behavior_;
};

// Bytes 0-255 as the printable characters byte-level vocabularies use.
const std::array<std::string, 256>& ByteLevelAlphabet() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    // Bytes without a usable character of their own take the code points from 256 up, in byte
    // order. Bytes 0 to 32 come first, so line feed (10) becomes U+010A and space (32) becomes
    // U+0120. No two bytes share a character, so the mapping can be undone.
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      std::string s;
      base::AppendRune(s, static_cast<char32_t>(printable ? b : next++));
      t[static_cast<size_t>(b)] = std::move(s);
    }
    return t;
  }();
  return table;
}

// Relies on utf8proc numbering the letter categories Lu to Lo without a gap. IsNumber does the
// same with Nd to No, and IsBertPunctuation with Pc to Po.
bool IsLetter(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}
bool IsNumber(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO;
}

// The GPT-2 split, written out because its pattern needs a look-ahead:
// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
void SplitGpt2(std::string_view text, std::vector<std::string>& out) {
  const auto at = [&](size_t i) { return base::DecodeRune(text, i); };
  const auto space = [&](const base::DecodedRune& r) { return r.valid && IsWhiteSpace(r.rune); };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'' && i + 1 < text.size()) {
      const std::string_view rest = text.substr(i + 1);
      size_t len = 0;
      // Tried at the start of each token, before the runs: "don't" gives the letters "don" and
      // then "'t". The comparison is case-sensitive, so in "DON'T" the apostrophe and the T become
      // two separate pieces.
      for (const std::string_view c : {"s", "t", "re", "ve", "m", "ll", "d"}) {
        if (rest.starts_with(c)) {
          len = c.size();
          break;
        }
      }
      if (len > 0) {
        out.emplace_back(text.substr(i, len + 1));
        i += len + 1;
        continue;
      }
    }
    size_t j = i;
    // One space may lead a run, the " ?" of the pattern. j looks past it to see what kind of run
    // follows, while i stays on the space so that the piece includes it.
    if (text[j] == ' ' && j + 1 < text.size()) ++j;
    const auto first = at(j);
    const auto run = [&](auto&& pred) {
      size_t k = j;
      while (k < text.size()) {
        const auto r = at(k);
        if (!pred(r)) break;
        k += r.size;
      }
      return k;
    };
    const auto letter = [&](const base::DecodedRune& r) { return r.valid && IsLetter(r.rune); };
    const auto number = [&](const base::DecodedRune& r) { return r.valid && IsNumber(r.rune); };
    // Invalid bytes land here, because the three other tests require a valid character. That way
    // no input byte is lost.
    const auto other = [&](const base::DecodedRune& r) { return !space(r) && !letter(r) && !number(r); };
    size_t end = 0;
    if (letter(first)) {
      end = run(letter);
    } else if (number(first)) {
      end = run(number);
    } else if (other(first)) {
      end = run(other);
    }
    // A run holds at least the character at j, so its end is above 0; end is still 0 only if first
    // is white space, and the space at i then belongs to the white space below.
    if (end > 0) {
      out.emplace_back(text.substr(i, end - i));
      i = end;
      continue;
    }
    // White space from i (the first character is space here).
    size_t k = i;
    size_t last = i;
    while (k < text.size()) {
      const auto r = at(k);
      if (!space(r)) break;
      // last is the start of the final white space character, which may be several bytes long, so
      // that cutting there does not split it.
      last = k;
      k += r.size;
    }
    // In "a   b" the three spaces give a piece of two, and the third goes with the next word as "
    // b". White space at the end of the text is kept whole. Without last > i, a single line feed
    // before a word would give an empty piece and i would not move on.
    if (k < text.size() && last > i) k = last;  // leave one space for the next word
    out.emplace_back(text.substr(i, k - i));
    i = k;
  }
}

class ByteLevelPreTokenizer : public PreTokenizer {
 public:
  ByteLevelPreTokenizer(bool add_prefix_space, bool use_regex)
      : add_prefix_space_(add_prefix_space), use_regex_(use_regex) {}
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    std::vector<std::string> split;
    for (std::string& piece : pieces) {
      // Applies to each incoming piece, not just the first of the text, so the steps before this
      // one decide how many spaces are added. An empty piece becomes a single space.
      if (add_prefix_space_ && !piece.starts_with(' ')) piece.insert(0, " ");
      if (use_regex_) {
        SplitGpt2(piece, split);
      } else {
        split.push_back(std::move(piece));
      }
    }
    const auto& alphabet = ByteLevelAlphabet();
    std::vector<std::string> out;
    out.reserve(split.size());
    for (const std::string& piece : split) {
      std::string mapped;
      // The alphabet ends below U+0800, so a byte grows to two bytes at most and this room is
      // enough.
      mapped.reserve(piece.size() * 2);
      // Mapping comes after the split because SplitGpt2 needs the real characters to tell letters
      // from space. It goes by byte: U+00E9 is C3 A9 in UTF-8 and comes out as the two characters
      // U+00C3 and U+00A9.
      for (const char c : piece) mapped += alphabet[static_cast<unsigned char>(c)];
      out.push_back(std::move(mapped));
    }
    return out;
  }

 private:
  bool add_prefix_space_;
  bool use_regex_;
};

bool IsBertPunctuation(char32_t c) {
  // In ASCII, symbols count as well as punctuation: "$" and "+" are split off although Unicode
  // files them under symbols. Above ASCII the category decides, so the euro sign is not split off.
  if (c < 128) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_PC && cat <= UTF8PROC_CATEGORY_PO;
}

// Words at white space, each punctuation character a word of its own.
class BertPreTokenizer : public PreTokenizer {
 public:
  // Gives "don", "'", "t" and "!" for "don't!". A punctuation character first closes the word
  // before it, then becomes a piece, and start moves past it so that it is not written twice.
  std::vector<std::string> Apply(std::vector<std::string> pieces) const override {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
      size_t pos = 0;
      size_t start = 0;
      while (pos < piece.size()) {
        const auto r = base::DecodeRune(piece, pos);
        if (r.valid && IsWhiteSpace(r.rune)) {
          if (pos > start) out.emplace_back(piece, start, pos - start);
          start = pos + r.size;
        } else if (r.valid && IsBertPunctuation(r.rune)) {
          if (pos > start) out.emplace_back(piece, start, pos - start);
          out.emplace_back(piece, pos, r.size);
          start = pos + r.size;
        }
        pos += r.size;
      }
      if (pos > start) out.emplace_back(piece, start, pos - start);
    }
    return out;
  }
};

// Metaspace marks the front of each piece and cuts at each mark, with no switch for either.
// Settings that ask for something else are therefore refused here rather than ignored, as the ids
// would differ.
Result<std::unique_ptr<const PreTokenizer>> BuildMetaspace(const JsonObject& f) {
  QUORL_ASSIGN_OR_RETURN(std::string replacement, f.String("replacement"));
  if (replacement.empty() || base::RuneCount(replacement) != 1 || !base::IsValidUTF8(replacement)) {
    return Fail(Errorf("the replacement %q is not one character", replacement));
  }
  // When prepend_scheme is present it decides alone, and add_prefix_space is not read.
  if (!f.Has("prepend_scheme")) {
    QUORL_ASSIGN_OR_RETURN(bool add_prefix, f.Bool("add_prefix_space"));
    if (!add_prefix) return Fail(NewError("only add_prefix_space true or prepend_scheme \"always\" is supported"));
  } else {
    QUORL_ASSIGN_OR_RETURN(std::string scheme, f.String("prepend_scheme"));
    if (scheme != "always") return Fail(Errorf("prepend_scheme %q is not supported, only \"always\"", scheme));
  }
  if (f.Has("split")) {
    QUORL_ASSIGN_OR_RETURN(bool split, f.Bool("split"));
    if (!split) return Fail(NewError("split false is not supported"));
  }
  return std::make_unique<Metaspace>(std::move(replacement));
}

Result<std::unique_ptr<const PreTokenizer>> BuildSplit(const JsonObject& f) {
  QUORL_ASSIGN_OR_RETURN(auto pattern, f.Object("pattern"));
  QUORL_ASSIGN_OR_RETURN(std::string behavior_name, f.String("behavior"));
  QUORL_ASSIGN_OR_RETURN(bool invert, f.Bool("invert"));
  if (invert) return Fail(NewError("invert true is not supported"));
  static const std::map<std::string, SplitBehavior, std::less<>> kBehaviors = {
      {"Removed", SplitBehavior::kRemoved},
      {"Isolated", SplitBehavior::kIsolated},
      {"MergedWithPrevious", SplitBehavior::kMergedWithPrevious},
      {"MergedWithNext", SplitBehavior::kMergedWithNext},
      {"Contiguous", SplitBehavior::kContiguous},
  };
  const auto behavior = kBehaviors.find(behavior_name);
  if (behavior == kBehaviors.end()) return Fail(Errorf("the behavior %q is not supported", behavior_name));
  JsonObject none;
  const JsonObject& p = pattern ? *pattern : none;
  QUORL_ASSIGN_OR_RETURN(std::string literal, Keyed(p.String("String"), "pattern"));
  QUORL_ASSIGN_OR_RETURN(std::string regex, Keyed(p.String("Regex"), "pattern"));
  if (p.Has("Regex")) {
    QUORL_ASSIGN_OR_RETURN(auto re, CompileSplitRegex(regex));
    // Exactly one of literal and regex is handed over, and SplitPreTokenizer::Next takes a null
    // regex to mean the literal.
    return std::make_unique<SplitPreTokenizer>(std::string(), std::move(re), behavior->second);
  }
  if (p.Has("String")) {
    // An empty literal would match with no width at each position, and the step would cut nothing.
    if (literal.empty()) return Fail(NewError("the String pattern is empty"));
    return std::make_unique<SplitPreTokenizer>(std::move(literal), nullptr, behavior->second);
  }
  return Fail(NewError("the pattern is neither a String nor a Regex"));
}

}  // namespace

// ---- the file ----

Result<Step> ParseStep(std::string_view raw) {
  QUORL_ASSIGN_OR_RETURN(JsonObject fields, JsonObject::Parse(raw));
  QUORL_ASSIGN_OR_RETURN(std::string type, fields.String("type"));
  return Step{std::move(type), std::move(fields)};
}

namespace {

Result<std::optional<Step>> ReadStep(const JsonObject& top, std::string_view key) {
  const auto raw = top.Raw(key);
  // A step that is not there is no error: the empty optional tells the caller that the file has
  // none.
  if (!raw) return std::optional<Step>();
  auto step = ParseStep(*raw);
  if (!step) return Fail(base::Wrap(step.error(), key));
  return std::optional<Step>(std::move(*step));
}

// Starts from a default AddedToken and overwrites just the fields that are found, so an absent key
// keeps the default of the struct.
Result<AddedToken> ReadAddedToken(std::string_view raw) {
  QUORL_ASSIGN_OR_RETURN(JsonObject object, JsonObject::Parse(raw));
  AddedToken token;
  const auto field = [&](std::string_view key) { return object.RawFolded(key); };
  if (const auto v = field("id")) {
    QUORL_ASSIGN_OR_RETURN(token.ID, Keyed(DecodeInt(*v), "id"));
  }
  if (const auto v = field("content")) {
    QUORL_ASSIGN_OR_RETURN(token.Content, Keyed(DecodeString(*v), "content"));
  }
  // Pairs a key with the address of its flag so that one loop reads them all and a bad value is
  // reported under its own key. The pointers refer to the local token and are used before it is
  // returned.
  const std::pair<std::string_view, bool*> flags[] = {
      {"special", &token.Special}, {"normalized", &token.Normalized}, {"lstrip", &token.LStrip},
      {"rstrip", &token.RStrip},   {"single_word", &token.SingleWord},
  };
  for (const auto& [key, target] : flags) {
    if (const auto v = field(key)) {
      QUORL_ASSIGN_OR_RETURN(*target, Keyed(DecodeBool(*v), key));
    }
  }
  return token;
}

}  // namespace

// Step types are not checked here: a file with an unknown type parses, and the error comes when
// BuildNormalizers, BuildPreTokenizer or Template::FromStep is given that step. A malformed step
// or a single bad added token does fail the whole file.
Result<TokenizerFile> ParseTokenizerFile(std::string_view content) {
  QUORL_ASSIGN_OR_RETURN(JsonObject top, JsonObject::Parse(content, {"model"}));
  TokenizerFile file;
  {
    auto items = top.Array("added_tokens");
    if (!items) return Fail(items.error());
    for (const std::string_view raw : *items) {
      auto token = ReadAddedToken(raw);
      if (!token) return Fail(base::Wrap(token.error(), "added_tokens"));
      file.AddedTokens.push_back(std::move(*token));
    }
  }
  QUORL_ASSIGN_OR_RETURN(file.Normalizer, ReadStep(top, "normalizer"));
  QUORL_ASSIGN_OR_RETURN(file.PreTokenizer, ReadStep(top, "pre_tokenizer"));
  QUORL_ASSIGN_OR_RETURN(file.PostProcessor, ReadStep(top, "post_processor"));
  QUORL_ASSIGN_OR_RETURN(auto model, top.Object("model"));
  if (model) file.Model = std::move(*model);
  // Moved last, since the reads above still need top.
  file.Top = std::move(top);
  return file;
}

// The list runs in the order of its entries. An empty Sequence gives an empty list, with which
// ApplyNormalizers returns the text as it came.
Result<Normalizers> BuildNormalizers(const Step& step, StepSet set) {
  Normalizers out;
  QUORL_RETURN_IF_ERROR(AppendNormalizers(step, set, out));
  return out;
}

std::string ApplyNormalizers(const Normalizers& normalizers, std::string_view text) {
  std::string out(text);
  // Apply returns a new string, and out is replaced only after the call, so the view passed in
  // stays valid while the step reads it.
  for (const auto& n : normalizers) out = n->Apply(out);
  return out;
}

// Unlike the normalizers, a Sequence is kept as an object of its own, because the caller gets one
// pre-tokenizer and not a list. Nested Sequences become nested objects that run in the same order.
Result<std::unique_ptr<const PreTokenizer>> BuildPreTokenizer(const Step& step, StepSet set) {
  const std::string& type = step.Type;
  const JsonObject& f = step.Fields;
  const auto wrap = [&](const Error& e) { return Fail(Errorf("step %s: %w", type, e)); };
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  if (type == "Metaspace") {
    auto built = BuildMetaspace(f);
    if (!built) return wrap(built.error());
    return built;
  }
  if (type == "Sequence") {
    auto items = f.Array("pretokenizers");
    if (!items) return wrap(items.error());
    std::vector<std::unique_ptr<const PreTokenizer>> steps;
    for (const std::string_view raw : *items) {
      QUORL_ASSIGN_OR_RETURN(Step inner, ParseStep(raw));
      QUORL_ASSIGN_OR_RETURN(auto built, BuildPreTokenizer(inner, set));
      steps.push_back(std::move(built));
    }
    return std::make_unique<SequencePreTokenizer>(std::move(steps));
  }
  if (set == StepSet::kExtended) {
    if (type == "Split") {
      auto built = BuildSplit(f);
      if (!built) return wrap(built.error());
      return built;
    }
    if (type == "ByteLevel") {
      auto prefix = f.Bool("add_prefix_space");
      if (!prefix) return wrap(prefix.error());
      // With use_regex absent the GPT-2 split is on; it takes an explicit false to leave the
      // pieces whole.
      auto regex = f.Has("use_regex") ? f.Bool("use_regex") : Result<bool>(true);
      if (!regex) return wrap(regex.error());
      return std::make_unique<ByteLevelPreTokenizer>(*prefix, *regex);
    }
    if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  }
  return Fail(Errorf("step %q is not supported", type));
}

namespace {

// The length of a POSIX class "[:name:]" or "[:^name:]" (lower-case name)
// at the start of s, or 0.
size_t PosixClassLength(std::string_view s) {
  if (!s.starts_with("[:")) return 0;
  size_t i = 2;
  if (i < s.size() && s[i] == '^') ++i;
  const size_t name = i;
  while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
  // For "[:alpha:]" the name ends at offset 7 and the result is 9. "[:]" has no name and gives 0,
  // so the caller reads it as ordinary class members.
  if (i == name || !s.substr(i).starts_with(":]")) return 0;
  return i + 2;
}

}  // namespace

// Returns the first class or escape that RE2 would match as ASCII, or an empty string: "[^\s]+"
// gives "\s", while \p{L} passes. in_class is tracked because a POSIX name counts only inside
// brackets.
std::string FindUnicodeClass(std::string_view p) {
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char c = p[i + 1];
      if (c == 'Q') {
        // Text between \Q and \E is literal, so a \d in it is no class. Without an \E the quote
        // runs to the end and nothing is left to find.
        const size_t end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) return std::string();
        i = end + 2;
        continue;
      }
      if (std::string_view("sSwWdDbB").find(c) != std::string_view::npos) return std::string(p.substr(i, 2));
      // Skips the escaped character too, so an escaped backslash followed by "s" is not taken for
      // \s, and an escaped bracket neither opens nor closes a class.
      i += 2;
      continue;
    }
    if (in_class) {
      if (const size_t n = PosixClassLength(p.substr(i)); n > 0) return std::string(p.substr(i, n));
      if (p[i] == ']') in_class = false;
      ++i;
      continue;
    }
    if (p[i] == '[') {
      in_class = true;
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      // A "]" right after the opening is a member of the class and does not close it. Read as the
      // end, it would hide a POSIX class that follows inside the same brackets.
      if (i < p.size() && p[i] == ']') ++i;
      continue;
    }
    ++i;
  }
  return std::string();
}

// ---- templates ----

namespace {

Result<TemplatePart> ParseTemplateEntry(std::string_view raw, const std::map<std::string, std::vector<int64_t>>& specials) {
  QUORL_ASSIGN_OR_RETURN(JsonObject entry, JsonObject::Parse(raw));
  const auto read_fields = [](const JsonObject& o) -> Result<std::pair<std::string, int64_t>> {
    QUORL_ASSIGN_OR_RETURN(std::string id, o.String("id"));
    QUORL_ASSIGN_OR_RETURN(auto type_id, o.Int("type_id"));
    return std::make_pair(std::move(id), type_id.value_or(0));
  };
  QUORL_ASSIGN_OR_RETURN(auto special, entry.Object("SpecialToken"));
  if (special) {
    QUORL_ASSIGN_OR_RETURN(auto fields, Keyed(read_fields(*special), "SpecialToken"));
    const auto it = specials.find(fields.first);
    if (it == specials.end()) return Fail(Errorf("the special token %q is not in special_tokens", fields.first));
    // A part carries either special ids with an empty Sequence or a sequence name with no ids.
    // Fill and CountPairSpecials both depend on this split.
    return TemplatePart{it->second, std::string(), fields.second};
  }
  QUORL_ASSIGN_OR_RETURN(auto sequence, entry.Object("Sequence"));
  if (sequence) {
    QUORL_ASSIGN_OR_RETURN(auto fields, Keyed(read_fields(*sequence), "Sequence"));
    if (fields.first != "A" && fields.first != "B") {
      return Fail(Errorf("the sequence %q is neither A nor B", fields.first));
    }
    return TemplatePart{{}, fields.first, fields.second};
  }
  return Fail(NewError("neither a SpecialToken nor a Sequence"));
}

Result<std::vector<TemplatePart>> ParseTemplate(const std::vector<std::string_view>& entries,
                                                const std::map<std::string, std::vector<int64_t>>& specials,
                                                std::string_view list) {
  std::vector<TemplatePart> parts;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto part = ParseTemplateEntry(entries[i], specials);
    // Adds the name of the list and the zero-based index, as the errors from the entry itself do
    // not say which entry failed.
    if (!part) return Fail(Errorf("step TemplateProcessing: %s entry %d: %w", list, i, part.error()));
    parts.push_back(std::move(*part));
  }
  return parts;
}

}  // namespace

Result<Template> Template::FromStep(const Step& step) {
  if (step.Type != "TemplateProcessing") return Fail(Errorf("step %q is not supported", step.Type));
  const JsonObject& f = step.Fields;
  const auto wrap = [](const Error& e) { return Fail(Errorf("step TemplateProcessing: %w", e)); };
  auto single = f.Array("single");
  if (!single) return wrap(single.error());
  auto pair = f.Array("pair");
  if (!pair) return wrap(pair.error());
  auto special_tokens = f.Object("special_tokens");
  if (!special_tokens) return wrap(special_tokens.error());
  std::map<std::string, std::vector<int64_t>> specials;
  if (*special_tokens) {
    for (const auto& [name, raw] : (*special_tokens)->Members()) {
      // A lambda, so that the macros inside return from it and not from FromStep, and the error
      // can be given the name of the token below.
      auto ids = [&]() -> Result<std::vector<int64_t>> {
        std::vector<int64_t> out;
        // A null token is known but has no ids: an entry that names it is accepted and adds
        // nothing.
        if (IsJsonNull(raw)) return out;
        QUORL_ASSIGN_OR_RETURN(JsonObject token, JsonObject::Parse(raw));
        QUORL_ASSIGN_OR_RETURN(auto items, token.Array("ids"));
        for (const std::string_view item : items) {
          QUORL_ASSIGN_OR_RETURN(int64_t id, Keyed(DecodeInt(item), "ids"));
          out.push_back(id);
        }
        return out;
      }();
      if (!ids) return Fail(Errorf("step TemplateProcessing: special token %q: %w", name, ids.error()));
      specials.emplace(name, std::move(*ids));
    }
  }
  Template t;
  // specials must be complete by now, since the ids are copied into the parts and the map is not
  // kept.
  QUORL_ASSIGN_OR_RETURN(t.single_, ParseTemplate(*single, specials, "single"));
  // The pair template is optional and pair_ then stays empty; the single one is required, as the
  // test below shows.
  if (!pair->empty()) {
    QUORL_ASSIGN_OR_RETURN(t.pair_, ParseTemplate(*pair, specials, "pair"));
  }
  if (t.single_.empty()) return Fail(NewError("step TemplateProcessing: the single template is empty"));
  return t;
}

// With parts 101, A, 102, B, 102 and type ids 0, 0, 0, 1, 1, the lists {7, 8} and {9} give the ids
// 101 7 8 102 9 102 and the types 0 0 0 0 1 1. A part repeats its type id for each id it adds, so
// the two outputs keep the same length.
Template::Filled Template::Fill(const std::vector<TemplatePart>& parts, const std::vector<int64_t>& a,
                                const std::vector<int64_t>& b) {
  Filled out;
  for (const TemplatePart& part : parts) {
    const std::vector<int64_t>& ids = part.Sequence == "A" ? a : part.Sequence == "B" ? b : part.SpecialIDs;
    out.IDs.insert(out.IDs.end(), ids.begin(), ids.end());
    out.TypeIDs.insert(out.TypeIDs.end(), ids.size(), part.TypeID);
  }
  return out;
}

// The second list is empty, so a B in the single template adds nothing.
Template::Filled Template::ApplySingle(const std::vector<int64_t>& ids) const { return Fill(single_, ids, {}); }

Template::Filled Template::ApplyPair(const std::vector<int64_t>& first, const std::vector<int64_t>& second) const {
  return Fill(pair_, first, second);
}

size_t Template::CountPairSpecials() const {
  size_t n = 0;
  for (const TemplatePart& part : pair_) n += part.SpecialIDs.size();
  return n;
}

// Shortens the longer list first and evens both out once they are equal. Lengths 10 and 3 with m =
// 8 give 5 and 3; 10 and 6 with m = 9 give 5 and 4. Neither result exceeds its input, which
// FillPair needs, as resize would otherwise pad with zeros.
KeptLengths TruncateLongestFirst(size_t a, size_t b, size_t m) {
  if (a + b <= m) return {a, b};
  size_t s = std::min(a, b);
  // The s > m test comes first because m - s would wrap round in size_t.
  size_t t = s > m ? s : std::max(s, m - s);
  if (s + t > m) {
    s = m / 2;
    // The odd token goes to the longer list, or to the second one when both are equal: 5 and 5
    // with m = 7 give 3 and 4.
    t = s + m % 2;
  }
  if (a > b) return {t, s};
  return {s, t};
}

Result<size_t> PairBudget(const std::optional<Template>& tmpl, int64_t max_tokens) {
  if (!tmpl || !tmpl->HasPair()) return Fail(ErrNoPairTemplate());
  // Computed signed, so a limit of 2 with 3 special tokens gives -1 and an error instead of a huge
  // size. Exactly 0 is accepted and leaves the special tokens alone in the output.
  const int64_t budget = max_tokens - static_cast<int64_t>(tmpl->CountPairSpecials());
  if (budget < 0) return Fail(ErrBelowPairSpecials());
  return static_cast<size_t>(budget);
}

// Takes the lists by value because it shortens them, and cuts ids from the end. The budget is what
// PairBudget returns, with the special tokens already taken off, so the filled result stays within
// max_tokens when each sequence stands once in the template.
Template::Filled FillPair(const Template& tmpl, std::vector<int64_t> first, std::vector<int64_t> second,
                          size_t budget) {
  const KeptLengths kept = TruncateLongestFirst(first.size(), second.size(), budget);
  first.resize(kept.First);
  second.resize(kept.Second);
  return tmpl.ApplyPair(first, second);
}

}  // namespace quorl::shared::tokenizer
