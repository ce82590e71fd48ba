# Disassembles the model and kernel libraries; fails on any fused multiply-add
# instruction, and also when a vector kernel (x86-64: 128-bit, 256-bit and
# 512-bit; aarch64: Advanced SIMD) is not there at all (so an empty or
# unreadable disassembly cannot pass). ARCH: x86_64 or aarch64.
if(ARCH STREQUAL "aarch64")
  # Vector and scalar forms: fmla/fmls (by element too), fmadd/fmsub,
  # fnmadd/fnmsub.
  set(fused_pattern "\t(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub|bfmla[bt]?)[ \t][^\n]*")
else()
  set(fused_pattern "[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9a-z]*[ \t][^\n]*")
endif()
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${library}")
  endif()
  string(REGEX MATCHALL "${fused_pattern}" fused "${listing}")
  if(fused)
    list(GET fused 0 first)
    message(FATAL_ERROR "fused multiply-add in ${library}: ${first}")
  endif()
  string(APPEND all_listings "${listing}")
endforeach()
if(ARCH STREQUAL "aarch64")
  if(NOT all_listings MATCHES "\tfmul[ \t]+v[0-9]+\\.4s")
    message(FATAL_ERROR "no Advanced SIMD multiply found: the neon kernel is missing from the disassembly")
  endif()
  message(STATUS "no fused multiply-add in: ${LIBRARIES}")
  return()
endif()
if(NOT all_listings MATCHES "vmulps[ \t]+[^\n]*%ymm" OR NOT all_listings MATCHES "vgatherdps")
  message(FATAL_ERROR "no 256-bit multiply or gather found: the 256-bit kernels are missing from the disassembly")
endif()
if(NOT all_listings MATCHES "\tmulps[ \t]+[^\n]*%xmm")
  message(FATAL_ERROR "no SSE multiply found: the 128-bit kernel is missing from the disassembly")
endif()
if(NOT all_listings MATCHES "vmulps[ \t]+[^\n]*%zmm")
  message(FATAL_ERROR "no 512-bit multiply found: the 512-bit kernel is missing from the disassembly")
endif()
message(STATUS "no fused multiply-add in: ${LIBRARIES}")

# What is built for baseline x86-64 (the harness, the pool, the model object,
# kernel choice) holds no VEX or EVEX instruction, so the program starts, and
# picks its kernel, on any x86-64 processor.
foreach(library IN LISTS BASELINE_LIBRARIES)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listing MATCHES "\tret")
    message(FATAL_ERROR "objdump failed on ${library}")
  endif()
  string(REGEX MATCH "\tv[a-z0-9]+[ \t][^\n]*" vector "${listing}")
  if(vector)
    message(FATAL_ERROR "a VEX or EVEX instruction in baseline code ${library}: ${vector}")
  endif()
endforeach()
message(STATUS "baseline x86-64 only: ${BASELINE_LIBRARIES}")
