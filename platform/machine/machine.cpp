/*
 * Keeps one process-wide pointer to the machine, which it never deletes; access before setting
 * throws.
 */
#include "platform/machine/machine.h"

#include <stdexcept>

namespace plat {

namespace {
Machine* current_machine = nullptr;
}

Machine& M() {
  if (current_machine == nullptr) throw std::logic_error("no machine set");
  return *current_machine;
}

void SetMachine(Machine* machine) { current_machine = machine; }

}  // namespace plat
