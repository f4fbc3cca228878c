# Build helpers shared by every module, so that a module's CMakeLists stays a few lines:
#   tro_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])   one library per module
#   tro_module_tests(NAME SOURCES ... [DEPS ...])                 the module's GoogleTest executable
#   tro_bench(NAME SOURCES ... [DEPS ...])                        a Google Benchmark executable
#
# A module's headers sit in its own directory and are included through the module
# directory's name ("mxlog/mxlog.h"), so the parent directory is the include root.

set(TRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
                 -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
# The image library is exact to the bit: FMA is used where it is written, never implied.
set(TRO_ARCH_FLAGS -mavx2 -mfma -ffp-contract=off)

# Test code is built for compile speed; the code it checks keeps its own flags. GCC's
# instrumentation makes optimisation several times slower, so under the sanitizers the libraries
# build at -O1 (still fast enough for the exhaustive tests) and the test code at -O0.
if(TRO_SANITIZE)
  set(TRO_CODE_OPT -O1)
  set(TRO_TEST_OPT -O0)
else()
  set(TRO_CODE_OPT)
  set(TRO_TEST_OPT -O1)
endif()

# A sanitized test program spent about half of its start in the dynamic loader, relocating some
# two million pointers one by one (the image library's test program; most of them sit in the
# sanitizers' records), and the suite starts hundreds of them: test shards, and the programs that
# tests run as real processes. Linked at fixed addresses they need almost no relocation and start in
# half the time; the code and its checks are the same.
if(TRO_SANITIZE)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

function(tro_apply_flags target)
  get_property(paths_deferred DIRECTORY PROPERTY TRO_PATHS_DEFERRED)
  if(NOT paths_deferred)
    set_property(DIRECTORY PROPERTY TRO_PATHS_DEFERRED ON)
    cmake_language(DEFER CALL tro_paths_out_of_command_lines)
  endif()
  target_compile_options(${target} PRIVATE ${TRO_WARNINGS} ${TRO_ARCH_FLAGS} ${TRO_CODE_OPT})
  if(TRO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(tro_module name)
  cmake_parse_arguments(M "INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  get_filename_component(include_root "${CMAKE_CURRENT_SOURCE_DIR}/.." ABSOLUTE)
  if(M_INTERFACE OR NOT M_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${include_root}")
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC "${include_root}")
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  tro_apply_flags(${name})
  if(TRO_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# Test sources build in batches of eight, one translation unit each (test code is most of the
# compile time). CMake's own unity build names each source by its absolute path, so a batch reads
# differently in every clone and the compiler cache misses on it; these batches include their
# sources by a path relative to the batch, which is the same in every clone.
function(tro_unity_batches out target)
  set(batch_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.batches")
  set(result)
  set(content)
  set(count 0)
  set(batch 0)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT abs MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND result "${abs}")
      continue()
    endif()
    file(RELATIVE_PATH rel "${batch_dir}" "${abs}")
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      file(CONFIGURE OUTPUT "${batch_dir}/batch_${batch}.cpp" CONTENT "${content}" @ONLY)
      list(APPEND result "${batch_dir}/batch_${batch}.cpp")
      math(EXPR batch "${batch} + 1")
      set(content)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT "${batch_dir}/batch_${batch}.cpp" CONTENT "${content}" @ONLY)
    list(APPEND result "${batch_dir}/batch_${batch}.cpp")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A test program of its own, for tests that need a process each or must run alone (the module's
# tests share sharded processes); the caller adds its CTest tests.
function(tro_test_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS} tro_test_support GTest::gtest GTest::gtest_main)
  tro_apply_flags(${name})
  target_compile_options(${name} PRIVATE ${TRO_TEST_OPT})
endfunction()

function(tro_module_tests name)
  if(NOT TRO_BUILD_TESTS)
    return()
  endif()
  # LABELS go on every shard: which shard gets a case changes as cases are added. `clock` marks
  # the modules whose tests wait on real time, a child process or a peer (scripts/stress-tests
  # runs those again and again on a loaded machine).
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  tro_unity_batches(batches ${name}_test ${T_SOURCES})
  add_executable(${name}_test ${batches})
  target_link_libraries(${name}_test PRIVATE ${name} ${T_DEPS} tro_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  tro_apply_flags(${name}_test)
  target_compile_options(${name}_test PRIVATE ${TRO_TEST_OPT})
  # A test process per shard, not per test: under the sanitizers a test process takes up to a
  # second to start, which over thousands of tests costs more than the tests. Shards run side by
  # side; gtest deals the tests out round-robin and prints only failures.
  list(LENGTH T_SOURCES source_count)
  math(EXPR shards "(${source_count} + 2) / 3")
  if(shards LESS 2)
    set(shards 2)
  elseif(shards GREATER 16)
    set(shards 16)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_test.${shard} COMMAND ${name}_test --gtest_brief=1
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name}_test.${shard} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard};TRO_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
    if(T_LABELS)
      set_tests_properties(${name}_test.${shard} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

function(tro_bench name)
  if(NOT TRO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  tro_apply_flags(${name})
endfunction()

# Tests and tools find the programs they run and the files they read through macros that hold
# absolute paths of this clone (CONFIG_DIR="/.../config", RERAZUD="$<TARGET_FILE:rerazud>"). A path
# in a -D option is part of the compile's command line, so the compiler cache missed on every source
# of such a target in every other clone, and those are the heaviest test sources. Here each such
# macro names a constant instead, defined in one small generated source of the target: the
# declarations, included in every source of the target, read the same in every clone, and only the
# small source is compiled anew. A target whose sources paste a path macro into a string literal
# keeps the literal paths: set its TRO_PATH_LITERALS property. tro_apply_flags has this run at the
# end of each directory that builds targets, where the directory's imported programs are known.
function(tro_paths_out_of_command_lines)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(literals ${target} TRO_PATH_LITERALS)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" OR literals
       OR NOT definitions)
      continue()
    endif()
    set(kept)
    set(declarations)
    set(constants)
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"((/|\\$<TARGET_FILE:)[^\"]*)\"$")
        list(APPEND kept "${CMAKE_MATCH_1}=tro_path_${CMAKE_MATCH_1}")
        string(APPEND declarations "extern const char* const tro_path_${CMAKE_MATCH_1};\n")
        string(APPEND constants "const char* const tro_path_${CMAKE_MATCH_1} = \"${CMAKE_MATCH_2}\";\n")
      else()
        list(APPEND kept "${definition}")
      endif()
    endforeach()
    if(NOT declarations)
      continue()
    endif()
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}.paths")
    file(CONFIGURE OUTPUT "${base}/paths.h" CONTENT "#pragma once\n${declarations}" @ONLY)
    file(GENERATE OUTPUT "${base}/paths.cpp" CONTENT "#include \"paths.h\"\n${constants}")
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
    target_sources(${target} PRIVATE "${base}/paths.cpp")
    target_compile_options(${target} PRIVATE "SHELL:-include ${base}/paths.h")
  endforeach()
endfunction()
