# What the installed system needs beyond the targets' own install rules (development files, the
# launcher, desktop entry, icon, manual pages, package documents), and the Debian packages CPack
# builds from it. scripts/package configures a build with the prefix /usr and runs cpack.
#
# Components, one package each:
#   platform -> libkkmplatform1   poll -> libkkmpoll1   link -> libkkmlink1
#   dev      -> libkkm-dev        tavrelok -> tavrelok  sim -> kvantor-sim
include(CMakePackageConfigHelpers)

# Each build's own version, rising with the tree's history (cmake/DebVersion.cmake). A builder
# may give it instead, for a tree without its history or a rebuild of the same commit.
include(${CMAKE_CURRENT_LIST_DIR}/DebVersion.cmake)
set(KKM_DEB_VERSION "" CACHE STRING
    "Debian version of the packages, such as 1.0.0+git412.1a2b3c4d-2 (empty: from the history)")
set(KKM_DEB_DATE "")
if(NOT KKM_DEB_VERSION)
  kkm_deb_version(KKM_DEB_VERSION ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
  set(KKM_DEB_DATE "${KKM_DEB_VERSION_DATE}")
endif()
if(NOT KKM_DEB_DATE)
  set(KKM_DEB_DATE "Mon, 02 Jun 2025 12:00:00 +0000")
endif()
# CPack writes the version as its upstream part and the revision after the last '-'.
if(KKM_DEB_VERSION MATCHES "^(.+)-([^-]+)$")
  set(KKM_DEB_UPSTREAM ${CMAKE_MATCH_1})
  set(KKM_DEB_REVISION ${CMAKE_MATCH_2})
else()
  set(KKM_DEB_UPSTREAM ${KKM_DEB_VERSION})
  set(KKM_DEB_REVISION "")
endif()
# The date in the footer of every manual page, set once for all of them.
set(KKM_MAN_DATE "2026")
set(CPACK_PACKAGE_CONTACT "Tavrelok developers <tavrelok@example.org>")
set(KKM_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KKM_STAGE ${PROJECT_BINARY_DIR}/packaging)

# Compressed the way Debian wants: no name or time stamp inside, so builds are reproducible.
function(kkm_gzip source target)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
endfunction()

# ---- Libraries: pkg-config files and CMake package configs ------------------------------------
function(kkm_library_files name description requires depends)
  if(NOT TARGET ${name})
    return()
  endif()
  set(KKM_PC_NAME ${name})
  set(KKM_PC_DESCRIPTION "${description}")
  set(KKM_PC_REQUIRES "${requires}")
  configure_file(${KKM_PACKAGING_DIR}/kkm.pc.in ${KKM_STAGE}/${name}.pc @ONLY)
  install(FILES ${KKM_STAGE}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)

  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(KKM_CONFIG_NAME ${name})
  set(KKM_CONFIG_DEPENDS "${depends}")
  configure_package_config_file(${KKM_PACKAGING_DIR}/kkmConfig.cmake.in
                                ${KKM_STAGE}/${name}Config.cmake INSTALL_DESTINATION ${destination})
  write_basic_package_version_file(${KKM_STAGE}/${name}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${KKM_STAGE}/${name}Config.cmake ${KKM_STAGE}/${name}ConfigVersion.cmake
          DESTINATION ${destination} COMPONENT dev)
  install(EXPORT ${name}Targets NAMESPACE kkm:: DESTINATION ${destination} COMPONENT dev)
endfunction()

kkm_library_files(kkmplatform
  "Platform layer of the Kvantor drivers: windows, messages, timers, serial ports, code pages" "" "")
kkm_library_files(kkmpoll "Channel driver for Kvantor cash registers" "kkmplatform" "kkmplatform")
kkm_library_files(kkmlink "Link library for Kvantor cash registers" "kkmplatform" "kkmplatform")

# The example hosts, as sources to read and copy.
# The C host is one file of logic and one of system calls per system.
install(FILES ${PROJECT_SOURCE_DIR}/examples/kkmpoll_host.c ${PROJECT_SOURCE_DIR}/examples/host_system.h
              ${PROJECT_SOURCE_DIR}/examples/host_posix.c ${PROJECT_SOURCE_DIR}/examples/host_win32.c
              ${PROJECT_SOURCE_DIR}/examples/kkmpoll_host.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkkm-dev/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosts.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkkm-dev
        COMPONENT dev)

# ---- The program: launcher, desktop entry, icon, manual page ---------------------------------
if(TARGET tavrelok)
  set(KKM_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tavrelok/tavrelok)
  configure_file(${KKM_PACKAGING_DIR}/tavrelok.sh.in ${KKM_STAGE}/bin/tavrelok @ONLY)
  install(PROGRAMS ${KKM_STAGE}/bin/tavrelok DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrelok)
  install(FILES ${KKM_PACKAGING_DIR}/tavrelok.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tavrelok)
  install(FILES ${KKM_PACKAGING_DIR}/tavrelok.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tavrelok)
  # The front page and the operator's pages; the host authors' page goes with libkkm-dev.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operator.md
                ${PROJECT_SOURCE_DIR}/docs/operator-ru.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrelok COMPONENT tavrelok)
  # The Russian guide's pictures, beside it as its links name them.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/pictures
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrelok COMPONENT tavrelok
          FILES_MATCHING PATTERN "*.png")
