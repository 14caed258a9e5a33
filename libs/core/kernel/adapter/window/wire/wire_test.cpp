#include "core/kernel/adapter/window/wire/wire.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"

namespace quorl::core::kernel::adapter::window::wire {
namespace {

namespace v1 = quorl::v1;
namespace edit = shared::note::edit;

TEST(WireTest, ErrorCodeTable) {
  struct Case {
    base::Error err;
    std::optional<v1::ErrorCode> want;
  } cases[] = {
      {base::Errorf("write a.md: %w", edit::ErrChanged()), v1::ERROR_CODE_CONFLICT},
      // A conflict that also wraps the missing note is a conflict.
      {base::Join({edit::ErrNoNote(), edit::ErrChanged()}), v1::ERROR_CODE_CONFLICT},
      {edit::ErrNoNote(), v1::ERROR_CODE_NOT_FOUND},
      {edit::ErrTooLarge(), v1::ERROR_CODE_TOO_LARGE},
      {base::Errorf("%w: \"\" generates empty filename", shared::note::domain::ErrInvalidTitle()),
       v1::ERROR_CODE_INVALID_NAME},
      {base::Errorf("%w: bad yaml", edit::ErrUnreadableFrontmatter()), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFlowFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrUnterminatedFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFrontmatterAnchor(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrBodyHasFrontmatter(), v1::ERROR_CODE_BODY_UNWRITABLE},
      {base::Errorf("a/b: %w", edit::ErrNotANote()), v1::ERROR_CODE_NOT_A_NOTE},
      {base::Errorf("move a to b: %w", domain::vault::ErrExists()), v1::ERROR_CODE_ALREADY_EXISTS},
      {platform::MakeSysError("mkdir", "a.md/b", ENOTDIR), v1::ERROR_CODE_ALREADY_EXISTS},
      {platform::MakeSysError("open", "a.md", ENOENT), std::nullopt},
      {base::NewError("disk on fire"), std::nullopt},
      {base::Error(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrorCode(c.err), c.want) << c.err.Message();
}

TEST(WireTest, LogEntriesBothWays) {
  v1::WriteLogRequest request;
  request.set_message("hi");
  request.set_source("window");
  (*request.mutable_properties_json())["k"] = "\"v\"";
  auto entry = ReadLogEntry(request);
  EXPECT_EQ(entry.Level, domain::logs::Level::kInfo) << "unspecified is info";
  EXPECT_TRUE(entry.Time.IsZero());
  EXPECT_EQ(entry.Properties.at("k"), "\"v\"");
  request.set_level(v1::LOG_LEVEL_WARNING);
  EXPECT_EQ(ReadLogEntry(request).Level, domain::logs::Level::kWarning);

  entry.Time = base::Time::FromUnixNanos(1'500'999'999);
  entry.Level = static_cast<domain::logs::Level>(9);
  auto wire = DescribeLogEntries({entry});
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].time_unix_ms(), 1500);
  EXPECT_EQ(wire[0].level(), v1::LOG_LEVEL_INFO);
  EXPECT_EQ(wire[0].properties_json().at("k"), "\"v\"");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::wire
