/*
 * Turns a Request into the argument list for Claude Code. Build lays down a shared start that ends
 * in "--max-turns", so each of its two branches must add the turn count first. Both branches close
 * with the optional flags from AppendTail, and the task branch takes its permission list from
 * AllowList.
 */
#include "agents-claude/backend/domain/arguments/arguments.h"

#include <algorithm>

namespace quorl::plugins::agents_claude::backend::arguments {

namespace {

constexpr char kHostPrefix[] = "mcp__quorl__";

// A server name as Claude Code writes it into tool names: every character
// but ASCII letters, digits, "_" and "-" becomes one "_".
std::string ServerPart(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" for a whole multi-byte character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // The lead byte promises len bytes, and n counts those really present. For C3 A9, len is 2 and
    // both bytes become one "_"; a cut-off sequence uses up only the bytes that fit, and a stray
    // continuation byte counts as one character.
    size_t n = 1;
    while (n < len && i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
    i += n;
  }
  return out;
}

// An empty field drops the flag together with its value, since a flag left alone would take the
// next argument as its value.
void AppendTail(std::vector<std::string>& args, const Request& r) {
  if (!r.Instructions.empty()) args.insert(args.end(), {"--append-system-prompt", r.Instructions});
  if (!r.Model.empty()) args.insert(args.end(), {"--model", r.Model});
  if (!r.Effort.empty()) args.insert(args.end(), {"--effort", r.Effort});
  if (!r.Session.empty()) args.insert(args.end(), {"--resume", r.Session});
}

}  // namespace

std::string AllowList(const std::vector<std::string>& host_tools, const std::vector<std::string>& user_servers) {
  std::vector<std::string> entries{"WebSearch"};
  // A name that already has the prefix is kept, so "search" and "mcp__quorl__search" give the same
  // entry. Duplicates are not removed.
  for (const auto& tool : host_tools) entries.push_back(tool.starts_with(kHostPrefix) ? tool : kHostPrefix + tool);
  for (const auto& server : user_servers) entries.push_back("mcp__" + ServerPart(server) + "__*");
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += entries[i];
  }
  return out;
}

std::vector<std::string> Build(const Request& r) {
  std::vector<std::string> args = {"-p",       "--output-format",      "stream-json",     "--verbose",
                                   "--include-partial-messages", "--strict-mcp-config", "--permission-mode",
                                   "dontAsk",  "--max-turns"};
  if (r.HostTools.empty()) {
    // The "1" is the value of "--max-turns". The empty strings are real arguments and must stay,
    // as they are the values of the flags before them. ConfigPath, UserServers, TurnLimit and
    // MayReadHooks have no effect in this form.
    args.insert(args.end(), {"1", "--tools", "", "--setting-sources", ""});
    AppendTail(args, r);
    return args;
  }
  args.push_back(std::to_string(r.TurnLimit > 0 ? r.TurnLimit : 100));
  if (!r.ConfigPath.empty()) args.insert(args.end(), {"--mcp-config", r.ConfigPath});
  args.insert(args.end(), {"--tools", "WebSearch", "--allowedTools", AllowList(r.HostTools, r.UserServers),
                           "--setting-sources", r.MayReadHooks ? "user" : ""});
  AppendTail(args, r);
  return args;
}

std::vector<std::string> GetModelListing() {
  return {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--setting-sources", ""};
}

}  // namespace quorl::plugins::agents_claude::backend::arguments
