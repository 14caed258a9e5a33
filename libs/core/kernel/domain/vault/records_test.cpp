/*
 * Checks the import result's folder filter and failure summary, then the vault's error helpers,
 * with messages compared word for word.
 */
#include "core/kernel/domain/vault/records.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::domain::vault {
namespace {

TEST(ImportResultTest, DirectChildren) {
  // "notesx/d.md" shares the prefix "notes" and must still stay out, which a plain prefix test
  // would get wrong.
  const ImportResult result{.Imported = {"notes/a.md", "notes/sub/b.md", "c.md", "notesx/d.md"}, .Errors = {}};
  EXPECT_EQ(result.DirectChildren("notes"), std::vector<std::string>{"notes/a.md"});
  EXPECT_EQ(result.DirectChildren(""), std::vector<std::string>{"c.md"});
  EXPECT_EQ(result.DirectChildren("notes/sub"), std::vector<std::string>{"notes/sub/b.md"});
}

TEST(ImportResultTest, DescribeFailures) {
  ImportResult result;
  EXPECT_EQ(result.DescribeFailures(), "");
  result.Errors = {{"a.pdf", base::NewError("too big")}, {"b.png", base::NewError("unreadable")}};
  EXPECT_EQ(result.DescribeFailures(), "a.pdf: too big; b.png: unreadable");
  // Five failures now: three are spelled out and the other two only counted.
  result.Errors.push_back({"c", base::NewError("x")});
  result.Errors.push_back({"d", base::NewError("y")});
  result.Errors.push_back({"e", base::NewError("z")});
  EXPECT_EQ(result.DescribeFailures(), "a.pdf: too big; b.png: unreadable; c: x; and 2 more");
}

TEST(ErrorsTest, IsNoNoteAndWrapIndexOutdated) {
  EXPECT_TRUE(IsNoNote(base::Errorf("read %s: %w", "a.md", ErrNotANote())));
  // A system error counts as a missing note for ENOENT only; EACCES means that the file may exist
  // but could not be opened.
  EXPECT_TRUE(IsNoNote(platform::MakeSysError("open", "a.md", ENOENT)));
  EXPECT_FALSE(IsNoNote(platform::MakeSysError("open", "a.md", EACCES)));
  // A null cause stays null, so a caller can wrap a result without testing it first.
  EXPECT_FALSE(WrapIndexOutdated(base::Error(), {"a.md"}));
  const base::Error cause = base::NewError("database is locked");
  const base::Error err = WrapIndexOutdated(cause, {"a.md", "b.md"});
  EXPECT_EQ(err.Message(), "the vault was written and the index was not updated: a.md, b.md: database is locked");
  // Both the fixed error and the cause must be found through the one wrapped error.
  EXPECT_TRUE(base::Is(err, ErrIndexOutdated()));
  EXPECT_TRUE(base::Is(err, cause));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::vault
