# Installation beyond the commands and the filter files (which the top level installs), and the
# Debian package made by `cpack -G DEB` in the build folder.
#
# Installed layout, under the prefix:
#   bin/kadmire, bin/kadmire-table (and every other command the project installs)
#   share/kadmire/df.32k, ff.32k                     listening-condition filters
#   share/man/man1/*.1.gz                             manual pages (plain *.1 without gzip)
#   share/doc/kadmire/                                README, licence, citation, changelog, example
#   lib/libkadmire.a, include/kadmire/*.h             the library (C++), when the build has it
#   lib/libkadmire.so.0 (.so.0.1.0, .so)              the C interface (kadmire/kadmire_c.h)
#   lib/cmake/kadmire/kadmireConfig*.cmake            find_package(kadmire) -> kadmire::kadmire,
#                                                     kadmire::kadmire_c
#   lib/pkgconfig/kadmire.pc, kadmire-c.pc            pkg-config --cflags --libs kadmire (kadmire-c)
include(GNUInstallDirs)

# ---- Manual pages: every docs/man/*.1, compressed as Debian installs them ----
# The glob takes up pages added later (one per installed command) without a change here.
file(GLOB KADMIRE_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
# A page of a command this build leaves out is not installed.
if(NOT TARGET kadmire-batch)
  list(FILTER KADMIRE_MAN_PAGES EXCLUDE REGEX "/kadmire-batch\\.1$")
endif()
if(NOT TARGET kadmire-live)
  list(FILTER KADMIRE_MAN_PAGES EXCLUDE REGEX "/kadmire-live\\.1$")
endif()
find_program(KADMIRE_GZIP gzip)
if(KADMIRE_GZIP)
  set(KADMIRE_MAN_OUTPUTS)
  foreach(page IN LISTS KADMIRE_MAN_PAGES)
    get_filename_component(page_name ${page} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page_name}.gz)
    # -n leaves the name and time stamp out of the archive, so the package is the same
    # whenever it is built.
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${PROJECT_BINARY_DIR}/man/${page_name}
      COMMAND ${KADMIRE_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page_name}
      DEPENDS ${page}
      COMMENT "Compressing the manual page ${page_name}"
      VERBATIM)
    list(APPEND KADMIRE_MAN_OUTPUTS ${compressed})
  endforeach()
  add_custom_target(kadmire_man_pages ALL DEPENDS ${KADMIRE_MAN_OUTPUTS})
  install(FILES ${KADMIRE_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${KADMIRE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- Documentation and the bundled example ----
install(FILES README.md LICENSE CITATION.cff CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence of a package in share/doc/<package>/copyright.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES "examples/tone_1k_70dB_CdB(100,100).wav" DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- The library: archive, headers, CMake package files, pkg-config file ----
# Dependencies of the library that its users must link too (it is a static archive, so every
# library it calls is theirs to link). Set them where the library's target is made, before
# this file is included, e.g. for libsndfile and libsoxr:
#   set(KADMIRE_PC_REQUIRES "sndfile soxr")          # pkg-config modules, in Requires:
#   set(KADMIRE_CONFIG_DEPENDENCIES [=[
#   find_dependency(PkgConfig)
#   pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
#   pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
#   ]=])                                             # CMake code kadmireConfig.cmake runs
# (for a library that links PkgConfig::SNDFILE and PkgConfig::SOXR: Debian's packages of
# the two ship pkg-config files, no CMake package files).
# `pkg-config --libs` without --static leaves out the libraries of Requires.private, so a
# module the archive needs belongs in KADMIRE_PC_REQUIRES; KADMIRE_PC_REQUIRES_PRIVATE is for
# modules that only a shared build of the library would hide.
# Each is empty unless set before (or given with -D).
foreach(setting KADMIRE_PC_REQUIRES KADMIRE_PC_REQUIRES_PRIVATE KADMIRE_PC_LIBS_PRIVATE KADMIRE_CONFIG_DEPENDENCIES)
  if(NOT DEFINED ${setting})
    set(${setting} "")
  endif()
endforeach()
set(KADMIRE_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kadmire)

if(TARGET kadmire_lib)
  set_target_properties(kadmire_lib PROPERTIES EXPORT_NAME kadmire)
  install(TARGETS kadmire_lib EXPORT kadmireTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The C interface's shared library: libkadmire.so.0 (the soname) -> libkadmire.so.0.1.0, and
  # the link name libkadmire.so for building against it.
  if(TARGET kadmire_c)
    install(TARGETS kadmire_c EXPORT kadmireTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(DIRECTORY include/kadmire DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  install(EXPORT kadmireTargets NAMESPACE kadmire:: FILE kadmireTargets.cmake
    DESTINATION ${KADMIRE_CMAKE_INSTALL_DIR})

  # The package file finds what the exported target links (the thread library, and whatever
  # KADMIRE_CONFIG_DEPENDENCIES adds) before it defines kadmire::kadmire. The targets file
  # finds its prefix from its own place, so the installed tree may be moved.
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/kadmireConfig.cmake CONTENT [[
# find_package(kadmire) -> the imported targets kadmire::kadmire (the C++20 interface, a static
# library) and kadmire::kadmire_c (the C interface, the shared library libkadmire.so.0).
include(CMakeFindDependencyMacro)
find_dependency(Threads)
@KADMIRE_CONFIG_DEPENDENCIES@
include("${CMAKE_CURRENT_LIST_DIR}/kadmireTargets.cmake")
]] @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/kadmireConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/kadmireConfig.cmake
                ${PROJECT_BINARY_DIR}/packaging/kadmireConfigVersion.cmake
    DESTINATION ${KADMIRE_CMAKE_INSTALL_DIR})

  # kadmire.pc names the prefix it is installed under, which is known only when it is installed
  # (`cmake --install <build> --prefix <anywhere>`, or /usr inside the Debian package): the
  # template's %KADMIRE_PREFIX% is filled in by the install step itself.
  set(pc_requires "")
  if(KADMIRE_PC_REQUIRES)
    set(pc_requires "Requires: ${KADMIRE_PC_REQUIRES}\n")
  endif()
  if(KADMIRE_PC_REQUIRES_PRIVATE)
    string(APPEND pc_requires "Requires.private: ${KADMIRE_PC_REQUIRES_PRIVATE}\n")
  endif()
  if(KADMIRE_PC_LIBS_PRIVATE)
    string(APPEND pc_requires "Libs.private: ${KADMIRE_PC_LIBS_PRIVATE}\n")
  endif()
  set(KADMIRE_PC_DL "")
  foreach(lib IN LISTS CMAKE_DL_LIBS)
    string(APPEND KADMIRE_PC_DL " -l${lib}")
  endforeach()
  # The C++ interface is in the archive only: libkadmire.so beside it exports the C interface
  # alone, and -lkadmire would take it, so the archive is named by its file (-l:libkadmire.a).
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/kadmire.pc.in CONTENT [[
prefix=%KADMIRE_PREFIX%
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: kadmire
Description: Time-varying binaural loudness of two-channel sounds (C++20)
Version: @PROJECT_VERSION@
@pc_requires@Libs: -L${libdir} -l:libkadmire.a -pthread@KADMIRE_PC_DL@
Cflags: -std=c++20 -I${includedir}
]] @ONLY)
  # kadmire-c.pc: the C interface in the shared library (which carries its own dependencies).
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/kadmire-c.pc.in CONTENT [[
prefix=%KADMIRE_PREFIX%
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: kadmire-c
Description: Time-varying binaural loudness of two-channel sounds (C interface, kadmire/kadmire_c.h)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lkadmire
Cflags: -I${includedir}
]] @ONLY)
  foreach(pc_name IN ITEMS kadmire kadmire-c)
    install(CODE "
      get_filename_component(kadmire_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
      file(READ \"${PROJECT_BINARY_DIR}/packaging/${pc_name}.pc.in\" kadmire_pc)
      string(REPLACE \"%KADMIRE_PREFIX%\" \"\${kadmire_pc_prefix}\" kadmire_pc \"\${kadmire_pc}\")
      file(WRITE \"${PROJECT_BINARY_DIR}/packaging/${pc_name}.pc\" \"\${kadmire_pc}\")")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endforeach()
endif()

# ---- Debian package: cpack -G DEB in the build folder -> kadmire_<version>_<arch>.deb ----
set(CPACK_PACKAGE_NAME kadmire)
set(CPACK_PACKAGE_VENDOR "KADMIRE developers")
# The Maintainer field of the package; Debian's checks want a mail address in it, e.g.
# -DCPACK_PACKAGE_CONTACT="KADMIRE developers <address>".
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "KADMIRE developers")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "time-varying binaural loudness of two-channel sounds")
# The long description, in lines of Debian's width (CPack indents each for the control file).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "KADMIRE estimates, millisecond by millisecond, how loud a two-channel sound"
  "is to a listener who hears the left channel with the left ear and the right"
  "channel with the right ear. It reports the instantaneous, short-term and"
  "long-term loudness in sones and phons, and the peak, RMS and active level of"
  "each channel."
  "."
  "The package holds the commands kadmire and kadmire-table, the"
  "listening-condition filters, the manual pages, and the library with its"
  "headers, CMake package files and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX ${KADMIRE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read off the commands by dpkg-shlibdeps (package dpkg-dev)
# where it is at hand; otherwise the libraries every C++20 program of this toolchain needs.
find_program(KADMIRE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KADMIRE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  if(KADMIRE_HAVE_RECORDINGS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1, libsoxr0")
  endif()
  if(KADMIRE_HAVE_BROADCAST_LOUDNESS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libebur128-1")
  endif()
  if(TARGET kadmire-live)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libjack-jackd2-0 | libjack0")
  endif()
endif()

# The Python module, when the build has it, needs the interpreter and numpy it was built for.
if(TARGET kadmire_python)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy, python3-pandas, python3-matplotlib")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/mono_[^/]*\\\\.wav$")
include(CPack)
