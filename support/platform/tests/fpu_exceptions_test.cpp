#include "support/platform/fpu_exceptions.h"

#include <gtest/gtest.h>

#include <thread>

namespace yrn {
namespace {

// The denormal-operand exception unmasked: a mask a caller might run with,
// and safe for the test runner's own arithmetic.
constexpr TyrnFpuExceptionMask kCallerMask = yrnFpuAllExceptions & ~0x02;

class FpuMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = yrnGetFpuExceptionMask();
    while (yrnFpuExceptionMaskDepth() > 0) yrnRestoreFpuExceptions();
    yrnSetFpuExceptionMask(kCallerMask);
  }
  void TearDown() override {
    while (yrnFpuExceptionMaskDepth() > 0) yrnRestoreFpuExceptions();
    yrnSetFpuExceptionMask(fSaved);
  }
  TyrnFpuExceptionMask fSaved = 0;
};

TEST_F(FpuMaskTest, MaskAndRestoreBracket) {
  yrnMaskFpuExceptions();
  EXPECT_EQ(yrnGetFpuExceptionMask(), yrnFpuAllExceptions);
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 1);
  yrnRestoreFpuExceptions();
  EXPECT_EQ(yrnGetFpuExceptionMask(), kCallerMask);
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 0);
}

TEST_F(FpuMaskTest, SeventeenNestedCallsRestoreTheOriginalMask) {
  for (int i = 0; i < 17; ++i) {
    yrnMaskFpuExceptions();
    // Change the mask inside each level so each saved entry differs.
    yrnSetFpuExceptionMask(static_cast<TyrnFpuExceptionMask>(i & yrnFpuAllExceptions));
  }
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 16) << "the 17th save is not stored";
  for (int i = 0; i < 16; ++i) yrnRestoreFpuExceptions();
  EXPECT_EQ(yrnGetFpuExceptionMask(), kCallerMask);
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 0);
  yrnRestoreFpuExceptions();  // the 17th finds the stack empty
  EXPECT_EQ(yrnGetFpuExceptionMask(), kCallerMask);
}

TEST_F(FpuMaskTest, RestoreWithoutSaveChangesNothing) {
  yrnRestoreFpuExceptions();
  EXPECT_EQ(yrnGetFpuExceptionMask(), kCallerMask);
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 0);
}

TEST_F(FpuMaskTest, StackIsPerThread) {
  yrnMaskFpuExceptions();
  std::thread([] {
    EXPECT_EQ(yrnFpuExceptionMaskDepth(), 0);
    yrnRestoreFpuExceptions();
  }).join();
  EXPECT_EQ(yrnFpuExceptionMaskDepth(), 1);
  EXPECT_EQ(yrnGetFpuExceptionMask(), yrnFpuAllExceptions);
}

}  // namespace
}  // namespace yrn
