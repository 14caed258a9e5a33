// Fakes of the editor, the window shell and the fatal report, and a plugin
// host that only counts its stops, all writing what they were asked into
// one Recorder, in order; a step named in Recorder::failures fails with its
// error.
//
//   auto rec = std::make_shared<Recorder>();
//   rec->failures["open"] = base::NewError("no index");
//   Run(options, rec->Bindings());
//   EXPECT_EQ(rec->Steps(), ...);
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/app/run.h"

namespace quorl::desktop::app::testing {

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  void Add(std::string step);
  std::vector<std::string> Steps() const;
  // The settings problems the editor was asked to show, "key: message".
  void AddProblems(const std::vector<host::SettingsProblem>& problems);
  std::vector<std::string> Problems() const;
  // The step's failure, recording it under its name first.
  base::Result<void> Step(const std::string& name);

  // Fakes for every port, over this recorder; the host's plugins count stops.
  app::Bindings Bindings();

  std::map<std::string, base::Error> failures;
  // What the editor was opened with.
  std::optional<host::Config> openedWith;
  std::optional<host::Config> reportedWith;  // the fatal report's configuration
  std::string openedIndexOfServices;  // the index path the plugin services were built with
  std::optional<base::Context> programContext;

  // When set, the shell's display start sets the process's locale to
  // C.UTF-8, and the editor's open waits until it has (at most 30 s),
  // then notes whether it saw that and its own thread's character set.
  bool meetTheDisplay = false;
  bool editorMetTheDisplay = false;
  std::string editorCodeset;
  void DisplayStarted();
  bool WaitForTheDisplay();

 private:
  mutable std::mutex mu_;
  std::condition_variable displayed_;
  bool displayStarted_ = false;
  std::vector<std::string> steps_;
  std::vector<std::string> problems_;
};

}  // namespace quorl::desktop::app::testing
