# Every folder's headers are included as "<folder>/<name>.h". A target finds them through an
# include directory of its own folder's, made in the build tree, that holds one link: to that
# folder. A target therefore sees the headers of the folders it links and of no other; the
# store, which links nothing of the program, cannot include a header of the shell.
function(tavrelok_folder_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(view ${PROJECT_BINARY_DIR}/app-include/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${view})
endfunction()
