# Tests of the host module: every test program under
# tests/VxMachineLearningModel/ links the module's classes and our host
# layer, and knows where the module file and the host runner are.
set(VX_ML_MODULE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_property(vx_ml_module_all_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${vx_ml_module_all_targets})
  get_target_property(t_sources ${t} SOURCES)
  if(NOT t_sources)
    continue()
  endif()
  foreach(s ${t_sources})
    string(FIND "${s}" "${VX_ML_MODULE_TESTS_DIR}/" at)
    if(at EQUAL 0)
      target_link_libraries(${t} PRIVATE VxMachineLearningModelCore vx_host)
      target_compile_definitions(${t} PRIVATE
        VX_ML_MODULE_PATH="$<TARGET_FILE:VxMachineLearningModel>"
        VX_HOST_RUNNER_PATH="$<TARGET_FILE:vx_host_runner>")
      add_dependencies(${t} VxMachineLearningModel vx_host_runner)
      break()
    endif()
  endforeach()
endforeach()
