/*
 * Turns answers into log lines and back, and reduces the lines read to the history that counts.
 * Write emits one JSON object and a line feed; Read cuts a log at its line feeds and hands each
 * line to a LineReader, which yields an answer or nothing. A line that yields nothing is counted
 * as bad and reading goes on, so one damaged line does not cost the rest. OrderAnswers then
 * applies the undo lines, which Read leaves in place among the answers. Times pass through a pair
 * of civil date conversions, so no time zone database or locale is involved.
 */
#include "views-flashcards-studio/backend/domain/review/answer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kDayNanos = 86'400'000'000'000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty string counts as blank too.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsSpace);
}

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end of a year and month lengths
  // need no leap case. 1970-01-01 becomes year 1969, day 306: 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; otherwise
  // yoe would leave its range of 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next civil year; the last term of y adds that year back.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// A small reader of exactly one line's JSON object. The format is fixed and
// read for every answer of every log at every count, so it decodes in place
// instead of building a document.
class LineReader {
 public:
  // scratch holds decoded texts that the answer does not keep; reused from
  // line to line.
  LineReader(std::string_view s, std::string& scratch) : s_(s), scratch_(scratch) {}

  // Keys may come in any order, and a repeated key takes its last value that is not null. Checks
  // that need several fields wait until the whole object is read. The result is moved out of
  // answer_, so a reader decodes one line once.
  std::optional<Answer> Decode() {
    SkipSpace();
    if (!Eat('{')) return std::nullopt;
    SkipSpace();
    bool have_v = false;
    double v = 0, rating = 0, ms = 0;
    bool have_rating = false;
    std::string_view at;
    std::string& at_text = scratch_;
    // The scratch text still holds the time of the line before. A line without "at" leaves the
    // view empty, which ParseRFC3339 turns down, so the time is required on every line.
    at_text.clear();
    if (!Eat('}')) {
      for (;;) {
        SkipSpace();
        std::string_view key;
        if (!Key(key)) return std::nullopt;
        SkipSpace();
        if (!Eat(':')) return std::nullopt;
        SkipSpace();
        bool ok = true;
        if (s_.substr(pos_, 4) == "null") {
          pos_ += 4;  // null leaves a known key as if absent
        } else if (key == "v") {
          ok = Number(v);
          have_v = ok;
        } else if (key == "id") {
          ok = String(answer_.ID);
        } else if (key == "card") {
          ok = String(answer_.ReviewCard.Card);
        } else if (key == "template") {
          ok = String(answer_.ReviewCard.Template);
        } else if (key == "at") {
          ok = String(at_text);
          at = at_text;
        } else if (key == "rating") {
          ok = Number(rating);
          have_rating = ok;
        } else if (key == "ms") {
          ok = Number(ms);
        } else if (key == "undo") {
          ok = String(answer_.Undoes);
        } else {
          // Unknown keys are stepped over whatever their value, so a line with extra keys still
          // decodes.
          ok = SkipValue();
        }
        if (!ok) return std::nullopt;
        SkipSpace();
        if (Eat(',')) continue;
        if (Eat('}')) break;
        return std::nullopt;
      }
    }
    SkipSpace();
    if (pos_ != s_.size()) return std::nullopt;
    if (!have_v || v != 1 || answer_.ID.empty()) return std::nullopt;
    // Holds for undo lines as well: a rating of 7 is tolerated there, while 300 or 2.5 makes any
    // line bad.
    if (have_rating && !(rating >= 0 && rating <= 255 && std::trunc(rating) == rating)) return std::nullopt;
    const auto when = ParseRFC3339(at);
    if (!when) return std::nullopt;
    answer_.At = *when;
    // Must come before the checks on card, template and rating, which an undo line does not carry.
    // The fresh Answer drops any of those that were present all the same.
    if (!answer_.Undoes.empty()) {
      Answer undo;
      undo.ID = std::move(answer_.ID);
      undo.At = answer_.At;
      undo.Undoes = std::move(answer_.Undoes);
      return undo;
    }
    if (answer_.ReviewCard.Card.empty() || answer_.ReviewCard.Template.empty()) return std::nullopt;
    // A missing rating is still 0 here and fails.
    if (!(rating >= 1 && rating <= 4)) return std::nullopt;
    answer_.Rating = static_cast<Rating>(static_cast<uint8_t>(rating));
    // Whole milliseconds that fit the duration, else the line is bad.
    if (!(std::trunc(ms) == ms && std::abs(ms) <= 9.2e12)) return std::nullopt;
    // The bound of 9.2e12 ms gives 9.2e18 ns, just under the 64-bit maximum of about 9.22e18, so
    // the product cannot overflow.
    answer_.Took = nanoseconds(static_cast<int64_t>(ms) * 1'000'000);
    return std::move(answer_);
  }

