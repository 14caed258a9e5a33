/*
 * Fits this adapter's answerer and model catalog to the completion code shared between adapters.
 * New checks the dependencies and hands the shared Answering a Program, which forwards its calls
 * to them and converts requests and families on the way.
 */
#include "agents-antigravity/backend/usecase/completion/completion.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::completion {

namespace shared = plugin::agents::completion;

namespace {

// The answerer and the models as the shared completion's program; both are
// lent and outlive the answering.
class Program final : public shared::Program {
 public:
  Program(Answerer& answerer, Models& models) : answerer_(answerer), models_(models) {}
  std::string FindProgram() const override { return answerer_.FindProgram(); }
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                   const shared::Split& split) override {
    // The answerer takes a single prompt, so the split request is written out as one text first.
    return answerer_.Answer(ctx, call, shared::WriteText(split));
  }
  std::vector<shared::Entry> List(const base::Context& ctx, const std::string& program) override {
    std::vector<shared::Entry> entries;
    // The families come back by value, so their strings and levels can be moved out.
    for (auto& family : models_.List(ctx, program)) {
      entries.push_back({std::move(family.Name), std::move(family.Title), std::move(family.Levels)});
    }
    return entries;
  }

 private:
  Answerer& answerer_;
  Models& models_;
};

}  // namespace

base::Result<std::unique_ptr<Completion>> New(Dependencies deps) {
  // Checked before the pointers are dereferenced below; Program keeps references and cannot hold a
  // missing part.
  if (deps.Settings == nullptr || deps.Answerer == nullptr || deps.Models == nullptr) {
    return base::Fail(base::NewError("completion: every dependency is required"));
  }
  return Completion::New(
      {.Settings = deps.Settings, .Program = std::make_unique<Program>(*deps.Answerer, *deps.Models)});
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::completion
