# The file layer's suite, the same sources on every system (built for Windows too, and run there
# under Wine): a delete ended at each step by the layer's step hook, and the lock across two
# processes.
add_executable(step_helper ${CMAKE_CURRENT_LIST_DIR}/step_helper.cpp)
target_include_directories(step_helper PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(step_helper PRIVATE tavrelok_store)
add_executable(file_layer_tests ${CMAKE_CURRENT_LIST_DIR}/file_layer_test.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/file_layer_main.cpp)
target_include_directories(file_layer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(file_layer_tests PRIVATE tavrelok_store GTest::gtest)
target_compile_definitions(file_layer_tests PRIVATE
                           STEP_HELPER_NAME="step_helper${CMAKE_EXECUTABLE_SUFFIX}")
add_dependencies(file_layer_tests step_helper)
