// A corrected copy of a text version: its segments are read through the
// host, numbered as lines, asked of a model batch by batch (speech in
// overlapping windows, pages one at a time), and the accepted corrections
// are written as a new version whose source is the one read. Nothing is
// written until every batch was asked, so a failure leaves no partial text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "tools-proofreading/backend/domain/numbered/answers.h"
#include "tools-proofreading/backend/domain/numbered/lines.h"
#include "tools-proofreading/backend/domain/settings/settings.h"

namespace quorl::plugins::tools_proofreading::backend::usecase::proofread {

using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;
using shared::note::domain::VaultID;

// "the file has no text to proofread"
const base::Error& ErrNoText();

// The text versions of one vault, as the SDK's text client serves them.
class Texts {
 public:
  virtual ~Texts() = default;
  virtual base::Result<plugin::sdk::host::TextListing> ListVersions(const base::Context& ctx,
                                                                    std::string_view path) const = 0;
  virtual base::Result<TextVersion> PutVersion(const base::Context& ctx,
                                               const plugin::sdk::host::TextPut& put) const = 0;
  virtual base::Result<plugin::sdk::host::TextPage> ReadText(const base::Context& ctx, std::string_view path,
                                                             const TextVersionID& id,
                                                             std::string_view cursor) const = 0;
};

struct Host {
  // The plugin store of a vault; an empty id: the vault the window shows.
  std::function<std::unique_ptr<plugin::sdk::host::StoreWriter>(const VaultID&)> Store;
  std::function<std::unique_ptr<proofread::Texts>(const VaultID&)> Texts;
  // Not owned; outlives the use case.
  const plugin::sdk::host::Queue* Queue = nullptr;
};

// The model's reply to a system prompt and a user prompt.
using AskModel =
    std::function<base::Result<std::string>(const base::Context&, std::string_view system, std::string_view user)>;

struct ProofreadResult {
  int64_t LineCount = 0;
  // A run of joined lines counts once.
  int64_t CorrectedCount = 0;
  // Batches whose reply was refused.
  int64_t UnansweredCount = 0;
  TextVersion Version;
};

// One line of a note's text put right: its number (from 1) and the whole
// corrected line, its indentation and trailing blanks kept.
struct LineCorrection {
  int64_t Number = 0;
  std::string Text;
  friend bool operator==(const LineCorrection&, const LineCorrection&) = default;
};

struct TextCorrections {
  int64_t LineCount = 0;
  std::vector<LineCorrection> Lines;
  int64_t UnansweredCount = 0;
};

// The key of the proofreading of a source: "proofread-" and the first 16
// hexadecimal digits of the SHA-256 of the source's id.
std::string MakeKey(const TextVersionID& source);

class Proofreading {
 public:
  Proofreading(Host host, AskModel ask, std::function<domain::settings::Config()> getConfig);

  // An empty vault: the one the window shows; an empty version: the file's
  // live version. Returns once the whole text is done.
  base::Result<ProofreadResult> Proofread(const base::Context& ctx, const VaultID& vault, std::string_view path,
                                          const TextVersionID& version) const;

  // The corrections the model proposes for a text given whole (a note's
  // body), line by line, in batches of the configured size under the page
  // guard; nothing is written. Lines inside code fences are not sent.
  base::Result<TextCorrections> CorrectText(const base::Context& ctx, std::string_view text) const;

 private:
  struct Corrected {
    std::vector<domain::numbered::Line> Lines;
    int64_t Unanswered = 0;
  };
  struct Window {
    std::vector<domain::numbered::Line> Lines;
    int64_t Unanswered = 0;
    int64_t Reached = 0;
    bool IsDone = false;
  };

  base::Result<ProofreadResult> Run(const base::Context& ctx, const VaultID& vault, std::string_view path,
                                    const TextVersionID& version, plugin::sdk::host::Task& task) const;
  base::Result<Corrected> CorrectScan(const base::Context& ctx,
                                      const std::vector<shared::note::domain::TextSegment>& segments,
                                      const std::vector<domain::numbered::Line>& lines,
                                      plugin::sdk::host::Task& task) const;
  base::Result<Corrected> CorrectSpeech(const base::Context& ctx, const std::vector<domain::numbered::Line>& lines,
                                        plugin::sdk::host::Task& task) const;
  base::Result<Window> ProofreadSpeech(const base::Context& ctx, const std::vector<domain::numbered::Line>& lines,
                                       const domain::settings::Config& config, int64_t from,
                                       const std::string& description) const;
  base::Result<std::vector<domain::numbered::Answer>> AskBatches(const base::Context& ctx,
                                                                 const std::vector<domain::numbered::Batch>& batches,
                                                                 std::string_view system, double bound) const;
  base::Result<void> Report(const base::Context& ctx, const plugin::sdk::host::Task& task) const;

  Host host_;
  AskModel ask_;
  std::function<domain::settings::Config()> getConfig_;
};

// The task's title: "Proofreading " and the path's last element.
std::string GetTaskTitle(std::string_view path);

}  // namespace quorl::plugins::tools_proofreading::backend::usecase::proofread