endif()

set(KKM_MAN_PAGES)
if(TARGET tavrelok)
  list(APPEND KKM_MAN_PAGES "tavrelok tavrelok" "tavrelok tavrelok ru")
endif()
if(TARGET tavrelok-goods)
  list(APPEND KKM_MAN_PAGES "tavrelok-goods tavrelok" "tavrelok-goods tavrelok ru")
endif()
if(TARGET kvantor-sim)
  list(APPEND KKM_MAN_PAGES "kvantor-sim sim")
endif()
# Each entry: page, component and, for a translated page, its language (cmake/PAGE.LANG.1,
# installed as man/LANG/man1/PAGE.1 beside the English one).
foreach(entry IN LISTS KKM_MAN_PAGES)
  separate_arguments(entry)
  list(GET entry 0 page)
  list(GET entry 1 component)
  set(source ${page}.1)
  set(stage ${KKM_STAGE}/man)
  set(destination ${CMAKE_INSTALL_MANDIR}/man1)
  list(LENGTH entry fields)
  if(fields GREATER 2)
    list(GET entry 2 language)
    set(source ${page}.${language}.1)
    set(stage ${KKM_STAGE}/man/${language})
    set(destination ${CMAKE_INSTALL_MANDIR}/${language}/man1)
  endif()
  configure_file(${KKM_PACKAGING_DIR}/${source} ${stage}/${page}.1 @ONLY)
  kkm_gzip(${stage}/${page}.1 ${stage}/${page}.1.gz)
  install(FILES ${stage}/${page}.1.gz DESTINATION ${destination} COMPONENT ${component})
endforeach()

# ---- Package documents: copyright and changelog for each package -----------------------------
configure_file(${KKM_PACKAGING_DIR}/changelog.in ${KKM_STAGE}/changelog.Debian @ONLY)
kkm_gzip(${KKM_STAGE}/changelog.Debian ${KKM_STAGE}/changelog.Debian.gz)

set(KKM_PACKAGES
  "platform libkkmplatform1" "poll libkkmpoll1" "link libkkmlink1" "dev libkkm-dev"
  "tavrelok tavrelok" "sim kvantor-sim")
foreach(entry IN LISTS KKM_PACKAGES)
  separate_arguments(entry)
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${KKM_PACKAGING_DIR}/copyright ${KKM_STAGE}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_FILE_NAME "${package}_${KKM_DEB_VERSION}_amd64.deb")
endforeach()

# ---- CPack --------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL platform poll link dev)
if(TARGET tavrelok)
  list(APPEND CPACK_COMPONENTS_ALL tavrelok)
endif()
if(TARGET kvantor-sim)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()
set(CPACK_PACKAGE_NAME tavrelok)
set(CPACK_PACKAGE_VENDOR "Tavrelok developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${KKM_DEB_UPSTREAM})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/debs)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KKM_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KKM_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(KKM_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KKM_DEB_ARCH})
  foreach(entry IN LISTS KKM_PACKAGES)
    separate_arguments(entry)
    list(GET entry 0 component)
    list(GET entry 1 package)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_FILE_NAME "${package}_${KKM_DEB_VERSION}_${KKM_DEB_ARCH}.deb")
  endforeach()
