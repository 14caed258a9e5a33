// Tables of manifest checks: each row edits a valid manifest and lists the
// exact issue texts it must give, in order, with the sentinels each wraps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest::testing {

struct Want {
  std::string text;
  std::vector<base::Error> sentinels;
};

struct Case {
  std::string name;
  std::function<void(Manifest&)> edit;
  std::vector<Want> want;
};

// Runs every row against a copy of base.
inline void RunTable(const Manifest& base, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = base;
    c.edit(m);
    std::vector<base::Error> got = ListIssues(m);
    std::vector<std::string> texts;
    for (const base::Error& e : got) texts.push_back(e.Message());
    std::vector<std::string> want;
    for (const Want& w : c.want) want.push_back(w.text);
    EXPECT_EQ(texts, want);
    for (size_t i = 0; i < got.size() && i < c.want.size(); i++) {
      for (const base::Error& s : c.want[i].sentinels) {
        EXPECT_TRUE(base::Is(got[i], s)) << texts[i] << " is not " << s.Message();
      }
    }
  }
}

}  // namespace quorl::plugin::catalog::manifest::testing
