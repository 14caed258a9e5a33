// The sets of the link functions: a target resolved to a note, an indexed
// file or an outside address, and the documents linked to or from it, or the
// notes above or under it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/link_readers.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;

// "no note or indexed file answers to the target".
const base::Error& ErrNoTarget();

// A target problem whose whole text is its message.
struct TargetError : base::ErrorNode {
  explicit TargetError(std::string message) : Text(std::move(message)) {}
  std::string Message() const override { return Text; }
  std::string Text;
};

// The message of an error about a link target (ambiguous, unresolvable, or
// not a note), which the query reports at its condition; none for others.
std::optional<std::string> GetTargetMessage(const base::Error& err);

// One per evaluation: the vault's files are read at the first need and kept.
class LinkFinder {
 public:
  LinkFinder(port::search::LinkReaders& links, const sq::Evaluation& req) : links_(links), req_(req) {}

  // The paths the link condition selects.
  base::Result<std::set<std::string>> FindLinkSet(const base::Context& ctx, const sq::SetCondition& condition);

 private:
  enum class TargetKind { kNote, kFile, kAddress };
  struct Target {
    TargetKind Kind = TargetKind::kNote;
    std::string Path;     // a note's or a file's
    std::string Address;  // scheme "://" value of an outside address
  };
  using FilesByName = std::map<std::string, std::vector<std::string>>;

  base::Result<Target> ResolveTarget(const base::Context& ctx, const std::string& text);
  base::Result<Target> ResolveFile(const base::Context& ctx, const std::string& value, const std::string& text);
  base::Result<const FilesByName*> Files(const base::Context& ctx);
  base::Result<std::set<std::string>> FindLinksTo(const base::Context& ctx, const sq::LinkFunction& function,
                                                  const sq::SetCondition& condition, const Target& target);
  base::Result<std::set<std::string>> FindLinksFrom(const base::Context& ctx, const sq::LinkFunction& function,
                                                    const sq::SetCondition& condition, const std::string& note);
  base::Result<std::set<std::string>> FindRelatives(const base::Context& ctx, const sq::LinkFunction& function,
                                                    const sq::SetCondition& condition, const std::string& start);

  port::search::LinkReaders& links_;
  const sq::Evaluation& req_;
  std::optional<FilesByName> files_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
