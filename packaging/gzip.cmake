# Compresses one file the way Debian wants documentation compressed: gzip at its best
# compression, with no name or time stamp inside, so that the same input gives the same bytes.
# -DGZIP=... -DINPUT=... -DOUTPUT=...
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip ${INPUT} failed")
endif()
