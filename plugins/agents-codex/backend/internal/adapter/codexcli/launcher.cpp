#include <algorithm>
#include <cctype>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::agents_codex::backend::internal::adapter::codexcli {

namespace {

namespace shared = plugin::agents::process;

constexpr std::string_view kTokenVariable = "QUORL_TOKEN=";

// Whether a variable's value is a credential: the endpoint's token, API keys
// and the like, by the names programs give them.
bool IsSecretName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view word : {"TOKEN", "KEY", "SECRET", "PASSWORD", "CREDENTIAL"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

// The credentials of an environment, longest first, so that one that holds
// another is replaced whole. Short values would hide ordinary words.
std::vector<std::string> SecretValues(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || !IsSecretName(std::string_view(entry).substr(0, eq))) continue;
    if (entry.size() - eq - 1 >= 8) out.push_back(entry.substr(eq + 1));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

class StartedProcess final : public ports::Process {
 public:
  StartedProcess(std::unique_ptr<shared::Child> child, std::vector<std::string> secrets)
      : child_(std::move(child)), secrets_(std::move(secrets)) {}
  base::Reader& Output() override { return child_->Output(); }
  void CloseOutput() override { child_->CloseOutput(); }
  // The error output becomes messages: a program that prints its
  // environment must not carry a credential into them.
  std::string Stderr() const override {
    std::string text = child_->Stderr();
    for (const auto& secret : secrets_) text = plugin::agents::runner::Mask(std::move(text), secret);
    return text;
  }
  base::Result<void> Wait() override { return child_->Wait(); }

 private:
  std::unique_ptr<shared::Child> child_;
  std::vector<std::string> secrets_;
};

}  // namespace

base::Result<std::unique_ptr<ports::Process>> Launcher::Start(const base::Context& ctx, const ports::Command& command) {
  std::vector<std::string> env = command.Env;
  if (env.empty()) env = base_env_ ? base_env_() : plugin::sdk::server::hostcall::GetChildEnvironment();
  // Only a run with tools gets a token, and only the one of its endpoint.
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with(kTokenVariable); });
  if (!command.Token.empty()) env.push_back(std::string(kTokenVariable) + command.Token);
  std::vector<std::string> secrets = SecretValues(env);
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<shared::Child> child, shared::Start(ctx, {.program = command.Path,
                                                                                   .args = command.Args,
                                                                                   .dir = command.Dir,
                                                                                   .env = std::move(env),
                                                                                   .input = command.Stdin,
                                                                                   .tail = shared::kCommandTail}));
  return std::unique_ptr<ports::Process>(std::make_unique<StartedProcess>(std::move(child), std::move(secrets)));
}

}  // namespace quorl::agents_codex::backend::internal::adapter::codexcli
