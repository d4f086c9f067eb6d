# Writes what a program prints to a file, compressed with gzip when GZIP is given:
#   cmake -DPROGRAM=... -DARGS=a;b -DOUTPUT=... [-DGZIP=/bin/gzip] -P write_output.cmake
# The manual page and the completion are written this way by the built program itself.
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${status}")
endif()
if(GZIP)
  file(WRITE ${OUTPUT}.plain "${text}")
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  execute_process(COMMAND ${GZIP} -9n -c ${OUTPUT}.plain OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
  file(REMOVE ${OUTPUT}.plain)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
  endif()
else()
  file(WRITE ${OUTPUT} "${text}")
endif()
