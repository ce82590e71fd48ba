# The batched forward passes, one per vector width, the weight panels packed
# at build time and their tests. Each width's source alone gets its
# instruction-set flags.

add_executable(zarn_pack_panels tools/pack_panels.cpp src/kernels/batch_tables.cpp)
target_include_directories(zarn_pack_panels PRIVATE src)

set(generated_panels "")
foreach(ds IN LISTS ZARN_DATASET_MODULES)
  set(weights_dir "${CMAKE_CURRENT_SOURCE_DIR}/weights/${ds}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${ds}_panels.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND zarn_pack_panels ${ds} "models/dlinear/weights/${ds}" "${out}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    DEPENDS zarn_pack_panels "${weights_dir}/seasonal_weight.f32" "${weights_dir}/trend_weight.f32"
    COMMENT "Packing ${ds} weight panels"
    VERBATIM)
  list(APPEND generated_panels "${out}")
endforeach()

add_library(zarn_dlinear_kernels STATIC
  ${generated_panels}
  src/kernels/batch_tables.cpp
  src/kernels/batch_avx2.cpp
  src/kernels/batch_avx512.cpp
  src/kernels/batch_portable.cpp
  src/kernels/batch_kernel.cpp
  src/kernels/cpu_features.cpp
)
set_source_files_properties(src/kernels/batch_avx2.cpp PROPERTIES COMPILE_OPTIONS "${ZARN_AVX2_FLAGS}")
set_source_files_properties(src/kernels/batch_avx512.cpp PROPERTIES COMPILE_OPTIONS "${ZARN_AVX512_FLAGS}")
target_include_directories(zarn_dlinear_kernels PUBLIC src)
target_link_libraries(zarn_dlinear_kernels PUBLIC zarn_dlinear_models)

if(ZARN_BUILD_TESTS)
  add_executable(zarn_dlinear_kernels_tests tests/batch_kernel_test.cpp)
  target_link_libraries(zarn_dlinear_kernels_tests PRIVATE zarn_dlinear_kernels GTest::gtest_main)
  gtest_discover_tests(zarn_dlinear_kernels_tests PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
