// A test fixture that runs the program's logic on a fresh emulated machine.
#pragma once

#include <gtest/gtest.h>

#include "platform/machine/emulated.h"

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetMachine(&machine); }
  void TearDown() override { plat::SetMachine(nullptr); }
  plat::EmulatedMachine machine;
};
