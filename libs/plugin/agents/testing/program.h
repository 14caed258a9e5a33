// The coding-agent plugins' programs as the host calls them: the
// environment a program test starts one with, and one provider call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorl/v1/provider.pb.h"

namespace quorl::plugin::agents::testing {

// The plugin's child environment with PATH, HOME and TMPDIR replaced: the
// given folders on the path (then node's folder, /usr/bin and /bin).
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& path, const std::string& home,
                                            const std::string& tmpdir, std::vector<std::string> extra = {});

struct ProviderOutcome {
  std::vector<std::string> data;
  std::optional<std::string> done;
  std::optional<::quorl::v1::ProviderFailure> failure;
  std::string err;  // the call's own error, such as an operation not served
};

// One call of the provider service at url with the host's token (empty:
// the one a program test starts its program with).
ProviderOutcome CallProvider(const std::string& url, const std::string& operation, const std::string& payload,
                             ::quorl::v1::ProviderCall call = {}, const std::string& token = "");

}  // namespace quorl::plugin::agents::testing

namespace quorl::plugin::agents::testing {

// One adapter program's round as the host makes it: the stand-in installed
// under a name in a folder of a fixture home on the path, the program
// started, a settings push, "llm.complete" answered with answer, one
// "acp.task" with a done, "llm.chat" refused, a payload that is no task an
// invalid request, "connections.detected" naming detected at "~/bin/…",
// then a clean stop leaving nothing in its temporary folder.
struct AdapterRound {
  std::string program;     // the plugin's program
  std::string stand_in;    // "claude/claude.js"
  std::vector<std::string> installed;  // {"claude"}: the stand-in under these names
  std::string scenario;    // the stand-in's scenario, JSON
  std::string answer;      // the completion's text
  std::vector<std::string> detected;   // the rows' names, one per installed name in order
  std::string type;        // the connection type of the calls
  std::map<std::string, std::string> fields;  // the connection's fields
  std::string scenario_variable = "QUORL_STUB_SCENARIO";
  bool detected_programs = false;  // the rows carry the field "program": the installed name
  // A push of "executablePath" naming another copy makes detection find it.
  bool follows_executable_path = false;
};
void ExpectAdapterRound(const AdapterRound& round);

// An adapter program whose agent program is not installed, started by a
// fake host: once configured, and again after "connections.detected", the
// host holds its "program" notice (text, and the action's title when it has
// one); once the stand-in is installed under its name on the path, the next
// "connections.detected" withdraws it (and, for an adapter with a Program
// path, so does a settings push naming one).
struct MissingProgramRound {
  std::string program;    // the plugin's program
  std::string plugin_id;  // "qx.quorl.agents.claude"
  std::string stand_in;   // "claude/claude.js"
  std::string installed;  // "claude"
  std::string type;       // the connection type of the calls
  std::string text;       // the notice
  std::string action;     // its action's title; "" for none
  // A push of "executablePath" naming a copy of the stand-in withdraws it.
  bool follows_executable_path = false;
};
void ExpectMissingProgramNotice(const MissingProgramRound& round);
// An adapter with no program of its own (each connection names one) keeps
// its health clear though none of its agents is on the path: after the
// host's settings push and when asked for the connections it finds.
void ExpectNoProgramNotice(const MissingProgramRound& round);

}  // namespace quorl::plugin::agents::testing