  // RFC 3339 with any fraction and any zone; nothing for a time beyond the
  // 64-bit nanosecond range.
  static std::optional<base::Time> ParseRFC3339(std::string_view t) {
    auto digits = [&](size_t at, size_t n, int64_t& out) {
      if (at + n > t.size()) return false;
      out = 0;
      for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
      }
      return true;
    };
    int64_t y, mo, d, h, mi, sec;
    // The length test stands before the first direct index; 20 characters is the shortest form,
    // "2025-03-01T08:15:30Z".
    if (!digits(0, 4, y) || t.size() < 20 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' ||
        !digits(8, 2, d) || (t[10] != 'T' && t[10] != 't') || !digits(11, 2, h) || t[13] != ':' ||
        !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, sec)) {
      return std::nullopt;
    }
    // Second 60 is refused, so a leap second makes the line bad.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    size_t i = 19;
    int64_t frac = 0;
    if (i < t.size() && t[i] == '.') {
      ++i;
      const size_t start = i;
      // The first digit is worth 100 ms in nanoseconds: ".042" adds 0, 40'000'000 and 2'000'000.
      // After nine digits the scale is 0, so further digits are read but add nothing.
      int64_t scale = 100'000'000;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        frac += (t[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return std::nullopt;
    }
    int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
      ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      int64_t oh, om;
      if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 ||
          om > 59) {
        return std::nullopt;
      }
      offset = (oh * 3600 + om * 60) * (t[i] == '-' ? -1 : 1);
      i += 6;
    } else {
      return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:00+02:00 is 08:00Z.
    const int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset;
    int64_t ns;
    if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
      return std::nullopt;
    }
    return base::Time::FromUnixNanos(ns);
  }

 private:
  // JSON allows four whitespace characters, so the vertical tab and form feed that IsSpace accepts
  // for blank lines are shut out here.
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_]) && s_[pos_] != '\v' && s_[pos_] != '\f') ++pos_;
  }
  bool Eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // May fail with some digits already consumed; String then fails as well and the line is dropped.
  bool Hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = Hex(s_[pos_++]);
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // Expects a code point that is no surrogate; String replaces lone ones beforehand. U+00E9 comes
  // out as C3 A9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A key as written when it holds no escape (every key we know), else
  // decoded into key_.
  bool Key(std::string_view& out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    const size_t end = s_.find('"', pos_ + 1);
    // A backslash before the next quote means that quote may itself be escaped, so only String can
    // find the real end. pos_ still stands at the opening quote for it. The view returned points
    // into the line or into key_, and the latter is overwritten by a later escaped key.
    if (end != std::string_view::npos && s_.substr(pos_ + 1, end - pos_ - 1).find('\\') == std::string_view::npos) {
      out = s_.substr(pos_ + 1, end - pos_ - 1);
      for (char c : out) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
      }
      pos_ = end + 1;
      return true;
    }
    if (!String(key_)) return false;
    out = key_;
    return true;
  }

  // Clears out first, so a repeated key replaces the earlier text instead of adding to it.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    out.clear();
    for (;;) {
      // The common case: a run of plain characters copied at once.
      const size_t start = pos_;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative and pass for control characters.
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20) {
        ++pos_;
      }
      out.append(s_.data() + start, pos_ - start);
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          // Characters beyond U+FFFF are escaped as two halves: D83D and DE00 give 0x10000 + (0x3D
          // << 10) + 0x200 = 0x1F600. A half without its partner becomes U+FFFD and the line stays
          // readable.
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low;
            const size_t back = pos_;
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              if (!Hex4(low)) return false;
              if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                // The second escape was no low half, so step back and let the loop read it as a
                // character of its own: D83D followed by 0041 gives U+FFFD and then "A".
                pos_ = back;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  // Walks the JSON grammar itself before converting, since from_chars alone would also take forms
  // such as "inf" or leading zeros.
  bool Number(double& out) {
    const size_t start = pos_;
    if (Eat('-')) {
    }
    if (pos_ >= s_.size()) return false;
    // A leading zero stands alone: of "01" the 1 is left unread, and Decode then finds neither a
    // comma nor a brace.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      return false;
    }
    if (Eat('.')) {
      const size_t f = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      const size_t e = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == e) return false;
    }
    const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    if (ec == std::errc::result_out_of_range) {
      // An exponent such as 1e999 is valid JSON, so it is no syntax error here; infinity then
      // fails the range checks Decode makes on the value.
      out = std::numeric_limits<double>::infinity();
      return end == s_.data() + pos_;
    }
    return ec == std::errc() && end == s_.data() + pos_;
  }

  bool SkipValue() {
    auto end = base::ScanJsonValue(s_, pos_);
    if (!end) return false;
    pos_ = *end;
    return true;
  }

  // Views the caller's bytes, which must outlive the reader.
  std::string_view s_;
  std::string& scratch_;
  // The next unread byte. The methods that succeed leave it just past what they took; after a
  // failure its place means nothing, as Decode gives up at once.
  size_t pos_ = 0;
  std::string key_;
  // Filled in place while keys are read, so the texts are not copied again; it may be half filled
  // when a line turns out bad.
  Answer answer_;
};

}  // namespace

