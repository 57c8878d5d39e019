# Defines the target tarnwick_cblas: the CBLAS that serves matmul and dot.
#
# TARNWICK_CBLAS=scipy-openblas32 (default): OpenBLAS from the scipy-openblas32
#   build requirement. Its shared library is installed into tarnwick_ml.libs/
#   beside the module, which finds it through an $ORIGIN-relative RPATH, so the
#   installed module needs neither that package nor any environment variable.
#   With TARNWICK_BUNDLE_OPENBLAS=OFF the wheel leaves the library out for
#   `auditwheel repair`, which copies it in under a content-hashed name.
# TARNWICK_CBLAS=system: a CBLAS of the platform, for distributors: pkg-config
#   (cblas, then openblas), else CMake's FindBLAS (Accelerate on macOS). Nothing
#   is bundled; the module links the system library as usual.
option(TARNWICK_BUNDLE_OPENBLAS "Copy the scipy-openblas32 library into the wheel (OFF: auditwheel repair grafts it)" ON)
set(TARNWICK_CBLAS "scipy-openblas32" CACHE STRING "CBLAS to link: scipy-openblas32 (bundled) or system")
set_property(CACHE TARNWICK_CBLAS PROPERTY STRINGS scipy-openblas32 system)

add_library(tarnwick_cblas INTERFACE)

if(TARNWICK_CBLAS STREQUAL "scipy-openblas32")
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c [=[
import importlib.metadata as md, scipy_openblas32 as s
dist = md.distribution("scipy-openblas32")
licence = next(f for f in dist.files if f.name.upper().startswith("LICENSE"))
print(s.get_include_dir(), s.get_lib_dir(), s.get_library(fullname=True), dist.locate_file(licence), sep=";")
]=]
    OUTPUT_VARIABLE _openblas OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _openblas_found)
  if(NOT _openblas_found EQUAL 0)
    message(FATAL_ERROR "TARNWICK_CBLAS=scipy-openblas32 needs the scipy-openblas32 package in the build "
                        "environment (a build requirement in pyproject.toml); or set TARNWICK_CBLAS=system")
  endif()
  list(GET _openblas 0 _include_dir)
  list(GET _openblas 1 _lib_dir)
  list(GET _openblas 2 _lib_name)
  list(GET _openblas 3 _licence)
  message(STATUS "CBLAS: scipy-openblas32, ${_lib_dir}/${_lib_name}")
  tarnwick_build_tree_copy(_include_dir "${_include_dir}" openblas-include)

  add_library(tarnwick_openblas SHARED IMPORTED)
  set_target_properties(tarnwick_openblas PROPERTIES
    IMPORTED_LOCATION "${_lib_dir}/${_lib_name}"
    IMPORTED_SONAME "${_lib_name}")
  target_link_libraries(tarnwick_cblas INTERFACE tarnwick_openblas)
  target_include_directories(tarnwick_cblas SYSTEM INTERFACE "${_include_dir}")
  target_compile_definitions(tarnwick_cblas INTERFACE TW_CBLAS_SCIPY_OPENBLAS)

  # The wheel carries the licence, and the library unless auditwheel grafts it.
  install(FILES "${_licence}" DESTINATION tarnwick_ml.libs RENAME LICENSE-scipy-openblas32.txt)
  if(TARNWICK_BUNDLE_OPENBLAS)
    install(FILES "${_lib_dir}/${_lib_name}" DESTINATION tarnwick_ml.libs)
    if(APPLE)
      set_target_properties(tarnwick_ml PROPERTIES INSTALL_RPATH "@loader_path/tarnwick_ml.libs")
    else()
      set_target_properties(tarnwick_ml PROPERTIES INSTALL_RPATH "$ORIGIN/tarnwick_ml.libs")
    endif()
  else()
    # auditwheel grafts only a library from outside the wheel, found through
    # the RPATH; the isolated build environment is gone by then, the build tree
    # is not. The repair replaces this absolute path by $ORIGIN/tarnwick_ml.libs.
    file(COPY "${_lib_dir}/${_lib_name}" DESTINATION "${CMAKE_BINARY_DIR}/openblas")
    set_target_properties(tarnwick_ml PROPERTIES INSTALL_RPATH "${CMAKE_BINARY_DIR}/openblas")
  endif()

elseif(TARNWICK_CBLAS STREQUAL "system")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_search_module(TW_SYSTEM_CBLAS IMPORTED_TARGET cblas openblas)
  endif()
  if(TW_SYSTEM_CBLAS_FOUND)
    message(STATUS "CBLAS: system, pkg-config module ${TW_SYSTEM_CBLAS_MODULE_NAME}")
    target_link_libraries(tarnwick_cblas INTERFACE PkgConfig::TW_SYSTEM_CBLAS)
  else()
    find_package(BLAS REQUIRED)
    message(STATUS "CBLAS: system, FindBLAS ${BLAS_LIBRARIES}")
    target_link_libraries(tarnwick_cblas INTERFACE ${BLAS_LIBRARIES} ${BLAS_LINKER_FLAGS})
    if(APPLE AND BLAS_LIBRARIES MATCHES "Accelerate")
      target_compile_definitions(tarnwick_cblas INTERFACE TW_CBLAS_ACCELERATE ACCELERATE_NEW_LAPACK)
    endif()
  endif()

else()
  message(FATAL_ERROR "TARNWICK_CBLAS must be scipy-openblas32 or system, not '${TARNWICK_CBLAS}'")
endif()
