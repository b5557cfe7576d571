// fatal_error.cpp - the fatal stop: report the code and abort.
#include "zorva_core/core/fatal_error.h"

#include <unistd.h>

#include <cstdlib>

void mlFatalStop(uint32_t code) noexcept {
  // Formatted by hand: the stop may be raised because memory ran out.
  char text[] = "Zorva fatal stop 0x00000000\n";
  static const char kHex[] = "0123456789ABCDEF";
  char* digits = text + sizeof("Zorva fatal stop 0x") - 1;
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHex[code & 0xFu];
    code >>= 4;
  }
  ssize_t ignored = write(STDERR_FILENO, text, sizeof(text) - 1);
  (void)ignored;
  std::abort();
}
