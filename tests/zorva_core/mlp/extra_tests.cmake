# The MLP, indexed affine and PCA tests once more on an emulated processor
# without AVX, AVX2 or FMA (qemu user mode, Nehalem): the SSE3 and FPU paths
# really run, the AVX and FMA tests skip, and an AVX instruction that leaked
# into baseline code would stop the program. Not registered without qemu-x86_64, or in
# sanitizer builds (their shadow memory does not map under the emulator).
find_program(ZORVA_QEMU_X86_64 qemu-x86_64)
if(ZORVA_QEMU_X86_64 AND NOT ZORVA_SANITIZE AND NOT ZORVA_TSAN)
  execute_process(COMMAND ${ZORVA_QEMU_X86_64} -cpu help OUTPUT_VARIABLE zorva_qemu_cpus ERROR_QUIET)
  if(zorva_qemu_cpus MATCHES "Nehalem")
    get_property(zorva_test_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${zorva_test_targets})
      get_target_property(target_sources ${target} SOURCES)
      if(target_sources MATCHES "zorva_core/(mlp|special_transformation|pca)/[^;]*_test\\.cpp")
        add_test(NAME ${target}_on_nehalem
                 COMMAND ${ZORVA_QEMU_X86_64} -cpu Nehalem $<TARGET_FILE:${target}>)
      endif()
    endforeach()
  endif()
endif()
