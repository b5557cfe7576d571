# The Eigen reference forward pass is built for this machine's own processor:
# it stands for the best a general library does here. Only this benchmark
# gets -march=native; the library and every other program stay baseline.
find_path(ZORVA_EIGEN3_INCLUDE_DIR Eigen/Dense PATH_SUFFIXES eigen3)
if(TARGET mlp_eigen_bench)
  if(ZORVA_EIGEN3_INCLUDE_DIR)
    target_include_directories(mlp_eigen_bench SYSTEM PRIVATE ${ZORVA_EIGEN3_INCLUDE_DIR})
    # GCC 12 warns falsely inside its own AVX-512 intrinsics as Eigen uses them.
    target_compile_options(mlp_eigen_bench PRIVATE -march=native -Wno-uninitialized -Wno-maybe-uninitialized)
  else()
    set_target_properties(mlp_eigen_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
    message(STATUS "Eigen 3 not found: mlp_eigen_bench is not built")
  endif()
endif()
