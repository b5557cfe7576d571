# The Eigen reference centre-and-project of pca_eigen_bench, built for this
# machine's own processor (zorva_bench_eigen_reference, bench/CMakeLists.txt).
zorva_bench_eigen_reference(pca_eigen_bench ${CMAKE_CURRENT_LIST_DIR}/eigen_pca_reference.cpp)
