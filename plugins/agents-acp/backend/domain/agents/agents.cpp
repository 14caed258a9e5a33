/*
 * Turns the program text of a connection into the command that starts an agent. Find trims the
 * text, has the caller's search resolve it to a path and appends the arguments the table holds for
 * that program. The arguments are looked up by the text as typed, not by the path found. Nothing
 * is kept between calls.
 */
#include "agents-acp/backend/domain/agents/agents.h"

namespace quorl::plugins::agents_acp::backend::domain::agents {

QUORL_DEFINE_ERROR(ErrNoProgram, kInvalidArgument, "the connection names no program")
QUORL_DEFINE_ERROR(ErrProgramMissing, kNotFound, "the program of the connection is not on the machine")

namespace {

// The result is a view into the caller's text and lives no longer than that; blank text gives an
// empty view.
std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(start, end - start + 1);
}

// Only the last dot counts: /opt/a.b.js gives a.b, and a name without a dot stays whole.
std::string BaseWithoutExtension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

}  // namespace

// The separator keeps element borders visible, so an argument containing a space differs from two
// arguments. The key has NULs inside and must be handled by length, not as a C string.
std::string Agent::GetKey() const {
  std::string key = Type;
  for (const std::string& part : Command) {
    key.push_back('\0');
    key += part;
  }
  return key;
}

// A program name containing a dot would not match itself here, because the lookup cuts the text at
// its last dot first.
std::vector<Known> ListKnown() {
  return {
      {"Amp", "amp-acp", {}},
      {"Auggie CLI", "auggie", {"--acp"}},
      {"Autohand Code", "autohand", {"--acp"}},
      {"Bob", "bob", {"acp"}},
      {"Cline", "cline", {"--acp"}},
      {"Codebuddy Code", "codebuddy", {"--acp"}},
      {"Cortex Code", "cortex", {"acp", "serve"}},
      {"Corust Agent", "corust-agent-acp", {}},
      {"crow-cli", "crow-cli", {"acp"}},
      {"Cursor", "cursor-agent", {"acp"}},
      {"Devin", "devin", {"acp"}},
      {"DimCode", "dimcode", {"acp"}},
      {"Dirac", "dirac", {"--acp"}},
      {"Factory Droid", "droid", {"exec", "--output-format", "acp-daemon"}},
      {"Gemini CLI", "gemini", {"--acp"}},
      {"GitHub Copilot", "copilot", {"--acp"}},
      {"goose", "goose", {"acp"}},
      {"Grok Build", "grok", {"agent", "stdio"}},
      {"Harn", "harn", {"serve", "acp"}},
      {"Junie", "junie", {"--acp=true"}},
      {"Kilo", "kilo", {"acp"}},
      {"Kimchi", "kimchi", {"--mode", "acp"}},
      {"Kimi Code", "kimi", {"acp"}},
      {"Kiro CLI", "kiro-cli", {"acp", "--agent-engine=v3"}},
      {"MiniMax Code", "mcode", {"acp"}},
      {"Mistral Vibe", "vibe-acp", {}},
      {"Nova", "nova", {"acp"}},
      {"OpenCode", "opencode", {"acp"}},
      {"Qoder CLI", "qodercli", {"--acp"}},
      {"Qwen Code", "qwen", {"--acp", "--experimental-skills"}},
      {"siGit Code", "sigit", {}},
      {"Stakpak", "stakpak", {"acp"}},
      {"VT Code", "vtcode", {"acp"}},
  };
}

std::vector<std::string> GetArguments(std::string_view program) {
  std::string name = BaseWithoutExtension(program);
  for (Known& row : ListKnown()) {
    // Moving out is harmless, as the table was built for this loop alone.
    if (row.Program == name) return std::move(row.Arguments);
  }
  return {};
}

base::Result<Agent> Find(std::string_view type, std::string_view program, const LookPath& look_path) {
  std::string_view text = Trim(program);
  if (text.empty()) return base::Fail(ErrNoProgram());
  // Calling an empty std::function throws, so having no search counts as not finding the program.
  // A failed search and an empty path end in that same error.
  if (look_path) {
    auto found = look_path(text);
    if (found && !found->empty()) {
      Agent agent{std::string(type), {*found}};
      for (std::string& arg : GetArguments(text)) agent.Command.push_back(std::move(arg));
      return agent;
    }
  }
  return base::Fail(ErrProgramMissing());
}

}  // namespace quorl::plugins::agents_acp::backend::domain::agents
