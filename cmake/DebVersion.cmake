# The Debian version of the packages: the project's version, then the count of commits of the
# tree's history and the short hash of its last, then the packaging revision:
# 1.0.0+git412.1a2b3c4d-1. A build of a later commit counts more commits, so its packages sort
# above those of the build before (dpkg --compare-versions) and an upgrade replaces every file;
# the hash only tells builds of the same count apart.
#
# A tree without its history (a source tarball, a copy, git missing) takes KKM_DEB_VERSION when
# the builder gives one, and otherwise <version>-0, which sorts below every build from history;
# a shallow clone counts only the commits it has. Both say so when configured.
#
#   kkm_deb_version(<out var> <source dir> <project version> [<revision>])
#       <revision> is the commit to describe (default HEAD). <out var>_DATE receives the date of
#       that commit as a changelog gives it (empty without history).
#
# As a script, it prints the version of a tree (or of one of its commits):
#   cmake -DKKM_SOURCE_DIR=<dir> -DKKM_PROJECT_VERSION=1.0.0 [-DKKM_REVISION=HEAD~1]
#         -P cmake/DebVersion.cmake

set(KKM_DEB_RELEASE 1)

function(kkm_deb_version out source version)
  set(revision HEAD)
  if(ARGC GREATER 3)
    set(revision ${ARGV3})
  endif()
  set(fallback "${version}-0")
  set(${out}_DATE "" PARENT_SCOPE)
  find_program(KKM_GIT git)
  if(NOT KKM_GIT)
    message(WARNING "git not found: the packages are version ${fallback}; give KKM_DEB_VERSION")
    set(${out} ${fallback} PARENT_SCOPE)
    return()
  endif()
  # The history must be this tree's own, not that of a folder the tree was unpacked in.
  execute_process(COMMAND ${KKM_GIT} -C ${source} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH ${top} top)
    file(REAL_PATH ${source} source_real)
  endif()
  if(failed OR NOT top STREQUAL source_real)
    message(WARNING
            "${source} has no history of its own: the packages are version ${fallback}; "
            "give KKM_DEB_VERSION")
    set(${out} ${fallback} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${KKM_GIT} -C ${source} rev-list --count ${revision}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                  ERROR_QUIET)
  execute_process(COMMAND ${KKM_GIT} -C ${source} rev-parse --short=8 ${revision}
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed2
                  ERROR_QUIET)
  if(failed OR failed2 OR NOT count MATCHES "^[0-9]+$")
    message(WARNING "no commit ${revision} in ${source}: the packages are version ${fallback}")
    set(${out} ${fallback} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${KKM_GIT} -C ${source} rev-parse --is-shallow-repository
                  OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(shallow STREQUAL "true")
    message(WARNING
            "${source} is a shallow clone: its ${count} commits are not the whole history, so "
            "its packages may sort below those of an older build")
  endif()
  execute_process(COMMAND ${KKM_GIT} -C ${source} log -1 --format=%cD ${revision}
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${version}+git${count}.${hash}-${KKM_DEB_RELEASE}" PARENT_SCOPE)
  set(${out}_DATE "${date}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KKM_REVISION)
    set(KKM_REVISION HEAD)
  endif()
  kkm_deb_version(version ${KKM_SOURCE_DIR} ${KKM_PROJECT_VERSION} ${KKM_REVISION})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
