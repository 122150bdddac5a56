// The account of a peer's document: what charging, adding and crediting
// leave, and where a charge is refused.
#include "fundix/main/memoryBudget.h"

#include <gtest/gtest.h>

namespace Fundix {
namespace {

TEST(MemoryBudgetTest, AChargeThatWouldPassTheLimitIsRefusedAndChargesNothing) {
   MemoryBudget budget("SOAP response", 100);
   budget.Charge(60);
   budget.Charge(40);
   EXPECT_EQ(100u, budget.Charged());
   try {
      budget.Charge(1);
      FAIL() << "charged past the limit";
   } catch (const MemoryBudgetException& e) {
      EXPECT_STREQ("SOAP response takes too much memory: 101 bytes (max: 100)", e.what());
   }
   EXPECT_EQ(100u, budget.Charged());
   // Credits make room again; the peak stays.
   budget.Credit(30);
   budget.Charge(30);
   EXPECT_EQ(100u, budget.Peak());
   budget.Credit(1000);
   EXPECT_EQ(0u, budget.Charged());
   EXPECT_EQ(100u, budget.Peak());
   budget.Restart();
   EXPECT_EQ(0u, budget.Peak());
}

TEST(MemoryBudgetTest, WhatWasMadeIsAddedAndCheckedLater) {
   MemoryBudget budget("XML document", 100);
   budget.Add(90);
   EXPECT_TRUE(budget.Fits(10));
   EXPECT_FALSE(budget.Fits(11));
   budget.Add(20);
   EXPECT_FALSE(budget.Fits(0));
   EXPECT_EQ("XML document takes too much memory: 115 bytes (max: 100)", budget.Refusal(5));
   // No limit: the largest count fits.
   MemoryBudget none("x", MemoryBudget::kNoLimit);
   none.Add(1u << 30);
   EXPECT_TRUE(none.Fits(MemoryBudget::kNoLimit / 2));
   EXPECT_FALSE(MemoryBudget("x", 0).Fits(1));
}

}  // namespace
}  // namespace Fundix
