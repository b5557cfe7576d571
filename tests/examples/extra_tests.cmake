# The test of the example program knows where the program is.
target_compile_definitions(examples_predict_with_zorva_test PRIVATE
  ZORVA_PREDICT_EXAMPLE_PATH="$<TARGET_FILE:zorva_predict_example>")
add_dependencies(examples_predict_with_zorva_test zorva_predict_example)
