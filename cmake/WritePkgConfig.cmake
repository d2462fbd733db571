# Writes awklib.pc at install time, so that its paths follow the prefix the
# tree is installed under (cmake --install --prefix, or CPack's /usr) rather
# than the one the build was configured with.
#
# Expects AWKLIB_PC_IN (the template), AWKLIB_PC_OUT (the file to write),
# AWKLIB_PC_LIBDIR and AWKLIB_PC_INCLUDEDIR (relative to the install prefix,
# or absolute) and AWKLIB_PC_VERSION.
set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${AWKLIB_PC_${dir}}")
    set(PC_${dir} "${AWKLIB_PC_${dir}}")
  else()
    set(PC_${dir} "\${prefix}/${AWKLIB_PC_${dir}}")
  endif()
endforeach()
configure_file("${AWKLIB_PC_IN}" "${AWKLIB_PC_OUT}" @ONLY)
