// A test suite on one private session bus with an unlocked gnome-keyring,
// started before the suite's first test and stopped after its last.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "desktop/internal/keychain/testing/session_bus.h"

namespace quorl::desktop::internal::keychain::testing {

class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = SessionBus::Start(true);
    ASSERT_TRUE(started) << started.error().Message();
    bus_ = started->release();
    bus_->Enter();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  // A derived SetUp calls this first and returns on a fatal failure.
  void SetUp() override {
    if (bus_ == nullptr) FAIL() << "no keyring";
  }

  // Whether the keyring holds the entry of this name, asked through
  // secret-tool rather than through the code under test.
  static bool KeyringHas(const std::string& name) {
    const auto found = bus_->Run("/usr/bin/secret-tool", {"lookup", "service", "qx.quorl", "name", name});
    return found && found->first == 0;
  }

  inline static SessionBus* bus_ = nullptr;
};

}  // namespace quorl::desktop::internal::keychain::testing
