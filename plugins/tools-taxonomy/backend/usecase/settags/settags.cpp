/*
 * Execute takes the tag map from the reader, stats the notes, reads their tags afresh and hands
 * the merged map to DecideToggles. Each toggle's direction is then held against each note's own
 * tags, so a note already in the wanted state is left out of the single WriteFrontmatter call. The
 * answers are matched to the writes by position, and the tags added by writes that succeeded go to
 * Remember, which keeps them in the vault's store. ListRecent reads that same stored list.
 */
#include "tools-taxonomy/backend/usecase/settags/settags.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::tools_taxonomy::backend::usecase::settags {

namespace host = ::quorl::plugin::sdk::host;
namespace tags = domain::tags;
using nlohmann::json;

namespace {

// One tag to switch, with its direction for the whole set of notes. The tag is the cleaned text
// that gets written; the key is its case-folded form and serves only for comparing.
struct Toggle {
  std::string tag;
  std::string key;
  bool isClear = false;
};

// The key must already be folded, since only the list's side goes through GetKey here.
bool HasKey(const std::vector<std::string>& list, const std::string& key) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return tags::GetKey(t) == key; });
}

// A note missing from the map counts as a note without tags. The reference points into the map, or
// at the static empty list, so it holds only until that entry changes.
const std::vector<std::string>& TagsOf(const tags::TagMap& map, const std::string& path) {
  static const std::vector<std::string> kNone;
  auto it = map.find(path);
  return it == map.end() ? kNone : it->second;
}

// With notes A [x] and B [], the text "x" becomes an add, which later touches B alone; once both
// have x, the same text becomes a clear.
std::vector<Toggle> DecideToggles(const tags::TagMap& map, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& texts) {
  std::vector<Toggle> out;
  for (const std::string& text : texts) {
    Toggle t{tags::Clean(text), {}, false};
    if (t.tag.empty()) continue;
    t.key = base::FoldCase(t.tag);
    // Only the first of several texts with the same key counts, so a tag given twice is not
    // switched twice.
    if (std::any_of(out.begin(), out.end(), [&](const Toggle& o) { return o.key == t.key; })) continue;
    // all_of is true for an empty range, so without the first test a call with no notes would
    // decide to clear.
    t.isClear = !paths.empty() &&
                std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return HasKey(TagsOf(map, p), t.key); });
    out.push_back(std::move(t));
  }
  return out;
}

// A file that is missing, is not a JSON list or holds anything but texts reads as an empty list,
// and the next Remember replaces it. Other read errors are returned.
base::Result<std::vector<std::string>> ReadRecent(const base::Context& ctx, const host::StoreClient& store) {
  auto read = store.Read(ctx, kRecentFile);
  if (!read) {
    if (base::Is(read.error(), host::domain::ErrNotFound())) return std::vector<std::string>{};
    return base::Fail(base::Errorf("read %s: %w", kRecentFile, read.error()));
  }
  auto list = base::ParseJson(*read);
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& t : *list) {
    if (!t.is_string()) return std::vector<std::string>{};
    out.push_back(t.get<std::string>());
  }
  return out;
}

// Puts the newest tag first and drops repeats by key: stored [a, b] with added [b, c] gives [c, b,
// a].
base::Result<void> Remember(const base::Context& ctx, const host::StoreClient& store,
                            const std::vector<std::string>& added) {
  if (added.empty()) return base::Ok();
  // A failed read returns here, before the write, so a list that could not be read is not
  // overwritten.
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> stored, ReadRecent(ctx, store));
  std::vector<std::string> fresh;
  std::set<std::string> keys;
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    if (keys.insert(tags::GetKey(*it)).second) fresh.push_back(*it);
  }
  for (const std::string& t : stored) {
    if (keys.insert(tags::GetKey(t)).second) fresh.push_back(t);
  }
  if (fresh.size() > kRecentMost) fresh.resize(kRecentMost);
  // Without the replace handler, dump throws on a tag that is not valid UTF-8.
  std::string bytes = json(fresh).dump(-1, ' ', false, json::error_handler_t::replace);
  auto written = store.Write(ctx, kRecentFile, std::move(bytes));
  if (!written) return base::Fail(base::Errorf("write %s: %w", kRecentFile, written.error()));
  return base::Ok();
}

}  // namespace

