// The journal of link repairs: one small JSON file per move in the service
// folder's "repairs" folder, replaced atomically, so a reader finds either
// the whole record or none.
//
//   {"v":1,"moves":[{"from":"X.md","to":"Y.md",
//                    "links":[{"note":"a.md","scheme":"name","value":"X"}]}]}
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {
namespace {

using port::vault::PendingLink;
using port::vault::PendingMove;
using port::vault::PendingRepair;

constexpr std::string_view kRepairsFolder = "repairs";
constexpr std::string_view kSuffix = ".json";

// Writes the record Decode reads back. The keys are fixed text, and each value goes through
// AppendJsonString, so a quote in a path cannot break the record. One move without links gives
// {"v":1,"moves":[{"from":"X.md","to":"Y.md","links":[]}]} and a newline; no moves at all give an
// empty list, which Decode accepts.
std::string Encode(const std::vector<PendingMove>& moves) {
  std::string out = "{\"v\":1,\"moves\":[";
  for (size_t i = 0; i < moves.size(); ++i) {
    const PendingMove& m = moves[i];
    if (i > 0) out += ',';
    out += "{\"from\":";
    base::AppendJsonString(out, m.From);
    out += ",\"to\":";
    base::AppendJsonString(out, m.To);
    out += ",\"links\":[";
    for (size_t j = 0; j < m.Links.size(); ++j) {
      const PendingLink& l = m.Links[j];
      if (j > 0) out += ',';
      out += "\n{\"note\":";
      base::AppendJsonString(out, l.Note);
      out += ",\"scheme\":";
      base::AppendJsonString(out, l.Target.Scheme);
      out += ",\"value\":";
      base::AppendJsonString(out, l.Target.Value);
      out += '}';
    }
    out += "]}";
  }
  out += "]}\n";
  return out;
}

// A missing key and a value that is not a string both come back as empty text, so Decode needs one
// emptiness test for either case.
std::string TextOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

base::Result<std::vector<PendingMove>> Decode(std::string_view bytes) {
  QUORL_ASSIGN_OR_RETURN(nlohmann::json doc, base::ParseJson(bytes));
  auto moves = doc.is_object() ? doc.find("moves") : doc.end();
  if (!doc.is_object() || moves == doc.end() || !moves->is_array()) {
    return base::Fail(base::NewError("the record lists no moves"));
  }
  std::vector<PendingMove> out;
  for (const nlohmann::json& m : *moves) {
    if (!m.is_object()) return base::Fail(base::NewError("a move of the record is not an object"));
    PendingMove move{.From = TextOf(m, "from"), .To = TextOf(m, "to"), .Links = {}};
    // A move without both paths fails the whole record, while a bad link below is dropped alone
    // and the rest of its move is kept.
    if (move.From.empty() || move.To.empty()) return base::Fail(base::NewError("a move of the record has no paths"));
    if (auto links = m.find("links"); links != m.end() && links->is_array()) {
      for (const nlohmann::json& l : *links) {
        if (!l.is_object()) continue;
        PendingLink link{.Note = TextOf(l, "note"), .Target = {TextOf(l, "scheme"), TextOf(l, "value")}};
        // The scheme may be empty: {"note":"a.md","value":"X"} is kept,
        // {"note":"a.md","scheme":"name"} is dropped.
        if (!link.Note.empty() && !link.Target.Value.empty()) move.Links.push_back(std::move(link));
      }
    }
    out.push_back(std::move(move));
  }
  return out;
}

// A name no other record of this program or another takes: the time first,
// so that the names sort oldest first.
std::string NewName() {
  // Two calls in one process can see the same clock value; the counter still tells their names
  // apart, and the process id does so between processes.
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char name[80];
  // The zero padding makes text order equal number order: 1700000000000000000 has 19 digits and
  // becomes 01700000000000000000. The longest name is under 60 characters, so the buffer does not
  // cut off the suffix that IsRecordName looks for.
  std::snprintf(name, sizeof name, "%020lld-%d-%llu.json",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                static_cast<int>(::getpid()), static_cast<unsigned long long>(counter.fetch_add(1)));
  return name;
}

// Used both on names from the folder listing and on the name a caller hands to EndRepair. Refusing
// a slash keeps that removal inside the repairs folder: "../a.json" fails on the leading dot,
// "x/a.json" on the slash.
bool IsRecordName(std::string_view name) {
  // The atomic writer's temporary files start with a dot.
  return !name.starts_with('.') && name.ends_with(kSuffix) && name.find('/') == std::string_view::npos;
}

}  // namespace

// Returns the bare file name, without its folder, which is what EndRepair expects back. The
// vault's write lock is not taken here; each call writes a file of its own.
base::Result<std::string> VaultWriter::BeginRepair(const base::Context& ctx, const std::vector<PendingMove>& moves) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  const std::string folder = service_ + "/" + std::string(kRepairsFolder);
  QUORL_RETURN_IF_ERROR(root.MakeFolders(folder, 0755));
  const std::string name = NewName();
  const std::string bytes = Encode(moves);
  base::StringReader reader(bytes);
  shared::atomicfile::Replaced replaced = shared::atomicfile::Replace(ctx, root, folder + "/" + name, reader, 0644);
  if (replaced.err) return base::Fail(base::Errorf("record the link repair: %w", replaced.err));
  return name;
}

base::Result<void> VaultWriter::EndRepair(const std::string& name) {
  if (!IsRecordName(name)) return base::Fail(base::Errorf("%q names no link repair", name));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto removed = root.Remove(service_ + "/" + std::string(kRepairsFolder) + "/" + name);
  // A record that is already gone counts as ended, so ending the same repair twice succeeds.
  if (!removed && platform::ErrnoOf(removed.error()) != ENOENT) return removed;
  return base::Ok();
}

base::Result<std::vector<PendingRepair>> VaultWriter::ListRepairs() const {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  const std::string folder = service_ + "/" + std::string(kRepairsFolder);
  auto entries = root.ReadFolder(folder);
  if (!entries) {
    // BeginRepair makes the folder on demand, so its absence means that no repair is recorded.
    // Other errors go to the caller.
    if (platform::ErrnoOf(entries.error()) == ENOENT) return std::vector<PendingRepair>{};
    return base::Fail(entries.error());
  }
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : *entries) {
    if (IsRecordName(entry.name)) names.push_back(entry.name);
  }
  std::ranges::sort(names);
  std::vector<PendingRepair> out;
  for (const std::string& name : names) {
    auto bytes = root.ReadFile(folder + "/" + name);
    // A record can be removed between the listing and this read. One that cannot be read or
    // decoded is passed over and its file left in place, so the other records are still returned.
    if (!bytes) continue;
    auto moves = Decode(*bytes);
    if (!moves) continue;
    out.push_back(PendingRepair{.Name = name, .Moves = std::move(*moves)});
  }
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
