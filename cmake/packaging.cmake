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
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The C interface's shared library: libkadmire.so.0 (the soname) -> libkadmire.so.0.1.0, and
  # the link name libkadmire.so for building against it.
  if(TARGET kadmire_c)
    install(TARGETS kadmire_c EXPORT kadmireTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(DIRECTORY include/kadmire DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
          FILES_MATCHING PATTERN "*.h")
  install(EXPORT kadmireTargets NAMESPACE kadmire:: FILE kadmireTargets.cmake
    DESTINATION ${KADMIRE_CMAKE_INSTALL_DIR} COMPONENT development)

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
    DESTINATION ${KADMIRE_CMAKE_INSTALL_DIR} COMPONENT development)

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
      file(WRITE \"${PROJECT_BINARY_DIR}/packaging/${pc_name}.pc\" \"\${kadmire_pc}\")" COMPONENT development)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
            COMPONENT development)
  endforeach()
endif()

# ---- Debian packages: cpack -G DEB in the build folder, split as Debian splits a library ----
# Each install() rule belongs to a component, and each component is a package:
#   library      libkadmire0       the shared library (the C interface) and the filters
#   development  libkadmire-dev    headers, static archive, link name, pkg-config and CMake files
#   programs     kadmire           the commands, their manual pages, README and the example
#   python       python3-kadmire   the Python module (when the build has it)
# `cmake --install` without --component installs them all, as before.
set(CPACK_PACKAGE_NAME kadmire)
set(CPACK_PACKAGE_VENDOR "KADMIRE developers")
# The Maintainer field of the package; Debian's checks want a mail address in it, e.g.
# -DCPACK_PACKAGE_CONTACT="KADMIRE developers <address>".
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "KADMIRE developers")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each package's own summary
# (the first line of its CPACK_DEBIAN_<COMPONENT>_DESCRIPTION).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX ${KADMIRE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development programs)
if(TARGET kadmire_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

# Every package's licence in share/doc/<package>/copyright, as Debian looks for it (the
# programs' package has its own beside the README).
foreach(component_package IN ITEMS "library;libkadmire0" "development;libkadmire-dev" "python;python3-kadmire")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  if(component STREQUAL "python" AND NOT TARGET kadmire_python)
    continue()
  endif()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
          COMPONENT ${component})
endforeach()

# The common first paragraph of every package's description, in lines of Debian's width
# (CPack indents each for the control file).
string(JOIN "\n" kadmire_about
  "KADMIRE estimates, millisecond by millisecond, how loud a two-channel sound"
  "is to a listener who hears the left channel with the left ear and the right"
  "channel with the right ear: the instantaneous, short-term and long-term"
  "loudness in sones and phons, and the peak, RMS and active level of each"
  "channel."
  ".")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkadmire0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "time-varying binaural loudness of two-channel sounds - shared library"
  "${kadmire_about}"
  "This package holds the shared library libkadmire.so.0, which exports the"
  "C interface (kadmire/kadmire_c.h), and the listening-condition filters"
  "(diffuse field and frontal free field) that the library and the commands use.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkadmire-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "time-varying binaural loudness of two-channel sounds - development files"
  "${kadmire_about}"
  "This package holds what programs are built against the library with: the"
  "C interface's header and the link name of the shared library, the C++20"
  "interface's headers and static archive, the pkg-config files kadmire-c and"
  "kadmire, and the CMake package files (find_package(kadmire) with the"
  "targets kadmire::kadmire_c and kadmire::kadmire).")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kadmire)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
# A list of the commands (lines starting with a blank are shown as they are).
set(kadmire_commands
  "This package holds the commands, with their manual pages:"
  " * kadmire: the report of one recording"
  " * kadmire-table: its tables, statistics and plots")
if(TARGET kadmire-batch)
  list(APPEND kadmire_commands " * kadmire-batch: many recordings of any format, on one machine or many")
endif()
if(TARGET kadmire-live)
  list(APPEND kadmire_commands " * kadmire-live: the loudness of a sound card's input or of a stream")
endif()
string(JOIN "\n" CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "time-varying binaural loudness of two-channel sounds - commands"
  "${kadmire_about}"
  ${kadmire_commands}
  "The README and an example recording are in /usr/share/doc/kadmire.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kadmire)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
  "time-varying binaural loudness of two-channel sounds - Python 3 module"
  "${kadmire_about}"
  "This package holds the Python 3 module kadmire: the loudness of numpy"
  "arrays and of recordings (WAV, FLAC, AIFF, Ogg/Vorbis) with each ear's"
  "series and specific loudness, N5 and N10, pandas tables, matplotlib plots"
  "and interactive pages, and kadmire-batch's summary of many files.")
# The commands find the filters in /usr/share/kadmire; the development files name the shared
# library of the same version.
set(CPACK_COMPONENT_PROGRAMS_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read off the binaries by dpkg-shlibdeps (package dpkg-dev)
# where it is at hand; otherwise the libraries every C++20 program of this toolchain needs.
find_program(KADMIRE_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(kadmire_runtime "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
set(kadmire_programs_runtime "${kadmire_runtime}")
if(KADMIRE_HAVE_RECORDINGS)
  string(APPEND kadmire_programs_runtime ", libsndfile1, libsoxr0")
endif()
if(KADMIRE_HAVE_BROADCAST_LOUDNESS)
  string(APPEND kadmire_programs_runtime ", libebur128-1")
endif()
set(kadmire_python_runtime "${kadmire_programs_runtime}")
if(TARGET kadmire-live)
  string(APPEND kadmire_programs_runtime ", libjack-jackd2-0 | libjack0")
endif()
if(KADMIRE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${kadmire_runtime}")
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${kadmire_programs_runtime}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${kadmire_python_runtime}")
endif()
# The static archive's users link what it links: the -dev packages of those libraries (whose
# pkg-config files kadmire.pc requires).
set(kadmire_dev_depends "")
if(KADMIRE_HAVE_RECORDINGS)
  set(kadmire_dev_depends "libsndfile1-dev, libsoxr-dev")
endif()
if(KADMIRE_HAVE_BROADCAST_LOUDNESS)
  string(APPEND kadmire_dev_depends ", libebur128-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${kadmire_dev_depends}")

# The Python module needs the interpreter it was built for and numpy; tables and plots are
# optional parts.
if(TARGET kadmire_python)
  string(REPLACE "." ";" kadmire_python_parts "${KADMIRE_PYTHON_VERSION}")
  list(GET kadmire_python_parts 0 kadmire_python_major)
  list(GET kadmire_python_parts 1 kadmire_python_minor)
  math(EXPR kadmire_python_next_minor "${kadmire_python_minor} + 1")
  set(kadmire_python_depends "python3 (>= ${kadmire_python_major}.${kadmire_python_minor}), "
                             "python3 (<< ${kadmire_python_major}.${kadmire_python_next_minor}), python3-numpy")
  string(JOIN "" kadmire_python_depends ${kadmire_python_depends})
  if(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS)
    string(PREPEND kadmire_python_depends "${CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS}, ")
  endif()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${kadmire_python_depends}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pandas, python3-matplotlib")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/mono_[^/]*\\\\.wav$")
include(CPack)
