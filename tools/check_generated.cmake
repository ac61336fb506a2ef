# Fails when a committed generated file differs from what its generator writes now.
# Run as: cmake -DGENERATOR=<program> -DCOMMITTED=<file> -DOUT=<scratch file> -DREFRESH=<target>
#         -P check_generated.cmake
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is out of date with its source: refresh it with "
    "'cmake --build <build folder> --target ${REFRESH}' and commit the result")
endif()
message(STATUS "${COMMITTED} is current")
