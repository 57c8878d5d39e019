# NumPy's C headers, for the binding layer's bridge to NumPy (reading
# arguments in place, handing results over). Headers from NumPy 2.x build a
# binary that runs on every NumPy from NPY_TARGET_VERSION on, 1.x included.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import numpy; print(numpy.__version__); print(numpy.get_include())"
  OUTPUT_VARIABLE tarnwick_numpy_info OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE tarnwick_numpy_status)
if(NOT tarnwick_numpy_status EQUAL 0)
  message(FATAL_ERROR "NumPy (>= 2.0) is needed at build time for its C headers")
endif()
string(REPLACE "\n" ";" tarnwick_numpy_info "${tarnwick_numpy_info}")
list(GET tarnwick_numpy_info 0 TARNWICK_NUMPY_VERSION)
list(GET tarnwick_numpy_info 1 TARNWICK_NUMPY_INCLUDE)
if(TARNWICK_NUMPY_VERSION VERSION_LESS 2.0)
  message(FATAL_ERROR "NumPy ${TARNWICK_NUMPY_VERSION} headers found; 2.0 or newer is needed "
                      "(older headers build a binary that fails on NumPy 2)")
endif()
message(STATUS "NumPy headers ${TARNWICK_NUMPY_VERSION}: ${TARNWICK_NUMPY_INCLUDE}")
tarnwick_build_tree_copy(TARNWICK_NUMPY_INCLUDE "${TARNWICK_NUMPY_INCLUDE}" numpy-include)

add_library(tarnwick_numpy INTERFACE)
target_include_directories(tarnwick_numpy INTERFACE "${TARNWICK_NUMPY_INCLUDE}")
# The oldest NumPy the package supports at run time (pyproject.toml): 1.26,
# whose C API version is 1.25's.
target_compile_definitions(tarnwick_numpy INTERFACE NPY_TARGET_VERSION=NPY_1_25_API_VERSION)
