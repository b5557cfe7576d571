# The Eigen reference forward pass of mlp_eigen_bench, built for this
# machine's own processor (zorva_bench_eigen_reference, bench/CMakeLists.txt).
zorva_bench_eigen_reference(mlp_eigen_bench ${CMAKE_CURRENT_LIST_DIR}/eigen_reference.cpp)
