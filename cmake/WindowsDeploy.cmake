# deploy/: the Windows programs as a shop runs them, and what the setup program takes. Beside
# tavrelok.exe and tavrelok-goods.exe: the two DLLs, Qt's DLLs and plugins, the compiler's
# runtime that Qt and the programs load, the translations (Qt's own Russian and the tool's), a
# qt.conf that makes the folder Qt's prefix, and the licence texts with where Qt's source is.
# Copied on every build; the build then fails when a DLL that a file of the folder imports is
# neither in the folder nor one of the system's.
set(KKM_WINDOWS_DEPLOY ${PROJECT_BINARY_DIR}/deploy)
# The Qt targets of app/, here for their files.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)

# The runtime of the compiler that built Qt and the programs, as its DLLs (cmake/QtWindows.cmake).
set(windows_runtime_dlls ${KKM_WINDOWS_RUNTIME_DLLS})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/qt.conf CONTENT
  "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/licenses-runtime.txt CONTENT
"The compiler's runtime beside the programs (libstdc++-6.dll, libgcc_s_seh-1.dll,
libwinpthread-1.dll) is Debian's, from the packages gcc-mingw-w64-x86-64-posix-runtime and
mingw-w64-x86-64-dev: GCC's runtime under the GCC Runtime Library Exception
(gcc-mingw-w64.copyright), winpthreads under the licence in mingw-w64.copyright.
")

set(deploy_runtime)
foreach(dll ${windows_runtime_dlls})
  get_filename_component(name ${dll} NAME)
  list(APPEND deploy_runtime ${KKM_WINDOWS_DEPLOY}/${name})
endforeach()
set(deploy_qm ${PROJECT_BINARY_DIR}/app/goods-tool/translations/tavrelok-goods_ru.qm)
set(style_plugin)
if(TARGET Qt6::QWindowsVistaStylePlugin)
  set(style_plugin COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${KKM_WINDOWS_DEPLOY}/styles)
endif()
add_custom_target(windows_deploy ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KKM_WINDOWS_DEPLOY}/platforms
          ${KKM_WINDOWS_DEPLOY}/styles ${KKM_WINDOWS_DEPLOY}/translations
          ${KKM_WINDOWS_DEPLOY}/licenses/qt ${KKM_WINDOWS_DEPLOY}/licenses/runtime
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          $<TARGET_FILE:tavrelok> $<TARGET_FILE:tavrelok-goods>
          $<TARGET_FILE:kkmlink> $<TARGET_FILE:kkmpoll>
          $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
          ${windows_runtime_dlls} ${PROJECT_BINARY_DIR}/qt.conf
          ${KKM_WINDOWS_DEPLOY}
  # Debian ships the runtime with its symbols (libstdc++ is 23 MB so): the copies go without.
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${deploy_runtime}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> ${KKM_WINDOWS_DEPLOY}/platforms
  ${style_plugin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${KKM_QT_WINDOWS}/translations/qtbase_ru.qm ${deploy_qm}
          ${KKM_WINDOWS_DEPLOY}/translations
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${KKM_QT_WINDOWS}/licenses
          ${KKM_WINDOWS_DEPLOY}/licenses/qt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/gcc-mingw-w64-base/copyright
          ${KKM_WINDOWS_DEPLOY}/licenses/runtime/gcc-mingw-w64.copyright
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/mingw-w64-x86-64-dev/copyright
          ${KKM_WINDOWS_DEPLOY}/licenses/runtime/mingw-w64.copyright
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_BINARY_DIR}/licenses-runtime.txt
          ${KKM_WINDOWS_DEPLOY}/licenses/runtime/README.txt
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${KKM_WINDOWS_DEPLOY} -DOBJDUMP=${CMAKE_OBJDUMP}
          -DSYSTEM_LIBS=/usr/${KKM_MINGW_TRIPLE}/lib
          -P ${PROJECT_SOURCE_DIR}/cmake/WindowsDeployCheck.cmake
  DEPENDS tavrelok tavrelok-goods kkmlink kkmpoll
  VERBATIM)
