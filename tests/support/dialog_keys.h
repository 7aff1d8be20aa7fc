// An emulated machine whose scripted keys go to the dialogs only: the copy
// loop's look for Ctrl+X between two files never takes the Enter meant for
// the next insert prompt. Base is the emulated machine to widen
// (plat::EmulatedMachine, or one that records the screen).
#pragma once

#include "platform/machine/emulated.h"

template <typename Base>
class DialogKeys : public Base {
 public:
  bool KeyWaiting() override {
    waiting_ = true;
    asked_ = Base::KeyWaiting();
    waiting_ = false;
    return asked_;
  }
  plat::KeyPair ReadKey() override {
    waiting_ = true;
    plat::KeyPair key = Base::ReadKey();
    waiting_ = false;
    return key;
  }
  bool KeyReady() override {
    if (waiting_) return Base::KeyReady();
    bool ready = asked_ && Base::KeyReady();
    asked_ = false;
    return ready;
  }

 private:
  bool waiting_ = false, asked_ = false;
};
