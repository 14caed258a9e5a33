/*
 * Carries each library call to the SDK's text and search clients and rebuilds the reply as a ports
 * type. HostLibrary holds the two clients by value and keeps nothing else between calls.
 * StartSearch, GetSearch and RemoveSearch send their failures through ReadError, while the text
 * methods and SearchText return the client's error as it is. The vault is not chosen here: the
 * clients already carry it when they arrive.
 */
#include "agents-tools-vault/backend/service/host_library.h"

#include <utility>

namespace quorl::plugins::agents_tools_vault::backend::service {

namespace {

namespace host = plugin::sdk::host;
namespace note = shared::note::domain;
using base::Context;
using base::Result;

// The query use case tells a gone search from other failures by the port's
// own error; every other error passes unchanged.
base::Error ReadError(base::Error err) {
  // The host's error is replaced, not wrapped, so a caller can test for the port's error without
  // knowing the SDK; the text of the host's error is dropped in this case.
  if (base::Is(err, host::ErrNoSuchSearch())) return ports::ErrNoSuchSearch();
  return err;
}

// Takes the vector by value so that the strings can be moved out of it; callers pass the segments
// of a reply they no longer need. The order is kept, and no segments in gives no segments out.
std::vector<ports::TextSegment> ToSegments(std::vector<note::TextSegment> in) {
  std::vector<ports::TextSegment> out;
  out.reserve(in.size());
  for (auto& s : in) out.push_back({std::move(s.Text), std::move(s.Heading), s.Selector.str()});
  return out;
}

// Used by both SearchText and GetSearch, so a hit has the same form whether it came from a direct
// search or a started one. The numbers are copied unchanged: no offset or line number is shifted
// here.
ports::SearchResult ToResult(host::SearchResult r) {
  ports::SearchResult out;
  out.Path = std::move(r.Path);
  out.Text = std::move(r.Text);
  out.Place = std::move(r.PlaceLabel);
  out.Start = r.Start;
  out.Length = r.Length;
  out.Line = r.MatchLine;
  out.Selector = std::move(r.Selector);
  out.Kind = std::move(r.Kind);
  out.Title = std::move(r.Title);
  out.Score = r.Score;
  out.IsWholeFile = r.IsWholeFile;
  return out;
}

class HostLibrary final : public ports::LibraryPorts {
 public:
  HostLibrary(host::TextClient texts, host::SearchClient search)
      : texts_(std::move(texts)), search_(std::move(search)) {}

  Result<ports::TextListing> ListVersions(const Context& ctx, std::string_view path) const override {
    QUORL_ASSIGN_OR_RETURN(host::TextListing listed, texts_.ListVersions(ctx, path));
    ports::TextListing out;
    out.Live = listed.Live.str();
    for (auto& v : listed.Versions) {
      out.Versions.push_back({std::move(v.PluginID), std::move(v.Key), v.Kind.str()});
    }
    return out;
  }

  Result<ports::TextPage> ReadText(const Context& ctx, std::string_view path, std::string_view version,
                                   std::string_view cursor) const override {
    // The version arrives as plain text and gets its domain type here. The cursor passes through
    // unread in both directions.
    QUORL_ASSIGN_OR_RETURN(host::TextPage page, texts_.ReadText(ctx, path, note::TextVersionID(version), cursor));
    return ports::TextPage{ToSegments(std::move(page.Segments)), std::move(page.NextCursor)};
  }

  Result<ports::TextRange> ReadTextRange(const Context& ctx, std::string_view path, std::string_view version,
                                         int64_t start, int64_t length) const override {
    QUORL_ASSIGN_OR_RETURN(host::TextRange range,
                           texts_.ReadTextRange(ctx, path, note::TextVersionID(version), start, length));
    // Start and Size come from the reply and not from the arguments, so the caller sees the range
    // the host reports even where it differs from the one asked for.
    return ports::TextRange{ToSegments(std::move(range.Segments)), range.Start, range.Size};
  }

