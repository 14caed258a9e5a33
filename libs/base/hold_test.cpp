#include "base/hold.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::base {
namespace {

TEST(HoldTest, GivenBackExactlyOnceWhicheverOwnerEndsIt) {
  int first = 0;
  int second = 0;
  {
    Hold a([&] { ++first; });
    Hold b(std::move(a));  // a gives back nothing from here on
    EXPECT_FALSE(a.IsHeld());
    a.Release();
    EXPECT_EQ(first, 0);
    Hold c([&] { ++second; });
    c = std::move(b);  // c gives its own hold back first
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    c.Release();
    c.Release();
    EXPECT_EQ(first, 1);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(HoldTest, TheHoldGoesBeforeTheClient) {
  std::vector<std::string> order;
  struct Client {
    std::vector<std::string>* order;
    ~Client() { order->push_back("client"); }
  };
  {
    Held<Client> held{std::make_shared<Client>(Client{&order}), Hold([&] { order.push_back("hold"); })};
    order.clear();  // the temporary's destructor
  }
  EXPECT_EQ(order, (std::vector<std::string>{"hold", "client"}));
}

}  // namespace
}  // namespace quorl::base
