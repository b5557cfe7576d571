# The Eigen reference centre-and-project (eigen_pca_reference.cpp) is built
# for this machine's own processor, like the MLP benchmark's reference: only
# that one source gets -march=native.
find_path(ZORVA_EIGEN3_INCLUDE_DIR Eigen/Dense PATH_SUFFIXES eigen3)
if(TARGET pca_eigen_bench)
  if(ZORVA_EIGEN3_INCLUDE_DIR)
    target_sources(pca_eigen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/eigen_pca_reference.cpp)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/eigen_pca_reference.cpp PROPERTIES
      INCLUDE_DIRECTORIES ${ZORVA_EIGEN3_INCLUDE_DIR}
      COMPILE_OPTIONS "-march=native;-Wno-uninitialized;-Wno-maybe-uninitialized;-Wno-unused-variable")
  else()
    set_target_properties(pca_eigen_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
    message(STATUS "Eigen 3 not found: pca_eigen_bench is not built")
  endif()
endif()
