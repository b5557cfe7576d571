# The Eigen reference forward pass (eigen_reference.cpp) is built for this
# machine's own processor: it stands for the best a general library does
# here. Only that one source gets -march=native; the benchmark's own code,
# the library and every other program stay baseline, so no code built for
# the machine reaches the engines being measured.
find_path(ZORVA_EIGEN3_INCLUDE_DIR Eigen/Dense PATH_SUFFIXES eigen3)
if(TARGET mlp_eigen_bench)
  if(ZORVA_EIGEN3_INCLUDE_DIR)
    target_sources(mlp_eigen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/eigen_reference.cpp)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/eigen_reference.cpp PROPERTIES
      INCLUDE_DIRECTORIES ${ZORVA_EIGEN3_INCLUDE_DIR}
      # GCC 12 warns falsely inside its own AVX-512 intrinsics as Eigen uses
      # them; Eigen's own headers have unused variables.
      COMPILE_OPTIONS "-march=native;-Wno-uninitialized;-Wno-maybe-uninitialized;-Wno-unused-variable")
  else()
    set_target_properties(mlp_eigen_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
    message(STATUS "Eigen 3 not found: mlp_eigen_bench is not built")
  endif()
endif()
