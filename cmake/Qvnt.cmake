# Helpers shared by every CMakeLists of the project.

# Warnings on, and fatal, for our own code only.
function(qvnt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(QVNT_SANITIZE)
    # g++ 12 reports false positives of these under the sanitizers.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-stringop-overflow)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # Two known false positives of g++ 12 that only the optimised builds
    # (release, benchmarks) see: a std::string built as "literal" + string
    # (operator+ inlined into insert and memcpy) reported as overlapping
    # copies (-Wrestrict, fixed in g++ 13), and a QString held in a
    # std::variant reported as used uninitialised after the variant is copied
    # (-Wmaybe-uninitialized, which the sanitizer build leaves off too).
    target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict;-Wno-maybe-uninitialized>")
  endif()
endfunction()

# qvnt_library(NAME <sub> DEPS <libs...> [EXCLUDE <regex>])
# One static library per subsystem folder: every .cpp of src/<sub>/ except
# main.cpp and the forms/ folder (dialogs build into qvnt_<sub>_forms).
function(qvnt_library)
  cmake_parse_arguments(A "" "NAME;EXCLUDE" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER _src EXCLUDE REGEX "/forms/")
  if(A_EXCLUDE)
    # A subfolder that builds into a library of its own.
    list(FILTER _src EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  add_library(qvnt_${A_NAME} STATIC ${_src})
  target_include_directories(qvnt_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qvnt_${A_NAME} PUBLIC ${A_DEPS})
  qvnt_warnings(qvnt_${A_NAME})
endfunction()

# The build and source folders, compiled into every test and test tool.
function(qvnt_test_env target)
  target_compile_definitions(${target} PRIVATE
    QVNT_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin" QVNT_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# qvnt_tests(SUB <sub> DEPS <libs...>)
# Every tests/<sub>/test_*.cpp is one GoogleTest executable test_<sub>_<name>;
# every tests/<sub>/tool_*.cpp is a helper executable tool_<sub>_<name> that
# tests start as a second process (found in QVNT_BIN_DIR).
function(qvnt_tests)
  cmake_parse_arguments(A "" "SUB" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB _tools CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tool_*.cpp)
  foreach(_t ${_tools})
    get_filename_component(_n ${_t} NAME_WE)
    string(REGEX REPLACE "^tool_" "" _n ${_n})
    add_executable(tool_${A_SUB}_${_n} ${_t} ${PROJECT_SOURCE_DIR}/tests/support/TestEnv.cpp)
    qvnt_test_env(tool_${A_SUB}_${_n})
    target_link_libraries(tool_${A_SUB}_${_n} PRIVATE qvnt_testsupport ${A_DEPS})
    qvnt_warnings(tool_${A_SUB}_${_n})
    list(APPEND _tooltargets tool_${A_SUB}_${_n})
  endforeach()
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    string(REGEX REPLACE "^test_" "" _n ${_n})
    set(_exe test_${A_SUB}_${_n})
    add_executable(${_exe} ${_t} ${PROJECT_SOURCE_DIR}/tests/support/TestEnv.cpp)
    qvnt_test_env(${_exe})
    target_link_libraries(${_exe} PRIVATE qvnt_testsupport ${A_DEPS} GTest::gtest GTest::gmock)
    qvnt_warnings(${_exe})
    if(_tooltargets)
      add_dependencies(${_exe} ${_tooltargets})
    endif()
    # The environment the tests need comes from TestEnv.cpp; ctest only adds
    # what must be there before the process starts.
    gtest_discover_tests(${_exe}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600 LABELS ${A_SUB})
  endforeach()
endfunction()
