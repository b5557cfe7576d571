# Host layer tests: every test program under tests/host/vx_host/ links the
# host layer and knows where the fake module library is; those under
# tests/host/runner/ link the runner's parts.
set(VX_HOST_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

# A module library with one class, loaded by the framework tests.
add_library(vx_fake_module MODULE ${VX_HOST_TESTS_DIR}/fake_module/fake_module.cpp)
target_include_directories(vx_fake_module PRIVATE ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(vx_fake_module PROPERTIES PREFIX "" SUFFIX ".qmx" OUTPUT_NAME "FakeModule"
                      CXX_VISIBILITY_PRESET hidden)

get_property(vx_host_all_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${vx_host_all_targets})
  get_target_property(t_sources ${t} SOURCES)
  if(NOT t_sources)
    continue()
  endif()
  foreach(s ${t_sources})
    string(FIND "${s}" "${VX_HOST_TESTS_DIR}/vx_host/" at)
    if(at EQUAL 0)
      target_link_libraries(${t} PRIVATE vx_host)
      target_compile_definitions(${t} PRIVATE VX_FAKE_MODULE_PATH="$<TARGET_FILE:vx_fake_module>")
      add_dependencies(${t} vx_fake_module)
      break()
    endif()
    # The runner's parts, without its main().
    string(FIND "${s}" "${VX_HOST_TESTS_DIR}/runner/" at)
    if(at EQUAL 0)
      target_link_libraries(${t} PRIVATE vx_host_runner_core)
      break()
    endif()
  endforeach()
endforeach()

# The runner loads a module and lists its classes.
add_test(NAME vx_host_runner_lists_classes
         COMMAND vx_host_runner --root ${CMAKE_CURRENT_BINARY_DIR}/vx_host_runner_root
                 --module $<TARGET_FILE:vx_fake_module>)
set_tests_properties(vx_host_runner_lists_classes PROPERTIES
  PASS_REGULAR_EXPRESSION "class \\{7CFE5F49-6F9B-434C-95A6-D2E80E457F08\\} FakeModule!CFakeObject")
