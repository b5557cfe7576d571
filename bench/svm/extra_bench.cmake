# The SVM benchmark reads the models and samples that
# bench/svm/svm_sklearn_bench.py writes (the ones it times scikit-learn on).
if(TARGET svm_predict_bench)
  target_compile_definitions(svm_predict_bench PRIVATE
    ZORVA_SVM_BENCH_MODELS_DIR="${PROJECT_BINARY_DIR}/bench/svm_bench_models")
endif()
