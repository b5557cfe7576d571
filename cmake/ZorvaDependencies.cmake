# Third-party libraries, all from Debian packages (tools/setup_debian.sh).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig)

find_path(PUGIXML_INCLUDE_DIR pugixml.hpp)
find_library(PUGIXML_LIBRARY pugixml)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h)
find_path(LIBSVM_INCLUDE_DIR libsvm/svm.h)
find_library(LIBSVM_LIBRARY svm)
find_path(SLEEF_INCLUDE_DIR sleef.h)
find_library(SLEEF_LIBRARY sleef)

foreach(dep PUGIXML_INCLUDE_DIR PUGIXML_LIBRARY RAPIDJSON_INCLUDE_DIR LIBSVM_INCLUDE_DIR LIBSVM_LIBRARY)
  if(NOT ${dep})
    message(FATAL_ERROR "${dep} not found: run tools/setup_debian.sh")
  endif()
endforeach()

if(ZORVA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
endif()
