// An in-memory vault behind the saved-search ports: notes, note references,
// the plugin's store, the host's kept searches as a script, the task list
// and the debug log, each recording what it was asked.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/signal.h"
#include "plugin/sdk/host/domain/errors.h"
#include "tools-saved-search/backend/ports/ports.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"

namespace quorl::plugins::tools_saved_search::backend::refresh::testing {

namespace host = ::quorl::plugin::sdk::host;

// How the host answers one query.
struct Script {
  // Reads that answer "running" before the search finishes.
  int running_reads = 0;
  // The pages of results, the first with the finished read.
  std::vector<std::vector<host::SearchResult>> pages = {{}};
  // Sent with the warnings and the score kind on each read that finds the search finished,
  // whichever page it asks for; a "running" answer carries none of them.
  std::vector<host::SearchProblem> problems;
  std::vector<std::string> warnings;
  std::string score_kind;
  bool stale_last_page = false;
  // With ok_starts at 2, the first two starts get an id and the third fails with this error.
  base::Error start_error;
  // Starts that succeed before start_error applies.
  int ok_starts = 0;
  // Counts only the starts made while start_error is set, because StartSearch tests the error
  // first; State::started lists them all.
  int starts = 0;
  // While set and not fired, reads wait for it (or for their context).
  std::optional<base::Signal> gate;
};

// What is kept of a start request. It is recorded before the script decides the outcome, so failed
// starts are listed too.
struct SearchCall {
  std::string query;
  host::SearchPriority priority = host::SearchPriority::kBackground;
  bool background = false;
};

// Shared by the fakes, so a note written through one is seen by the others. mu guards all fields
// but waiting, which is atomic because GetSearch changes it while holding no lock. Take mu before
// reading or changing a field while a runner is active.
struct State {
  mutable std::mutex mu;
  std::map<std::string, std::string> notes;
  std::map<std::string, std::string> ids;  // path -> the id GetNotes answers
  std::map<std::string, std::string> store;
  std::map<std::string, Script> scripts;  // by query
  std::vector<SearchCall> started;
  // Includes reads that fail because their search id is unknown.
  std::vector<host::SearchRead> reads;
  std::vector<std::string> removed;
  // An id stays here after its search has finished, until RemoveSearch erases it.
  std::map<std::string, std::string> running;  // search id -> query
  // Set from running_reads at the start and counted down by GetSearch. Ids are not reused, so an
  // entry left by a removed search affects no later one.
  std::map<std::string, int> left;              // search id -> running reads left
  int next = 0;
  // Makes List fail while it is set; Read, Write and Delete ignore it.
  base::Error store_list_error;
  std::vector<host::Task> reports;
  std::vector<std::string> finished;
  std::vector<std::string> logs;
  // Signalled when a read of a gated query starts to wait.
  std::atomic<int> waiting{0};
};

class FakeNotes final : public ports::Notes, public ports::NoteLookup {
 public:
  explicit FakeNotes(std::shared_ptr<State> s) : s_(std::move(s)) {}
  base::Result<host::FileContent> Read(const base::Context&, std::string_view path) const override {
    std::lock_guard lock(s_->mu);
    auto it = s_->notes.find(std::string(path));
    if (it == s_->notes.end()) return base::Fail(host::domain::ErrNotFound());
    host::FileContent c;
    c.Content = it->second;
    c.Stat.Path = std::string(path);
    c.Stat.Size = static_cast<int64_t>(it->second.size());
    // Write computes the hash of the stored text in the same way, so a hash read here matches
    // there for as long as the note is unchanged.
    c.Stat.Hash = std::to_string(std::hash<std::string>()(it->second));
    return c;
  }
  base::Result<host::domain::FileStat> Write(const base::Context&, std::string_view path, std::string content,
                                             const host::domain::FileStat& baseline) const override {
    std::lock_guard lock(s_->mu);
    auto& slot = s_->notes[std::string(path)];
    // An empty baseline hash skips the check, so such a write replaces whatever is there or
    // creates the note.
    if (!baseline.Hash.empty() && baseline.Hash != std::to_string(std::hash<std::string>()(slot))) {
      return base::Fail(host::domain::ErrChanged());
    }
    slot = std::move(content);
    // Only the path is filled in. Used as the next baseline, this stat would skip the check above,
    // so read the note again to get a hash.
    host::domain::FileStat stat;
    stat.Path = std::string(path);
    return stat;
  }
  base::Result<void> Create(const base::Context&, std::string_view path, std::string content) const override {
    std::lock_guard lock(s_->mu);
    if (s_->notes.contains(std::string(path))) return base::Fail(host::domain::ErrAlreadyExists());
    s_->notes[std::string(path)] = std::move(content);
    return base::Ok();
  }
  // Nothing to do: GetPathsOfType looks through the current notes on each call, so there is no
  // index to bring up to date.
  base::Result<void> Scan(const base::Context&, std::vector<std::string>) const override { return base::Ok(); }
  // Walks the map backwards, so paths come in descending order: b.md before a.md. Only the type
  // "search" finds anything, and the match is plain text anywhere in the note, not parsed front
  // matter.
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context&, std::string_view type) const override {
    std::lock_guard lock(s_->mu);
    std::vector<std::string> out;
    // Newest first, so the runner's own sorting shows.
    for (auto it = s_->notes.rbegin(); it != s_->notes.rend(); ++it) {
      if (type == "search" && it->second.find("type: search") != std::string::npos) out.push_back(it->first);
    }
    return out;
  }
  // Paths without a note are left out of the answer instead of failing the call, and a path given
  // twice yields one entry.
  base::Result<std::map<std::string, host::domain::NoteRef>> GetNotes(const base::Context&,
                                                                      std::vector<std::string> paths) const override {
    std::lock_guard lock(s_->mu);
    std::map<std::string, host::domain::NoteRef> out;
    for (const auto& p : paths) {
      if (!s_->notes.contains(p)) continue;
      auto id = s_->ids.find(p);
      out[p] = host::domain::NoteRef{p, "", id == s_->ids.end() ? "" : id->second};
    }
    return out;
  }

