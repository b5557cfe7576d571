# The Eigen reference (eigen_reference.cpp: a forward pass and Eigen's float
# functions) of mlp_eigen_bench and activation_kernels_bench, built for this
# machine's own processor (zorva_bench_eigen_reference, bench/CMakeLists.txt).
zorva_bench_eigen_reference(mlp_eigen_bench ${CMAKE_CURRENT_LIST_DIR}/eigen_reference.cpp)
zorva_bench_eigen_reference(activation_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/eigen_reference.cpp)

# The FMA peak loop (fma_peak.cpp) is the floor the product benchmarks
# measure against; its one function carries its own AVX2/FMA target.
foreach(target mlp_eigen_bench dense_product_bench)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fma_peak.cpp)
  endif()
endforeach()

# The one-off accuracy check of the fp32 activation functions over every
# float (not a benchmark and not run by the suite; see its header).
add_executable(activation_accuracy_sweep ${CMAKE_CURRENT_LIST_DIR}/activation_accuracy_sweep.cpp)
target_link_libraries(activation_accuracy_sweep PRIVATE zorva_core ${SLEEF_LIBRARY} quadmath Threads::Threads)