  Result<std::vector<ports::SearchResult>> SearchText(const Context& ctx,
                                                      const ports::SearchQuery& query) const override {
    host::SearchResultQuery asked;
    asked.Query = query.Query;
    asked.Limit = query.Limit;
    // A PerFile of 0 is sent on as 0 and not replaced, which leaves the number to the host.
    asked.ResultsPerSource = query.PerFile;
    for (const auto& k : query.Kinds) asked.Kinds.emplace_back(k);
    asked.PathPrefix = query.PathPrefix;
    QUORL_ASSIGN_OR_RETURN(std::vector<host::SearchResult> found, search_.SearchText(ctx, asked));
    std::vector<ports::SearchResult> out;
    out.reserve(found.size());
    for (auto& r : found) out.push_back(ToResult(std::move(r)));
    return out;
  }

  Result<std::string> StartSearch(const Context& ctx, std::string_view query, ports::Priority priority,
                                  bool background) const override {
    host::SearchStart start;
    start.Query = std::string(query);
    // Any value other than kInteractive goes out as background, so a priority added to the port
    // later is sent as background until it gets a case here.
    start.Priority = priority == ports::Priority::kInteractive ? host::SearchPriority::kInteractive
                                                               : host::SearchPriority::kBackground;
    start.IsBackground = background;
    // The result is unpacked by hand, not with the macro, because the error must pass through
    // ReadError before it is returned. GetSearch and RemoveSearch do the same.
    auto id = search_.StartSearch(ctx, start);
    if (!id) return base::Fail(ReadError(id.error()));
    return std::move(*id);
  }

  Result<ports::SearchState> GetSearch(const Context& ctx, std::string_view id, std::chrono::milliseconds wait,
                                       int64_t page_size, std::string_view page_token) const override {
    host::SearchRead read;
    read.Wait = wait;
    read.PageSize = page_size;
    read.PageToken = std::string(page_token);
    auto got = search_.GetSearch(ctx, id, read);
    if (!got) return base::Fail(ReadError(got.error()));
    ports::SearchState out;
    out.ID = std::move(got->ID);
    out.IsRunning = got->IsRunning;
    out.IsPartial = got->IsPartial;
    out.IsStale = got->IsStale;
    out.Step = std::move(got->Step);
    for (auto& r : got->Results) out.Results.push_back(ToResult(std::move(r)));
    // These errors are positions and messages inside a successful reply, so a caller has to look
    // at them even when the Result holds a value. The braces fill the fields by position: two
    // neighbours of the same type could be swapped and still compile.
    for (auto& p : got->Errors) {
      out.Errors.push_back({p.Line, p.Column, p.EndLine, p.EndColumn, std::move(p.Message), std::move(p.Suggestion)});
    }
    out.Warnings = std::move(got->Warnings);
    out.NextPageToken = std::move(got->NextPageToken);
    out.TotalResults = got->TotalResults;
    return out;
  }

  Result<void> RemoveSearch(const Context& ctx, std::string_view id) const override {
    auto removed = search_.RemoveSearch(ctx, id);
    if (!removed) return base::Fail(ReadError(removed.error()));
    return base::Ok();
  }

 private:
  host::TextClient texts_;
  host::SearchClient search_;
};

}  // namespace

// Binds nothing itself: pass clients on which With(id) has been called, both with the same vault.
std::unique_ptr<ports::LibraryPorts> NewHostLibrary(host::TextClient texts, host::SearchClient search) {
  return std::make_unique<HostLibrary>(std::move(texts), std::move(search));
}

std::function<Result<ports::SearchFunctions>(const Context&)> NewHostLister(host::SearchClient search) {
  // The closure owns its client, so it can be stored and called long after this function has
  // returned. Each call asks the host again; nothing is cached.
  return [search = std::move(search)](const Context& ctx) -> Result<ports::SearchFunctions> {
    QUORL_ASSIGN_OR_RETURN(host::SearchFunctions listed, search.ListSearchFunctions(ctx));
    ports::SearchFunctions out;
    out.Revision = std::move(listed.Revision);
    for (auto& f : listed.Functions) {
      out.Functions.push_back({std::move(f.Name), std::move(f.Kind), std::move(f.Level), std::move(f.Signatures),
                               std::move(f.Summary), std::move(f.Description), std::move(f.Example)});
    }
    return out;
  };
}

}  // namespace quorl::plugins::agents_tools_vault::backend::service
