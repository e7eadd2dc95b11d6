# Helpers shared by every module's CMakeLists.txt.
#
#   tarvik_module(<name> [CORE] [DEPS <target>...] [LIBS <lib>...] [TEST_LIBS <lib>...]
#                 [TEST_LOCK <resource>])
#     A static library `<name>` from every *.cpp of the folder that is not a test
#     (*_test.cpp), and, when tests are on, one test program `<name>_tests` from the
#     *_test.cpp files, linked with GoogleTest/GoogleMock and collected by CTest.
#     CORE adds the library to the shared library `tarvik_core`. TEST_LOCK: the tests hold
#     that resource (CTest runs no two tests holding one resource at once).
#
#   tarvik_embed(<target> <symbol> <file>)
#     Embeds <file> byte for byte into <target>; the bytes are reachable as
#       extern "C" const unsigned char <symbol>[]; extern "C" const unsigned long <symbol>_size;
#     (base/embed.h wraps this as std::string_view).

set_property(GLOBAL PROPERTY TARVIK_CORE_MODULES "")

function(tarvik_module name)
  cmake_parse_arguments(M "CORE" "TEST_LOCK" "DEPS;LIBS;TEST_LIBS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS})
  endif()
  if(M_CORE)
    set_property(GLOBAL APPEND PROPERTY TARVIK_CORE_MODULES ${name})
  endif()
  if(TARVIK_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} ${M_TEST_LIBS}
                          GTest::gmock GTest::gtest_main Threads::Threads)
    # Tests find the trees through these definitions (a list in ENVIRONMENT does not
    # survive test discovery, so only one variable is set there).
    target_compile_definitions(${name}_tests PRIVATE TARVIK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               TARVIK_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(lock)
    if(M_TEST_LOCK)
      set(lock RESOURCE_LOCK ${M_TEST_LOCK})
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "TARVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${lock})
  endif()
endfunction()

function(tarvik_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${out}.in
"    .section .rodata
    .global @SYM@
    .global @SYM@_size
    .balign 16
@SYM@:
    .incbin \"@FILE@\"
.L@SYM@_end:
    .byte 0
    .balign 8
@SYM@_size:
    .quad .L@SYM@_end - @SYM@
    .section .note.GNU-stack,\"\",@progbits
")
  set(SYM ${symbol})
  set(FILE ${file})
  configure_file(${out}.in ${out} @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()

function(tarvik_finish_core)
  get_property(mods GLOBAL PROPERTY TARVIK_CORE_MODULES)
  add_library(tarvik_core INTERFACE)
  target_link_libraries(tarvik_core INTERFACE ${mods})
endfunction()

# Writes, for each program, the CMake targets it links (directly or through other
# targets) to <out>, one line "<program> <target>" each; the layering test reads it to
# check that no program links a test-only library (a name ending in "_testing").
function(tarvik_write_program_links out)
  set(lines "")
  foreach(prog IN LISTS ARGN)
    set(seen "")
    set(todo ${prog})
    while(todo)
      list(POP_FRONT todo t)
      if(NOT TARGET ${t} OR t IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${t})
      get_target_property(type ${t} TYPE)
      set(deps "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${t} LINK_LIBRARIES)
        if(direct)
          list(APPEND deps ${direct})
        endif()
      endif()
      get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND deps ${iface})
      endif()
      foreach(d IN LISTS deps)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
        list(APPEND todo ${d})
      endforeach()
    endwhile()
    list(REMOVE_ITEM seen ${prog})
    foreach(t IN LISTS seen)
      string(APPEND lines "${prog} ${t}\n")
    endforeach()
  endforeach()
  file(WRITE ${out} "${lines}")
endfunction()
