# Tests of the scripts in tools/.
add_test(NAME tools_run_main_rebuilds
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_main_test.sh ${PROJECT_SOURCE_DIR})
