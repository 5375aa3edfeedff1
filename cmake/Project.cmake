# Small helpers shared by every component's CMakeLists.txt.

# project_test(NAME SOURCES... LIBS ...): a GoogleTest program registered with CTest.
# The program runs from the project root so tests can read tests/fixtures/.
function(project_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(SANITIZE)
    # The test programs' own files are compiled without optimisation in sanitizer builds: the
    # code under test sits in the libraries (optimised as the build type says), and the tests'
    # table and assertion code costs far more to optimise than it saves at run time.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# project_tests_per_file(PREFIX prefix LIBS ...): one test program per *_test.cpp of the calling
# directory, named PREFIX followed by the file's name. A test that exercises threads carries the
# line "// test-label: tsan" and then runs under ThreadSanitizer too.
function(project_tests_per_file)
  cmake_parse_arguments(P "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(labels "")
    file(STRINGS ${src} tsan_marker REGEX "^// test-label: tsan$")
    if(tsan_marker)
      set(labels tsan)
    endif()
    project_test(${P_PREFIX}${name} SOURCES ${src} LIBS ${P_LIBS} LABELS ${labels})
  endforeach()
endfunction()

# project_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target (ENABLE_FUZZ builds only).
function(project_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# Adds every directory below ROOT that holds a CMakeLists.txt (tests/, bench/, fuzz/ mirror the
# source tree; only leaf directories carry a CMakeLists.txt).
function(add_subdirectories_below root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*CMakeLists.txt)
  list(SORT lists)
  foreach(f IN LISTS lists)
    get_filename_component(d ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
  endforeach()
endfunction()
