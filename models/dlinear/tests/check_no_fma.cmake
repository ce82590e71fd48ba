# Disassembles the model and kernel libraries; fails on any fused multiply-add
# instruction, and also when the vector kernel is not there at all (so an
# empty or unreadable disassembly cannot pass).
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${library}")
  endif()
  string(REGEX MATCHALL "[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9a-z]*[ \t][^\n]*" fused "${listing}")
  if(fused)
    list(GET fused 0 first)
    message(FATAL_ERROR "fused multiply-add in ${library}: ${first}")
  endif()
  string(APPEND all_listings "${listing}")
endforeach()
if(NOT all_listings MATCHES "vmulps[ \t]+[^\n]*%ymm" OR NOT all_listings MATCHES "vgatherdps")
  message(FATAL_ERROR "no 256-bit multiply or gather found: the vector kernel is missing from the disassembly")
endif()
message(STATUS "no fused multiply-add in: ${LIBRARIES}")
