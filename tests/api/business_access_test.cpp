/*
 * Checks business_owner_segment against a table of paths. Only the last segment of the path
 * decides, and a trailing slash does not change the answer. A longer path under an owner route,
 * such as expenses/7/complete or payables/3/payments, is not the owner's. Near names such as
 * goalsx or export.csvx do not match, and neither does the empty path.
 */
#include "backend/api/routes/business_access.hpp"

#include <gtest/gtest.h>

namespace tikro::api {
namespace {

TEST(BusinessAccess, OnlyTheLastSegmentOfThePathMakesARouteTheOwners) {
  const struct {
    const char* path;
    bool owners;
  } cases[] = {
      {"/api/business/dashboard", true},
      {"/api/business/expenses", true},
      {"/api/business/expenses/", true},
      {"/api/business/payables", true},
      {"/api/business/goals", true},
      {"/api/business/export.csv", true},
      {"/api/business/report.pdf", true},
      {"/api/business/customers-analysis", true},
      {"/api/business/audit", true},
      {"/api/business/alerts", true},
      // A staff member completes an expense and reads the missions.
      {"/api/business/expenses/7/complete", false},
      {"/api/business/expenses/missions", false},
      {"/api/business/payables/3/payments", false},
      {"/api/business/suppliers", false},
      {"/api/business/goalsx", false},
      {"/api/business/export.csvx", false},
      {"", false},
  };
  // Each failure message carries the path, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(business_owner_segment(c.path), c.owners) << c.path;
}

}  // namespace
}  // namespace tikro::api
