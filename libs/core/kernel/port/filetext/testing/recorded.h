// What a file-text index handed on, kept for the test to read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/port/filetext/filetext.h"

namespace quorl::core::kernel::port::filetext::testing {

// One thread at a time: the index reports from the thread that runs it.
class Recorded final : public TextProblems, public NoteRereader {
 public:
  void ReportTextProblem(const base::Error& why) const override { reported.push_back(why.Message()); }
  base::Result<void> Execute(const base::Context&, const shared::note::domain::Vault&,
                             std::string_view path) const override {
    read_again.emplace_back(path);
    return base::Ok();
  }

  mutable std::vector<std::string> reported;    // the problems' messages
  mutable std::vector<std::string> read_again;  // the paths read again
};

}  // namespace quorl::core::kernel::port::filetext::testing