Outcome UseCase::Execute(const base::Context& ctx, const std::string& vault, const std::vector<std::string>& paths,
                         const std::vector<std::string>& texts) const {
  Outcome out;
  auto cached = reader_(ctx, vault);
  if (!cached) {
    out.Err = base::Errorf("read the tags of the notes: %w", cached.error());
    return out;
  }
  if (paths.empty()) return out;
  tagcache::Vault ports = open_(vault);

  // The cache learns of writes only from the feed, so it may lag a tag the
  // user added a moment ago: the notes are read again just before writing,
  // after their stat is taken, and each is written against that stat, so a
  // note changed in between is refused rather than losing a tag.
  std::vector<std::string> unique(paths.begin(), paths.end());
  // Each note is statted and read once even if its path was given twice.
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  std::map<std::string, base::Result<host::domain::FileStat>> stats;
  // A failed stat is kept rather than returned: it matters only if that note turns out to need a
  // write.
  for (const std::string& p : unique) stats.emplace(p, ports.Notes.StatFile(ctx, p));
  tags::TagMap map = *cached;
  for (size_t start = 0; start < unique.size(); start += tagcache::kBatch) {
    std::vector<std::string> batch(unique.begin() + static_cast<std::ptrdiff_t>(start),
                                   unique.begin() + static_cast<std::ptrdiff_t>(std::min(unique.size(), start + tagcache::kBatch)));
    auto fresh = tagcache::ReadTags(ctx, ports.Notes, batch);
    if (!fresh) {
      out.Err = base::Errorf("read the tags of the notes: %w", fresh.error());
      return out;
    }
    // ReadTags leaves out notes without tags, so the old entries go first; otherwise a note that
    // has just lost its last tag would keep the cached ones.
    for (const std::string& p : batch) map.erase(p);
    for (auto& [id, note] : *fresh) map[note.Path] = std::move(note.Tags);
  }

  std::vector<Toggle> toggles = DecideToggles(map, paths, texts);
  // The index is the note's place in both paths and Results. The pointers lead into toggles, which
  // must not change while changes is in use.
  struct Change {
    size_t index;
    std::vector<const Toggle*> picked;
  };
  std::vector<Change> changes;
  std::vector<host::FrontmatterWrite> writes;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& current = TagsOf(map, paths[i]);
    std::vector<const Toggle*> picked;
    std::vector<std::string> texts_picked;
    for (const Toggle& t : toggles) {
      // True in two cases: a clear on a note that has the tag, and an add on a note that lacks it.
      if (t.isClear == HasKey(current, t.key)) {
        picked.push_back(&t);
        texts_picked.push_back(t.tag);
      }
    }
    auto next = tags::Apply(current, texts_picked);
    // Every path gets its result here, before any early continue, which keeps Results parallel to
    // paths.
    out.Results.push_back(Result{paths[i], next, {}});
    if (picked.empty()) continue;
    const auto& stat = stats.at(paths[i]);
    if (!stat) {
      // Nothing will be written for this note, so its result goes back to the tags it has now.
      out.Results.back().Tags = current;
      out.Results.back().Err = stat.error();
      continue;
    }
    host::FrontmatterWrite write;
    write.Path = paths[i];
    write.Values["tags"] = next.empty() ? json(nullptr) : json(next);
    write.Baseline = *stat;
    writes.push_back(std::move(write));
    changes.push_back(Change{i, std::move(picked)});
  }
  if (writes.empty()) return out;
  // Taken before the move below empties writes.
  const size_t count = writes.size();
  auto answered = ports.Notes.WriteFrontmatter(ctx, std::move(writes));
  if (!answered) {
    // The results already show the tags as if written, so they must not be returned when the whole
    // call failed.
    out.Results.clear();
    out.Err = base::Errorf("write the tags of %d notes: %w", count, answered.error());
    return out;
  }
  // Answers carry meaning only by position, so with a different count none can be assigned to a
  // note.
  if (answered->size() != count) {
    out.Results.clear();
    out.Err = base::NewError(base::Sprintf("write the tags of %d notes: the host answered for %d", count, answered->size()));
    return out;
  }
  std::vector<std::string> added;
  for (size_t c = 0; c < changes.size(); ++c) {
    const auto& answer = (*answered)[c];
    Result& result = out.Results[changes[c].index];
    if (answer.Err) {
      result.Tags = TagsOf(map, result.Path);
      result.Err = answer.Err;
      continue;
    }
    // A tag added to several notes lands here several times; Remember reduces it to one.
    for (const Toggle* t : changes[c].picked) {
      if (!t->isClear) added.push_back(t->tag);
    }
  }
  auto remembered = Remember(ctx, ports.Store, added);
  if (!remembered) out.Err = remembered.error();
  return out;
}

base::Result<std::vector<std::string>> UseCase::ListRecent(const base::Context& ctx, const std::string& vault) const {
  return ReadRecent(ctx, open_(vault).Store);
}

}  // namespace quorl::plugins::tools_taxonomy::backend::usecase::settags
