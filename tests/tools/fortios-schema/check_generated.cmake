# Runs GENERATOR MODE and compares its output with the file EXPECTED; a difference fails with the
# command that brings the file up to date (REGENERATE).
execute_process(COMMAND ${GENERATOR} ${MODE} OUTPUT_VARIABLE fresh RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} ${MODE} failed (${rc}): ${err}")
endif()
if(NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "${EXPECTED} is missing. Write it with:\n  ${REGENERATE}")
endif()
file(READ "${EXPECTED}" have)
if(NOT "${fresh}" STREQUAL "${have}")
  message(FATAL_ERROR "${EXPECTED} does not match the FortiOS vocabulary table "
                      "(providers/fortios/vocabulary/fortios.lr.def). Regenerate it with:\n  ${REGENERATE}")
endif()
