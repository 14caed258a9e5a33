// A reader's upkeep of the text versions of its files: its writer, the
// follower that keeps the versions up with each vault's change feed, the
// command "app:file.createText" that extracts one file's text, and the
// order in which they stop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/sdk/filetext/filetext.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugin::readers::texts {

// Nothing but white space (space, tab, line breaks, form feed, vertical tab).
bool IsBlankText(std::string_view text);

// The last element of a vault path, trailing slashes dropped.
std::string LastElement(std::string_view path);

// What the command says: why it refuses a call without a path (after the
// SDK's "bad arguments: "), and the message it answers before the file's
// name ("Extracting the text of ").
struct CommandTexts {
  std::string NoPath;
  std::string Extracting;
};

class Upkeep {
 public:
  // The host and report (none: failures go unreported) are lent and outlive
  // the upkeep.
  Upkeep(const hostclient::Host& host, std::unique_ptr<sdk::filetext::Writer> writer,
         const sdk::filetext::Reports* report);
  ~Upkeep();
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;

  // Mounts the command, stops the follower and then the writer when the
  // server closes, and wakes the follower once for the vault the window
  // shows, which stops first. What the reader registered to close before
  // this call closes after them.
  base::Result<void> Mount(sdk::server::Server& s, CommandTexts texts);

  // "onFilesChanged:" and a vault wake that vault's follower; any other
  // event is no work of the upkeep's.
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

  sdk::filetext::Writer& Writer() { return *writer_; }
  sdk::filetext::Follower& Follower() { return *follower_; }

 private:
  const hostclient::Host& host_;
  std::unique_ptr<sdk::filetext::Writer> writer_;
  std::unique_ptr<sdk::filetext::Follower> follower_;
  base::Threads shown_;  // last: the shown-vault lookup
};

}  // namespace quorl::plugin::readers::texts
