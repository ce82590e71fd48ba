# Reads the kernel list (models/dlinear/src/core/kernels.hpp) for ZARN_ARCH:
#   ZARN_KERNEL_ISAS      the instruction sets of this architecture's kernels,
#                         each with its source batch/isa/batch_<isa>.cpp
#   ZARN_<ISA>_PASSES     the passes that source defines (PAIRS, CHUNK, WINDOW)
#   ZARN_FLAGGED_ISAS     those of them built with flags of their own
#   ZARN_<ISA>_FLAGS      those flags (ZARN_AVX2_FLAGS, ...), for every listed
#                         instruction set of the architecture
set(zarn_kernel_list "${PROJECT_SOURCE_DIR}/models/dlinear/src/core/kernels.hpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zarn_kernel_list}")
file(READ "${zarn_kernel_list}" zarn_kernel_text)

set(ZARN_KERNEL_ISAS "")
string(REGEX MATCHALL "\n *X\\((x86_64|aarch64|any), *[a-z0-9_]+, *[a-z0-9_]+, *[a-z0-9_]+, *[A-Za-z0-9_]+, *[A-Z_]+\\)"
       zarn_kernel_entries "${zarn_kernel_text}")
foreach(entry IN LISTS zarn_kernel_entries)
  string(REGEX REPLACE "^.*X\\(([a-z0-9_]+), *[a-z0-9_]+, *[a-z0-9_]+, *([a-z0-9_]+), *[A-Za-z0-9_]+, *([A-Z_]+)\\)$"
                       "\\1;\\2;\\3" fields "${entry}")
  list(GET fields 0 arch)
  list(GET fields 1 isa)
  list(GET fields 2 pass)
  if(arch STREQUAL "any" OR arch STREQUAL ZARN_ARCH)
    string(TOUPPER "${isa}" upper)
    if(NOT isa IN_LIST ZARN_KERNEL_ISAS)
      set(ZARN_${upper}_PASSES "")
    endif()
    list(APPEND ZARN_KERNEL_ISAS "${isa}")
    list(APPEND ZARN_${upper}_PASSES "${pass}")
  endif()
endforeach()
list(REMOVE_DUPLICATES ZARN_KERNEL_ISAS)
if(NOT ZARN_KERNEL_ISAS)
  message(FATAL_ERROR "no kernel for ${ZARN_ARCH} found in ${zarn_kernel_list}")
endif()

set(ZARN_FLAGGED_ISAS "")
string(REGEX MATCHALL "\n *X\\([a-z0-9_]+, *\"[^\"]*\"\\)" zarn_flag_entries "${zarn_kernel_text}")
foreach(entry IN LISTS zarn_flag_entries)
  string(REGEX REPLACE "^.*X\\(([a-z0-9_]+), *\"([^\"]*)\"\\)$" "\\1;\\2" fields "${entry}")
  list(GET fields 0 isa)
  list(GET fields 1 flags)
  if(isa IN_LIST ZARN_KERNEL_ISAS)
    string(TOUPPER "${isa}" upper)
    separate_arguments(ZARN_${upper}_FLAGS UNIX_COMMAND "${flags}")
    list(APPEND ZARN_FLAGGED_ISAS "${isa}")
  endif()
endforeach()
