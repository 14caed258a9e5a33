/*
 * Checks the context helpers, call titles, process leases, errors, endpoint addresses, error sink
 * and failure events of the plugin host's records. The lease test is one sequence on a single
 * object, so its steps depend on their order and on the times passed in; no real clock is read.
 * The sink test likewise relies on its handler removing itself during the first report.
 */
#include "core/kernel/domain/plugin/records.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::plugin {
namespace {

using base::Context;

TEST(CallerTest, ContextCarriesCallerAndPurpose) {
  Context bg = Context::Background();
  EXPECT_FALSE(GetCaller(bg).second);
  // A caller whose fields are all empty is no caller.
  EXPECT_FALSE(GetCaller(WithCaller(bg, Caller{})).second);

  // Without a caller the holder gets the default name, and the argument serves as its reason.
  Holder plain = GetHolder(bg, "describe");
  EXPECT_EQ(plain, (Holder{"Quorl", "", "", "describe"}));

  Context search = WithCaller(bg, Caller{"Search", "", "conn"});
  EXPECT_EQ(GetHolder(search, "x"), (Holder{"Search", "", "conn", "x"}));
  // A purpose carried by the context replaces the "x" given here.
  EXPECT_EQ(GetHolder(WithPurpose(search, "why"), "x"), (Holder{"Search", "", "conn", "why"}));
  // An empty purpose keeps the given one.
  EXPECT_EQ(GetHolder(WithPurpose(search, ""), "x").Why, "x");
  // A caller without Who gives a holder without Who.
  EXPECT_EQ(GetHolder(WithCaller(bg, Caller{"", "p", ""}), "x").Who, "");
}

TEST(CallerTest, AskingPluginReplacesOnlyTheWindowOrNobody) {
  Context bg = Context::Background();
  struct Case {
    std::optional<Caller> before;
    Caller after;
  };
  // The third case shows that the name "Window" alone does not decide: with a plugin ID beside it,
  // the caller is kept.
  const Case cases[] = {
      {std::nullopt, Caller{"", "asker", ""}},
      {Caller{"Window", "", ""}, Caller{"", "asker", ""}},
      {Caller{"Window", "other", ""}, Caller{"Window", "other", ""}},
      {Caller{"Search", "", ""}, Caller{"Search", "", ""}},
  };
  for (const auto& c : cases) {
    Context ctx = c.before ? WithCaller(bg, *c.before) : bg;
    EXPECT_EQ(GetCaller(WithAskingPlugin(ctx, "asker")).first, c.after);
  }
}

TEST(CallTitleTest, Table) {
  // "ListPDFPages" gives "pdfpages" as one word because the P of "Pages" follows another capital.
  // The last two cases produce empty words, which must leave no stray spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"/quorl.v1.NoteService/WriteNote", "write note"},
      {"list_tools", "list tools"},
      {"/x/ListPDFPages", "list pdfpages"},
      {"", ""},
      {"/quorl.v1.S/RunCommand/", "run command"},
      {"do--it", "do it"},
      {"-Lead_", "lead"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(GetCallTitle(path), title) << path;
}

TEST(LeasesTest, RemoveAndDue) {
  Leases leases;
  const base::Time t0 = base::Time::FromUnixNanos(1'000'000'000'000);
  const Holder a{"A", "", "", ""};
  const Holder b{"B", "", "", ""};
  // Never used and no holders: due at once, whatever the limit.
  EXPECT_TRUE(leases.IsDueToStop(std::chrono::hours(1), t0));
  // Removing from an empty list gives false, since it was not this call that emptied it.
  EXPECT_FALSE(leases.Remove(a, true, t0));

  // The same holder twice makes two holds, so both must be released before the process can be due.
  leases.Add(a, true, t0);
  leases.Add(a, true, t0);
  // Even a limit of zero does not make a held process due.
  EXPECT_FALSE(leases.IsDueToStop(std::chrono::seconds(0), t0));
  EXPECT_FALSE(leases.Remove(b, true, t0.Add(std::chrono::seconds(5))));
  EXPECT_EQ(leases.GetState().LastUseTime, t0);  // an unknown holder changes nothing
  EXPECT_FALSE(leases.Remove(a, true, t0));      // one of two equal entries
  EXPECT_EQ(leases.Count(), 1u);
  // The last release counts as use and moves the last use to t0 + 10 s. With a limit of 30 s the
  // process is not due at t0 + 39 s, after 29 idle seconds, but is at t0 + 40 s, because reaching
  // the limit is enough.
  EXPECT_TRUE(leases.Remove(a, true, t0.Add(std::chrono::seconds(10))));
  EXPECT_FALSE(leases.IsDueToStop(std::chrono::seconds(30), t0.Add(std::chrono::seconds(39))));
  EXPECT_TRUE(leases.IsDueToStop(std::chrono::seconds(30), t0.Add(std::chrono::seconds(40))));

  // A hold that does not count as use still joins the list, so the count below is 1.
  leases.Add(b, false, t0);
  leases.Start(t0);  // resets use, keeps the list
  EXPECT_FALSE(leases.GetState().IsUsed);
  EXPECT_EQ(leases.Count(), 1u);
  // b is still held at this point; StartHeld drops it and leaves a alone.
  leases.StartHeld(a, false, t0);
  EXPECT_EQ(leases.GetState().Holders, std::vector<Holder>{a});
}

TEST(ErrorsTest, UnavailableMessagesAndMatching) {
  const base::Error cause = base::NewError("plugin host is running in safe mode");
  struct Case {
    UnavailableError err;
    std::string text;
  };
  // The last case casts 0, which names no reason, and expects the same text as a failed start.
  const Case cases[] = {
      {{"", "p", UnavailableReason::kDisabled, cause}, "plugin p is disabled: plugin host is running in safe mode"},
      {{"search", "p", UnavailableReason::kNotInstalled}, "plugin p is not installed"},
      {{"search", "", UnavailableReason::kNoBackend}, "the plugin for search has no backend"},
      {{"", "p", UnavailableReason::kStartFailed}, "plugin p failed to start"},
      {{"", "p", static_cast<UnavailableReason>(0)}, "plugin p failed to start"},
  };
  for (const auto& c : cases) {
    base::Error err = base::MakeError<UnavailableError>(c.err);
    EXPECT_EQ(err.Message(), c.text);
    EXPECT_TRUE(base::Is(err, ErrUnavailable()));
  }
  // Matching ErrUnavailable must not hide the underlying cause: both are found through Unwrap.
  base::Error err = base::MakeError<UnavailableError>("", "p", UnavailableReason::kDisabled, cause);
  EXPECT_TRUE(base::Is(err, cause));

  base::Error focus = InvalidFocus(cause);
  // The text is the cause's alone; the sentinel shows only in matching.
  EXPECT_EQ(focus.Message(), cause.Message());
  EXPECT_TRUE(base::Is(focus, cause));
  EXPECT_TRUE(base::Is(focus, ErrInvalidFocusTarget()));
  EXPECT_TRUE(base::Is(ErrNoOpenTab(), base::ErrNotExist()));
  EXPECT_EQ(ErrNoOpenTab().Message(), "no open tab has that id: file does not exist");
}

TEST(EndpointTest, Address) {
  EXPECT_EQ((Endpoint{"inprocess", 0, ""}).GetAddress(), "inprocess");
  EXPECT_EQ((Endpoint{"127.0.0.1", 5123, ""}).GetAddress(), "127.0.0.1:5123");
}

TEST(SinkTest, DropsWithoutHandlerAndCallsOutsideTheLock) {
  Sink sink;
  sink.Report(base::NewError("dropped"));
  std::vector<std::string> seen;
  // The handler may set the sink again: it runs outside the lock.
  sink.Set([&](const base::Error& err) {
    // The text is saved first, because Set replaces the stored handler; the call itself runs on a
    // copy of it.
    seen.push_back(err.Message());
    sink.Set(nullptr);
  });
  sink.Report(base::NewError("one"));
  // Dropped, since the handler removed itself while handling "one".
  sink.Report(base::NewError("two"));
  EXPECT_EQ(seen, std::vector<std::string>{"one"});

  Events events;
  // Nobody is watching yet, so this announcement reaches no one.
  events.ReportCleared("p");
  std::string cleared;
  // The result must be kept, because the watching lasts only as long as this object.
  base::Listening watching = events.WatchCleared([&](const std::string& id) { cleared = id; });
  events.ReportCleared("p");
  // Read without waiting: the callback has already run on this thread when ReportCleared returns.
  EXPECT_EQ(cleared, "p");
}

}  // namespace
}  // namespace quorl::core::kernel::domain::plugin
