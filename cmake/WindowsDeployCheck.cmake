# Fails when a program, DLL or plugin of the deploy folder imports a DLL that is neither in the
# folder nor the system's. A system DLL is one the cross compiler has an import library for
# (lib<name>.a in SYSTEM_LIBS), or an API set (api-ms-win-*, ext-ms-win-*), which the system's
# loader resolves; the compiler's runtime and Qt have no import library there.
#   cmake -DFOLDER=deploy -DOBJDUMP=x86_64-w64-mingw32-objdump -DSYSTEM_LIBS=/usr/x86_64-w64-mingw32/lib -P WindowsDeployCheck.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE binaries ${FOLDER}/*.exe ${FOLDER}/*.dll)
file(GLOB shipped RELATIVE ${FOLDER} ${FOLDER}/*.dll)
string(TOLOWER "${shipped}" shipped)
set(missing)
foreach(binary ${binaries})
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line ${imports})
    string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    string(REGEX REPLACE "\\.dll$" "" stem "${dll}")
    if(NOT dll IN_LIST shipped AND NOT EXISTS ${SYSTEM_LIBS}/lib${stem}.a
       AND NOT dll MATCHES "^(api|ext)-ms-win-")
      file(RELATIVE_PATH who ${FOLDER} ${binary})
      list(APPEND missing "${who} imports ${dll}")
    endif()
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "DLLs missing from ${FOLDER}:\n  ${text}")
endif()
