# The test programs of a tests/ folder: each *_test.cpp goes into the program of the folder of
# src/ that it tests, as its `programs.txt` lists them (lines `program: file-stem...`, without the
# "_test.cpp"); a file that no line names goes into `<prefix>_other_tests`, so a new test builds and
# runs before anyone lists it. A program per folder links the core a dozen times instead of once
# per file, while CTest still runs every test case in a process of its own.
#
#   pexa_test_programs(<prefix> <tests folder> <variable>)
# sets <variable> to the program names (`<prefix>_<program>_tests`) and, for each, `<name>_SOURCES`;
#   pexa_test_program_of(<prefix> <file stem> <variable>)
# names the program that holds a file (empty when the file is gone).
function(pexa_test_programs prefix dir out_var)
  set(list_file ${dir}/programs.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^[a-z_]+:")
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(programs)
  foreach(line ${lines})
    string(REGEX REPLACE ":.*$" "" program "${line}")
    string(REGEX REPLACE "^[^:]*:" "" stems "${line}")
    separate_arguments(stems UNIX_COMMAND "${stems}")
    foreach(stem ${stems})
      set(listed_${stem} ${prefix}_${program}_tests)
    endforeach()
  endforeach()
  foreach(file ${files})
    get_filename_component(stem ${file} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem "${stem}")
    set(program ${prefix}_other_tests)
    if(DEFINED listed_${stem})
      set(program ${listed_${stem}})
    endif()
    if(NOT program IN_LIST programs)
      list(APPEND programs ${program})
      set(${program}_SOURCES)
    endif()
    list(APPEND ${program}_SOURCES ${file})
    set_property(GLOBAL PROPERTY PEXA_TEST_PROGRAM_OF_${prefix}_${stem} ${program})
  endforeach()
  foreach(program ${programs})
    set(${program}_SOURCES ${${program}_SOURCES} PARENT_SCOPE)
  endforeach()
  set(${out_var} ${programs} PARENT_SCOPE)
endfunction()

function(pexa_test_program_of prefix stem out_var)
  get_property(program GLOBAL PROPERTY PEXA_TEST_PROGRAM_OF_${prefix}_${stem})
  set(${out_var} "${program}" PARENT_SCOPE)
endfunction()
