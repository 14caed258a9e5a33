// The facades hold the note model's own values: a plugin's identity test
// against either side matches.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/edit/edit.h"
#include "plugin/sdk/host/markdown/markdown.h"
#include "plugin/sdk/host/ulid/ulid.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/errors.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace note = shared::note;

// Two checks run on each row. The comparison shows that a test against one side's error also
// matches the other's, and the text pins what a user reads. An error renamed by the facade, such
// as ErrNotNote for ErrNotANote, must still pass both.
TEST(FacadesTest, TheErrorsAreTheNoteModelsOwn) {
  // The first two fields are references, so the comparison sees the very objects the functions
  // return and not copies held in the table.
  struct Case {
    const base::Error& facade;
    const base::Error& model;
    std::string text;
  };
  const std::vector<Case> cases = {
      {markdown::ErrUnclosedFrontmatter(), note::edit::ErrUnterminatedFrontmatter(),
       "this note opens a frontmatter block that is never closed"},
      {markdown::ErrUnreadableFrontmatter(), note::edit::ErrUnreadableFrontmatter(),
       "the frontmatter of this note cannot be read"},
      {markdown::ErrFlowFrontmatter(), note::edit::ErrFlowFrontmatter(),
       "this frontmatter is written on one line, and cannot be changed a key at a time"},
      {ulid::ErrNoEntropy(), note::ulid::ErrNoEntropy(), "no entropy source for a ULID"},
      {edit::ErrNoNote(), note::edit::ErrNoNote(), "the vault holds no note at this path"},
      {edit::ErrNotNote(), note::edit::ErrNotANote(), "not a note this vault holds"},
      {edit::ErrTooLarge(), note::edit::ErrTooLarge(), "this is more text than a note is written with"},
      {edit::ErrAnchoredFrontmatter(), note::edit::ErrFrontmatterAnchor(),
       "this frontmatter has a YAML anchor, and cannot be changed a key at a time"},
      {edit::ErrChanged(), note::edit::ErrChanged(), "the note changed since it was read"},
      {edit::ErrIndexOutdated(), note::edit::ErrIndexOutdated(), "the vault was written and the index was not updated"},
      {domain::ErrInvalidTitle(), note::domain::ErrInvalidTitle(), "a note cannot be given this title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.facade == c.model);
    EXPECT_EQ(c.facade.Message(), c.text);
  }
  // Only the beginning of this message is pinned, because the text goes on after it.
  EXPECT_TRUE(edit::ErrFrontmatterBody().Message().starts_with("a body is the prose below the frontmatter"));
}

// One call per forwarded function is enough here: the results show that the call arrives, not
// every rule behind it.
TEST(FacadesTest, TheFunctionsForwardToTheNoteModel) {
  EXPECT_TRUE(markdown::IsFrontmatterStart("---\n"));
  EXPECT_EQ(markdown::WikilinksIn("see [[a]] and [[b]]").size(), 2u);
  auto id = ulid::NewGenerator().NewID(base::Time::FromUnixMillis(1));
  // An assertion and not an expectation, since the next line dereferences the id.
  ASSERT_TRUE(id);
  EXPECT_TRUE(ulid::Valid(*id));
  // The second "---" closes the block; without it the text would be the unclosed case that has its
  // own error.
  EXPECT_TRUE(markdown::Open("---\na: 1\n---\nbody\n"));
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