endif()
# dpkg-shlibdeps gives the system libraries (Qt 6, the C++ runtime); the packages' own libraries
# are found in the build tree and named exactly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/platform ${PROJECT_BINARY_DIR}/channel ${PROJECT_BINARY_DIR}/link/engine)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${KKM_PACKAGING_DIR}/DebLdconfigTrigger.cmake)

set(KKM_SAME "(= ${KKM_DEB_VERSION})")
foreach(component IN ITEMS PLATFORM POLL LINK)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
endforeach()
set(CPACK_DEBIAN_POLL_PACKAGE_DEPENDS "libkkmplatform1 ${KKM_SAME}")
set(CPACK_DEBIAN_LINK_PACKAGE_DEPENDS "libkkmplatform1 ${KKM_SAME}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libkkmplatform1 ${KKM_SAME}, libkkmpoll1 ${KKM_SAME}, libkkmlink1 ${KKM_SAME}")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkg-config, python3, kvantor-sim")
set(CPACK_DEBIAN_TAVRELOK_PACKAGE_SECTION misc)
# qt6-translations-l10n: Qt's own Russian (qtbase_ru.qm), so that the standard buttons of the
# program's windows read "Да", "Нет", "Отмена"; no library links it, so shlibdeps cannot see it.
set(CPACK_DEBIAN_TAVRELOK_PACKAGE_DEPENDS
    "libkkmlink1 ${KKM_SAME}, libkkmplatform1 ${KKM_SAME}, qt6-translations-l10n")
set(CPACK_DEBIAN_TAVRELOK_PACKAGE_RECOMMENDS "fonts-dejavu-core")
# tavrelok-goods reads .xlsx and .ods files, and writes .xlsx, through LibreOffice.
set(CPACK_DEBIAN_TAVRELOK_PACKAGE_SUGGESTS
    "kvantor-sim, libreoffice-calc-nogui | libreoffice-calc")
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "libkkmplatform1 ${KKM_SAME}")

set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "platform layer of the Kvantor cash register drivers
The shared library kkmplatform gives the drivers kkmlink and kkmpoll and
their host programs windows with synchronous messages, timers, a per-thread
loop, serial ports named COM1, COM2 and so on, code page conversion and a
message box. Its C interface can be used from C or from Python's ctypes.")
set(CPACK_COMPONENT_POLL_DESCRIPTION
    "channel driver for Kvantor cash registers
The shared library kkmpoll polls a list of Kvantor cash registers on one
serial port from a thread of its own and hands their queries and reports to
a window of its host program through seven exported functions.")
set(CPACK_COMPONENT_LINK_DESCRIPTION
    "link library for Kvantor cash registers
The shared library kkmlink, used by the catalogue program tavrelok, polls
Kvantor cash registers every 50 ms, answers their online queries from the
host and sends or receives a register's whole goods base.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "development files of the Kvantor cash register libraries
Headers, pkg-config files (kkmplatform, kkmpoll, kkmlink) and CMake package
configurations (find_package(kkmpoll)) of the libraries kkmplatform, kkmpoll
and kkmlink, with example host programs of kkmpoll in C and in Python.")
set(CPACK_COMPONENT_TAVRELOK_DESCRIPTION
    "goods catalogue of a shop, exchanged with Kvantor cash registers
Tavrelok keeps a shop's goods catalogue, lets the operator edit it, sends it
to Kvantor cash registers over a serial line, receives a register's
catalogue and answers the registers' online queries. Its texts are in
Russian. Each user keeps a catalogue of their own.")
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "substitute Kvantor cash register for tests
kvantor-sim speaks the frames of Kvantor cash registers on a pseudo-terminal
or a serial device, so that tavrelok and other hosts of the drivers can be
tried without a register. It answers polls, takes and streams a goods base,
raises queries and reports, and injects faults.")

include(CPack)
