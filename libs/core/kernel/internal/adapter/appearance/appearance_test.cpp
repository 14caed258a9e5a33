/*
 * Pins the generated style text and the patched pages by exact comparison, so a changed space or
 * line feed fails too. The cases go through the public functions only and reach the escaping by
 * way of a theme text.
 */
#include "core/kernel/internal/adapter/appearance/appearance.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::core::kernel::internal::adapter::appearance {
namespace {

TEST(StylesTest, ElementsFollowModeThemeAndScales) {
  struct Case {
    PageSettings settings;
    std::string styles;
  };
  // The value 7 equals neither kLight nor kDark and so gets the default scheme. A scale of 0
  // leaves its property out, and with both at 0 there is no sizes element.
  const Case cases[] = {
      {{static_cast<ColorScheme>(7), "", 0, 0},
       "<style data-appearance=\"mode\">:root { color-scheme: light dark; }</style>\n"},
      {{ColorScheme::kLight, "", 0, 0}, "<style data-appearance=\"mode\">:root { color-scheme: light; }</style>\n"},
      {{ColorScheme::kDark, "a { color: red; }", 1.25, 0},
       "<style data-appearance=\"mode\">:root { color-scheme: dark; }</style>\n"
       "<style data-appearance=\"theme\">a { color: red; }</style>\n"
       "<style data-appearance=\"sizes\">:root { --quorl-interface-scale: 1.25; }</style>\n"},
      {{ColorScheme::kSystem, "", 1, 0.8},
       "<style data-appearance=\"mode\">:root { color-scheme: light dark; }</style>\n"
       "<style data-appearance=\"sizes\">:root { --quorl-interface-scale: 1; --quorl-text-scale: 0.8; }</style>\n"},
      {{ColorScheme::kSystem, "", 0, 1.1},
       "<style data-appearance=\"mode\">:root { color-scheme: light dark; }</style>\n"
       "<style data-appearance=\"sizes\">:root { --quorl-text-scale: 1.1; }</style>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Styles(c.settings), c.styles);
}

TEST(StylesTest, NoThemeTextClosesItsElementEarly) {
  // Three spellings of the closing tag, the last with a space before its ">"; the match ends at
  // "</style", so what follows it makes no difference. The script tags stay as they are, being
  // mere text inside a style element.
  const std::string styles = Styles({ColorScheme::kSystem, "a{}</STYLE>b</style><script>alert(1)</script></StYlE >", 0, 0});
  EXPECT_EQ(styles,
            "<style data-appearance=\"mode\">:root { color-scheme: light dark; }</style>\n"
            "<style data-appearance=\"theme\">a{}<\\/STYLE>b<\\/style><script>alert(1)</script><\\/StYlE >"
            "</style>\n");
  // Every "</style" that remains closes one of the two elements.
  size_t closings = 0;
  for (size_t at = styles.find("</style"); at != std::string::npos; at = styles.find("</style", at + 1)) ++closings;
  EXPECT_EQ(closings, 2u);
}

TEST(StylesTest, AddStylesGoesBeforeTheLastHead) {
  const std::string styles = "<style data-appearance=\"mode\"></style>\n";
  // The "</head>" inside the template comes last, so the styles land there and not at the end of
  // the real head.
  EXPECT_EQ(AddStyles("<head>a</head><body><template></head></template></body>", styles),
            "<head>a</head><body><template>" + styles + "</head></template></body>");
  EXPECT_EQ(AddStyles("<html><body>no head</body></html>", styles), "<html><body>no head</body></html>");
  // Unlike the search for "</style", the one for "</head>" is case sensitive.
  EXPECT_EQ(AddStyles("<head></HEAD>", styles), "<head></HEAD>");
  EXPECT_EQ(AddStyles("<head></head>", ""), "<head></head>");
}

TEST(StylesTest, ScalesAreWrittenShortestWithoutExponent) {
  EXPECT_EQ(FormatScale(1), "1");
  EXPECT_EQ(FormatScale(1.25), "1.25");
  // The sum is not the double nearest to 0.3, so 17 digits are needed to read it back unchanged.
  EXPECT_EQ(FormatScale(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FormatScale(1e-7), "0.0000001");
  EXPECT_EQ(FormatScale(2e21), "2000000000000000000000");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::appearance
