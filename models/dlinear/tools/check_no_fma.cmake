# Fails when the disassembly of any given archive contains a fused
# multiply-add: the forecasts round every product before it is added.
# usage: cmake -DOBJDUMP=... -DARCHIVES="a.a;b.a" -P check_no_fma.cmake
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${archive}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${archive}")
  endif()
  # An empty or foreign listing would pass vacuously: demand the vector multiply.
  if(NOT listing MATCHES "vmulps")
    message(FATAL_ERROR "${archive}: no vmulps in its disassembly; wrong file?")
  endif()
  string(REGEX MATCHALL "[^\n]*v(fmadd|fmsub|fnmadd|fnmsub|fmaddsub|fmsubadd)[0-9a-z]*[^\n]*" hits "${listing}")
  if(hits)
    list(GET hits 0 first)
    list(LENGTH hits count)
    message(FATAL_ERROR "${archive}: ${count} fused multiply-add instruction(s), first: ${first}")
  endif()
  message(STATUS "${archive}: no fused multiply-add")
endforeach()
