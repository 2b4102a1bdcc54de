# Compresses INPUT into OUTPUT the way Debian wants it: best compression, no
# file name or time stamp in the header, so the result is reproducible.
# Usage: cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip.cmake
execute_process(
  COMMAND "${GZIP}" -n -9 -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
