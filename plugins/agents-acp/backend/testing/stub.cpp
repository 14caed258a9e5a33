#include "agents-acp/backend/testing/stub.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

namespace quorl::plugins::agents_acp::backend::testing {

using nlohmann::json;

std::string StubProgram() { return std::string(QUORL_SOURCE_DIR) + "/libs/plugin/agents/testing/acp/acp.js"; }

Stub::Stub(std::string dir)
    : dir_(std::move(dir)), log_(dir_ + "/stub-log.jsonl"), scenario_(dir_ + "/stub-scenario.json") {}

// The scenario is taken by value, so adding "log" leaves the caller's copy alone. Opening the
// stream replaces an earlier scenario but does not touch the log.
void Stub::Write(json scenario) const {
  scenario["log"] = log_;
  std::ofstream(scenario_) << scenario.dump();
}

std::vector<std::string> Stub::Environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An inherited entry is dropped so that the name occurs once; with duplicates, which one a
    // program reads is not certain.
    if (!entry.starts_with("QUORL_ACP_SCENARIO=")) env.push_back(entry);
  }
  env.push_back("QUORL_ACP_SCENARIO=" + scenario_);
  return env;
}

std::vector<json> Stub::Entries() const {
  std::vector<json> out;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions lets a line that is only half written be skipped. A log that does
    // not exist yet gives an empty list.
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) out.push_back(std::move(entry));
  }
  return out;
}

std::vector<json> Stub::Received() const {
  std::vector<json> out;
  for (json& e : Entries()) {
    if (e.contains("recv")) out.push_back(std::move(e));
  }
  return out;
}

std::vector<json> Stub::Calls(const std::string& method) const {
  std::vector<json> out;
  for (json& e : Received()) {
    // Responses carry no "method" and read as "", so they match no named method.
    if (e["recv"].value("method", "") == method) out.push_back(e["recv"]);
  }
  return out;
}

std::vector<json> Stub::Events(const std::string& event) const {
  std::vector<json> out;
  for (json& e : Entries()) {
    if (e.value("event", "") == event) out.push_back(std::move(e));
  }
  return out;
}

std::string Stub::Install(const std::string& dir, const std::string& name, bool exec) const {
  std::string path = dir + "/" + name;
  // The quotes around $@ keep each argument whole, even with spaces in it. The stream closes with
  // this statement, before the mode is changed.
  std::ofstream(path) << "#!/bin/sh\n" << (exec ? "exec " : "") << "node '" << StubProgram() << "' \"$@\"\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

base::Result<plugin::sdk::tools::CallResponse> RecordingTools::InvokeTool(const base::Context&,
                                                                          const plugin::sdk::tools::Call& call) {
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  plugin::sdk::tools::CallResponse response;
  response.Result = plugin::sdk::tools::CallResult{.Text = "ok " + call.Name};
  return response;
}

base::Result<plugin::sdk::tools::Listing> RecordingTools::ListTools(const base::Context&) {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so a failed listing counts as well.
  ++listings_;
  if (fail_listing_) return base::Fail(base::NewError("the host is away"));
  return plugin::sdk::tools::Listing{.Tools = listed_};
}

std::vector<plugin::sdk::tools::Call> RecordingTools::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int RecordingTools::Listings() const {
  std::lock_guard lock(mu_);
  return listings_;
}

}  // namespace quorl::plugins::agents_acp::backend::testing