 private:
  std::shared_ptr<State> s_;
};

// StartSearch hands out an id, GetSearch first uses up the running reads and then serves pages,
// and RemoveSearch forgets the id. The script is looked up by query on each read, so a test can
// change it during a search.
class FakeSearch final : public ports::Search {
 public:
  explicit FakeSearch(std::shared_ptr<State> s) : s_(std::move(s)) {}
  base::Result<std::string> StartSearch(const base::Context&, const host::SearchStart& start) const override {
    std::lock_guard lock(s_->mu);
    s_->started.push_back(SearchCall{start.Query, start.Priority, start.IsBackground});
    // A query without a script gets a default one here, which finishes on the first read with no
    // results.
    auto& script = s_->scripts[start.Query];
    if (script.start_error && script.starts++ >= script.ok_starts) return base::Fail(script.start_error);
    std::string id = "s" + std::to_string(++s_->next);
    s_->running[id] = start.Query;
    s_->left[id] = script.running_reads;
    return id;
  }
  base::Result<host::SearchState> GetSearch(const base::Context& ctx, std::string_view id,
                                            const host::SearchRead& read) const override {
    // The gate is copied out so that the wait below happens without the lock; otherwise a waiting
    // read would block the other fakes, including the RemoveSearch that may end this search.
    std::optional<base::Signal> gate;
    {
      std::lock_guard lock(s_->mu);
      s_->reads.push_back(read);
      auto it = s_->running.find(std::string(id));
      if (it == s_->running.end()) return base::Fail(host::ErrNoSuchSearch());
      gate = s_->scripts[it->second].gate;
    }
    if (gate && !gate->Fired()) {
      ++s_->waiting;
      auto waited = gate->Wait(ctx);
      --s_->waiting;
      // A wait that fails, as when the context ends, returns here and uses up no running read.
      QUORL_RETURN_IF_ERROR(waited);
    }
    std::lock_guard lock(s_->mu);
    // The search may have been removed during the wait, so the earlier iterator can't be reused
    // and the id is looked up again.
    auto it = s_->running.find(std::string(id));
    if (it == s_->running.end()) return base::Fail(host::ErrNoSuchSearch());
    const Script& script = s_->scripts[it->second];
    host::SearchState st;
    st.ID = std::string(id);
    // With running_reads at 2, the first two reads say "running" whatever page they ask for, and
    // the third gets results.
    if (s_->left[st.ID] > 0) {
      --s_->left[st.ID];
      st.IsRunning = true;
      return st;
    }
    st.Errors = script.problems;
    st.Warnings = script.warnings;
    st.ScoreKind = script.score_kind;
    st.Floor = 0.5;
    st.IndexGeneration = "g1";
    // An empty token means page 0. Three pages give the next tokens "1", "2" and then none; a
    // number past the end gives no results. Other tokens must be numeric, since std::stoul throws
    // on text that isn't.
    size_t page = read.PageToken.empty() ? 0 : std::stoul(read.PageToken);
    if (page < script.pages.size()) st.Results = script.pages[page];
    if (page + 1 < script.pages.size()) st.NextPageToken = std::to_string(page + 1);
    // Needs at least two pages: with three, only page 2 is stale, while a single page is not,
    // because page must be above 0.
    st.IsStale = script.stale_last_page && page + 1 == script.pages.size() && page > 0;
    return st;
  }
  base::Result<void> RemoveSearch(const base::Context&, std::string_view id) const override {
    std::lock_guard lock(s_->mu);
    // Recorded even when the id is unknown or already removed, and the call still succeeds. Later
    // reads of the id fail with ErrNoSuchSearch.
    s_->removed.emplace_back(id);
    s_->running.erase(std::string(id));
    return base::Ok();
  }
  base::Result<host::SearchFunctions> ListSearchFunctions(const base::Context&) const override {
    host::SearchFunctions f;
    f.Functions.push_back(host::SearchFunction{"words", "filter", "document", {"words(text)"}, "s", "d", "e"});
    f.Revision = "r1";
    return f;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeStore final : public ports::Store {
 public:
  explicit FakeStore(std::shared_ptr<State> s) : s_(std::move(s)) {}
  base::Result<std::string> Read(const base::Context&, std::string_view name) const override {
    std::lock_guard lock(s_->mu);
    auto it = s_->store.find(std::string(name));
    if (it == s_->store.end()) return base::Fail(host::domain::ErrNotFound());
    return it->second;
  }
  base::Result<void> Write(const base::Context&, std::string_view name, std::string content) const override {
    std::lock_guard lock(s_->mu);
    s_->store[std::string(name)] = std::move(content);
    return base::Ok();
  }
  base::Result<void> Delete(const base::Context&, std::string_view name) const override {
    std::lock_guard lock(s_->mu);
    // Deleting a missing name succeeds, unlike reading one.
    s_->store.erase(std::string(name));
    return base::Ok();
  }
  base::Result<std::vector<host::StoreFile>> List(const base::Context&) const override {
    std::lock_guard lock(s_->mu);
    if (s_->store_list_error) return base::Fail(s_->store_list_error);
    std::vector<host::StoreFile> out;
    // Files come in name order, with their size in bytes.
    for (const auto& [n, b] : s_->store) out.push_back(host::StoreFile{n, static_cast<int64_t>(b.size())});
    return out;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeTasks final : public ports::Tasks {
 public:
  explicit FakeTasks(std::shared_ptr<State> s) : s_(std::move(s)) {}
  base::Result<void> ReportTask(const base::Context&, const host::Task& task) const override {
    std::lock_guard lock(s_->mu);
    // Each report is appended, so repeated reports of one task stay visible in order. FinishTask
    // likewise doesn't check that its id was reported.
    s_->reports.push_back(task);
    return base::Ok();
  }
  base::Result<void> FinishTask(const base::Context&, std::string_view id) const override {
    std::lock_guard lock(s_->mu);
    s_->finished.emplace_back(id);
    return base::Ok();
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeLog final : public ports::Log {
 public:
  explicit FakeLog(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const override {
    // The message "done" with the pair path, a.md becomes "done path=a.md".
    std::string line(message);
    for (const auto& [k, v] : values) line += " " + k + "=" + v;
    std::lock_guard lock(s_->mu);
    s_->logs.push_back(std::move(line));
  }

 private:
  std::shared_ptr<State> s_;
};

// The vault's services over one shared state, as the runner opens them.
inline Vault OpenFake(const std::shared_ptr<State>& s) {
  return Vault{std::make_unique<FakeNotes>(s), std::make_unique<FakeNotes>(s), std::make_unique<FakeSearch>(s),
               std::make_unique<FakeStore>(s)};
}

// A saved-search note of the query, with an identifier when id is given.
inline std::string SearchNote(const std::string& query, const std::string& id = "") {
  // The "type: search" line is what GetPathsOfType looks for. The id is only text in the note:
  // GetNotes answers from State::ids, so a test that needs both must set both.
  std::string head = "---\n";
  if (!id.empty()) head += "id: " + id + "\n";
  return head + "type: search\n---\n\n```quorl-query\n" + query + "\n```\n";
}

inline host::SearchResult Hit(std::string path, int64_t start = 0) {
  host::SearchResult r;
  r.Path = std::move(path);
  // Copied from r.Path because the parameter has already been moved from.
  r.Title = r.Path;
  r.Kind = "note";
  r.Start = start;
  r.Length = 3;
  return r;
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh::testing
