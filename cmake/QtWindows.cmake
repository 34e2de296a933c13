# Qt for the Windows programs: the build that scripts/qt-windows keeps in the machine's cache
# (made from Debian's source package when missing or stale), found through the prefix it prints.
# The Linux host's own Qt of the same version gives moc, rcc, uic and lrelease (QT_HOST_PATH).
# KKM_QT_WINDOWS_PREFIX names another build of it instead.
set(KKM_QT_WINDOWS_PREFIX "" CACHE PATH "Qt for Windows (empty: the one scripts/qt-windows prints)")
if(KKM_QT_WINDOWS_PREFIX)
  set(qt_prefix ${KKM_QT_WINDOWS_PREFIX})
else()
  # Asked on every configure: quick when the cache holds it, and a stale one is made again.
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/qt-windows --prefix
    OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qt_status)
  if(NOT qt_status EQUAL 0 OR NOT IS_DIRECTORY "${qt_prefix}")
    message(FATAL_ERROR "scripts/qt-windows --prefix failed (${qt_status}): no Qt for Windows")
  endif()
endif()
message(STATUS "Qt for Windows: ${qt_prefix}")
set(KKM_QT_WINDOWS ${qt_prefix})
list(APPEND CMAKE_PREFIX_PATH ${qt_prefix})
# The toolchain looks for packages below its roots only.
list(APPEND CMAKE_FIND_ROOT_PATH ${qt_prefix})
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, for its tools")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE host_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QT_HOST_PATH_CMAKE_DIR ${QT_HOST_PATH}/lib/${host_multiarch}/cmake
      CACHE PATH "The host's Qt CMake files")
endif()

# GCC 12 at -O3 takes a short literal put before a std::string for an overlapping copy (its bug
# 105329): a warning that is no fault, kept visible but not an error.
add_compile_options(-Wno-error=restrict)

# The runtime of the compiler that built Qt and the programs, as its DLLs, which every program on
# Qt loads (KKM_WINDOWS_RUNTIME_DLLS).
set(KKM_WINDOWS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the compiler's ${dll} is not found")
  endif()
  list(APPEND KKM_WINDOWS_RUNTIME_DLLS ${found})
endforeach()
