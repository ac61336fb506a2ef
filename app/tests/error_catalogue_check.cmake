# The build's check of the error texts finds a code without its text in one language, and a code
# marked for the general text that was given one: the catalogues copied with those two changes.
#   cmake -DGENERATOR=<pexa_generate_errors> -DTABLE=<errors.txt> -DLOCALES=<ui/src/locales> -DWORK=<folder> -P …
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB catalogues ${LOCALES}/*.json)
file(COPY ${catalogues} DESTINATION ${WORK})

execute_process(COMMAND ${GENERATOR} check ${TABLE} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the catalogues as they stand fail the check:\n${err}")
endif()

file(READ ${WORK}/fr.json fr)
string(JSON fr REMOVE "${fr}" errors rotate_manual)
file(WRITE ${WORK}/fr.json "${fr}")
file(READ ${WORK}/de.json de)
string(JSON de SET "${de}" errors closure_without_effectiveness "\"Ein Text\"")
file(WRITE ${WORK}/de.json "${de}")

execute_process(COMMAND ${GENERATOR} check ${TABLE} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed catalogues with gaps")
endif()
foreach(expected "fr.json lacks the text errors.rotate_manual" "de.json: errors.closure_without_effectiveness is shown")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
