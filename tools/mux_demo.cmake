# Runs kesmux in WORK_DIR with the answers in ANSWERS on its standard input and moves the movie
# it writes to OUTPUT. A failed run fails the build and shows what kesmux said.
execute_process(
  COMMAND ${KESMUX}
  WORKING_DIRECTORY ${WORK_DIR}
  INPUT_FILE ${ANSWERS}
  OUTPUT_VARIABLE transcript
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kesmux failed (${result}):\n${transcript}\n${errors}")
endif()
file(RENAME ${WORK_DIR}/demo.ksq ${OUTPUT})
