#pragma once
// A throw-away store with one operator ("cajera") of its default store: the
// ground of the cash register's service tests.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/user_db.hpp"

namespace tikro::testing {

class CashierStore : public ::testing::Test {
 protected:
  void SetUp() override;

  security::testing::UserDb db_;
  std::int64_t store_ = 0;  // the default store
  std::int64_t user_ = 0;   // the operator
};

}  // namespace tikro::testing
