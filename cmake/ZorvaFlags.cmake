# Compiler flags shared by every target.
#
# The whole build uses the baseline x86-64 instruction set: vector kernels
# carry their own target attributes and are chosen at run time, so no
# -march here. Contraction into FMA is off everywhere because the kernels'
# results depend on the exact order and rounding of each operation, and
# fast-math is never used (it would also link start-up code that flushes
# denormals and hides floating-point traps).
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(ZORVA_WERROR)
  add_compile_options(-Werror)
endif()

if(ZORVA_SANITIZE AND ZORVA_TSAN)
  message(FATAL_ERROR "ZORVA_SANITIZE and ZORVA_TSAN cannot be combined")
endif()
if(ZORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZORVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZORVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZORVA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Undefined behaviour stops the fuzzer like a crash; only the pointer
  # overflow check stays recoverable, so that the one known report inside
  # RapidJSON's header can be suppressed (tools/ubsan_fuzz.supp).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow)
  add_link_options(-fsanitize=address,undefined)
endif()