std::string FormatLogTime(base::Time t) {
  const int64_t ns = t.UnixNanos();
  int64_t days = ns / kDayNanos;
  int64_t rest = ns % kDayNanos;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 ns becomes day -1 with
  // 86'399'999'999'999 ns, written as 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += kDayNanos;
    --days;
  }
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  const int64_t ms = rest / 1'000'000;
  const int64_t secs = ms / 1000;
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                              static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                              static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                              static_cast<long long>(secs % 60), static_cast<long long>(ms % 1000));
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

// Empty or zero fields are left out instead of written as such. Texts that come from outside go
// through AppendJsonString, so a quote or line feed in an id cannot break the line.
std::string Write(std::string_view id, const CardID& card, base::Time at, Rating rating, nanoseconds took,
                  std::string_view undoes) {
  std::string out = "{\"v\":1";
  if (!id.empty()) {
    out += ",\"id\":";
    base::AppendJsonString(out, id);
  }
  const bool undo = !undoes.empty();
  if (!undo && !card.Card.empty()) {
    out += ",\"card\":";
    base::AppendJsonString(out, card.Card);
  }
  if (!undo && !card.Template.empty()) {
    out += ",\"template\":";
    base::AppendJsonString(out, card.Template);
  }
  out += ",\"at\":\"";
  out += FormatLogTime(at);
  out += '"';
  if (!undo && static_cast<uint8_t>(rating) != 0) {
    out += ",\"rating\":";
    out += std::to_string(static_cast<unsigned>(rating));
  }
  // Cut to whole milliseconds: 1'999'999 ns is written as 1, and anything shorter than a
  // millisecond is omitted and reads back as zero.
  if (const int64_t ms = took.count() / 1'000'000; !undo && ms != 0) {
    out += ",\"ms\":";
    out += std::to_string(ms);
  }
  if (undo) {
    out += ",\"undo\":";
    base::AppendJsonString(out, undoes);
  }
  // The line feed completes the line: Read takes no answer from text that lacks it.
  out += "}\n";
  return out;
}

LogRead Read(std::string_view bytes) {
  LogRead r;
  const size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) {
    // Without any line feed there is no finished line, so the text counts as one bad line unless
    // it is blank.
    r.Bad = IsBlank(bytes) ? 0 : 1;
    return r;
  }
  // A line still being written is never taken half.
  if (last + 1 < bytes.size()) r.Bad = 1;
  std::string_view rest = bytes.substr(0, last + 1);
  // Lines are some 120 bytes: reserving for that many saves the regrowth.
  r.Answers.reserve(rest.size() / 100 + 1);
  std::string scratch;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // rest ends with a line feed from the cut above, so nl is found on every pass and nl + 1 stays
    // within it.
    rest.remove_prefix(nl + 1);
    if (IsBlank(line)) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto a = LineReader(line, scratch).Decode()) {
      r.Answers.push_back(std::move(*a));
    } else {
      ++r.Bad;
    }
  }
  return r;
}

History OrderAnswers(const std::vector<Answer>& answers) {
  // Undos are gathered in a pass of their own because one may stand before the answer it names.
  // The views point into answers, which stays unchanged throughout.
  std::unordered_set<std::string_view> undone;
  for (const Answer& a : answers) {
    if (a.IsUndo()) undone.insert(a.Undoes);
  }
  std::unordered_set<std::string_view> kept_ids;
  kept_ids.reserve(answers.size());
  History kept;
  kept.reserve(answers.size());
  for (const Answer& a : answers) {
    // An undone id loses every answer that bears it, repeats included. Undo lines are dropped
    // whatever names them, so undoing an undo does not bring the answer back.
    if (a.IsUndo() || undone.contains(a.ID) || !kept_ids.insert(a.ID).second) continue;
    kept.push_back(a);
  }
  // Ids are unique by now, so breaking ties by id fixes the order of answers given at the same
  // instant, whatever order the logs were read in.
  const auto by_time = [](const Answer& a, const Answer& b) {
    if (a.At != b.At) return a.At < b.At;
    return a.ID < b.ID;
  };
  // Logs are mostly written in time order already; a stable sort of a
  // sorted list would only copy every answer around.
  if (!std::is_sorted(kept.begin(), kept.end(), by_time)) std::stable_sort(kept.begin(), kept.end(), by_time);
  return kept;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
