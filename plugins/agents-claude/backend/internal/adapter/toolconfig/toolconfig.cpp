/*
 * Writes one run's MCP configuration to a temporary file and deletes it afterwards. Write finds
 * the user's folder, reads the servers there, has Encode merge in the host's entry and stores the
 * text in a new file. Once that file exists, a failing step tries to remove it before the error is
 * returned. No path is kept between calls: the caller holds it and passes it to Remove.
 */
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/process/agent.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig {

std::string Files::Env(const char* name) const {
  if (options_.getenv) return options_.getenv(name);
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

namespace {

// The user's servers, each as compact JSON; none when the file is missing
// or does not read.
std::map<std::string, std::string> ReadUserServers(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (dir.empty()) return out;
  std::ifstream in(dir + "/.claude.json", std::ios::binary);
  if (!in) return out;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // Filled while parsing, whereas out stays empty and is returned on failure, so a file that
  // breaks off halfway gives no servers rather than some.
  std::map<std::string, std::string> found;
  bool ok = true;
  auto top = base::ForEachJsonMember(text, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
    if (key != "mcpServers") return base::Ok();
    // If the key is repeated, the later object replaces the earlier one's servers.
    found.clear();
    const size_t at = base::SkipJsonSpace(value, 0);
    if (at < value.size() && value[at] != '{') {
      // A null counts as no servers; another non-object, such as [1], rejects the file.
      ok = value.substr(at, 4) == "null";
      return base::Ok();
    }
    auto inner = base::ForEachJsonMember(value, 0, [&](std::string name, std::string_view entry) -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(std::string compact, base::CompactJson(entry));
      found[std::move(name)] = std::move(compact);
      return base::Ok();
    });
    if (!inner) ok = false;
    return base::Ok();
  });
  if (!top || !ok) return out;
  // Encode would overwrite this entry anyway, but it must also stay out of the Servers list that
  // Write reports.
  found.erase("quorl");
  return found;
}

}  // namespace

std::string Encode(const std::map<std::string, std::string>& user_servers, std::string_view url, std::string_view token) {
  std::map<std::string, std::string> servers = user_servers;
  std::string host = "{\"headers\":{\"Authorization\":";
  base::AppendJsonString(host, "Bearer " + std::string(token));
  host += "},\"type\":\"http\",\"url\":";
  base::AppendJsonString(host, url);
  host += "}";
  servers["quorl"] = host;
  std::string out = "{\"mcpServers\":{";
  bool first = true;
  for (const auto& [name, entry] : servers) {
    if (!first) out.push_back(',');
    first = false;
    base::AppendJsonString(out, name);
    out.push_back(':');
    // Inserted unescaped, so each entry must already be valid JSON.
    out += entry;
  }
  return out + "}}";
}

base::Result<ports::WrittenConfig> Files::Write(std::string_view url, std::string_view token) {
  if (url.empty() || token.empty()) return ports::WrittenConfig{};
  std::string dir = Env("CLAUDE_CONFIG_DIR");
  if (dir.empty()) dir = Env("HOME");
  const auto user = ReadUserServers(dir);
  ports::WrittenConfig written;
  for (const auto& [name, entry] : user) written.Servers.push_back(name);
  const std::string content = Encode(user, url, token);

  std::string path = (options_.temp_root.empty() ? plugin::agents::process::TempRoot() : options_.temp_root) +
                     "/quorl-tools-XXXXXX.json";
  // Replaces the X's in path with the name chosen; 5 is the length of ".json" after them.
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) return base::Fail(base::Errorf("create temp config: %s", std::strerror(errno)));
  auto fail = [&](base::Error err) -> base::Result<ports::WrittenConfig> {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      err = base::Join({err, base::Errorf("remove config: %s", std::strerror(errno))});
    }
    return base::Fail(err);
  };
  // Done before any content is written, because the file will hold the bearer token.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, as close may change errno.
    const int e = errno;
    ::close(fd);
    return fail(base::Errorf("chmod config: %s", std::strerror(e)));
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(base::Errorf("write config: %s", std::strerror(e)));
    }
    // A write may take only part of the text, so the loop goes on with the rest.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(base::Errorf("close config: %s", std::strerror(errno)));
  written.Path = path;
  return written;
}

base::Result<void> Files::Remove(std::string_view path) {
  // Write returns an empty path when it wrote nothing, so its result can be passed here as it is.
  if (path.empty()) return base::Ok();
  const std::string p(path);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Errorf("remove %s: %s", p, std::strerror(errno)));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig
