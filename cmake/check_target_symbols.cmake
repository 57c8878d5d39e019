# Fails when a kernel object of TARGET defines a weak (linker-merged) symbol
# that does not belong to its own per-target namespace. OBJECTS: paths joined
# by |.
# The C++ runtime's personality reference (DW.ref.*) is data, not code.
string(REPLACE "|" ";" objects "${OBJECTS}")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no ${TARGET} kernel objects to check")
endif()
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} --defined-only -C ${object}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [WVu] (.*)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "tarnwick::${TARGET}::" AND NOT symbol MATCHES "^DW\\.ref\\.")
        message(FATAL_ERROR "${object}: weak symbol outside tarnwick::${TARGET}: ${symbol}")
      endif()
    endif()
  endforeach()
endforeach()
