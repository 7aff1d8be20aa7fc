// A user who answers every insert-disk prompt with Enter and types nothing
// while files are copied; a run that keeps asking ends the test.
#pragma once

#include <stdexcept>

#include "platform/machine/emulated.h"

class EnterAtEachPrompt : public plat::EmulatedMachine {
 public:
  bool KeyWaiting() override {
    if (++prompts_ > 200) throw std::runtime_error("the run asks for disks for ever");
    armed_ = true;
    return true;
  }
  bool KeyReady() override { return armed_; }
  plat::KeyPair ReadKey() override {
    armed_ = false;
    return {13, 0x1C};
  }

 private:
  int prompts_ = 0;
  bool armed_ = false;
};
