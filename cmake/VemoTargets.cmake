# Helpers that keep each folder's build description to a line or two.

# Adds every child folder of DIR that has a CMakeLists.txt.
function(vemo_add_child_folders dir)
  file(GLOB _children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# A static library of every .cpp in the current folder.
#   vemo_add_library(NAME LIBS dep...)
function(vemo_add_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# One test program per *_test.cpp in the current folder; other .cpp files
# there are shared support code for those tests.
#   vemo_add_tests(LIBS lib... [NO_TSAN test_name...])
# Every test also runs in the ThreadSanitizer tree, except those named under
# NO_TSAN (label <folder>_notsan); each of those needs a comment saying why.
function(vemo_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;NO_TSAN;TSAN" ${ARGN})
  if(DEFINED ARG_TSAN)
    # Branches written before the change still pass TSAN; those tests run there anyway.
    message(WARNING "vemo_add_tests: every test runs under ThreadSanitizer now; name the exceptions under NO_TSAN")
  endif()
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_support ${_all})
  if(_tests)
    list(REMOVE_ITEM _support ${_tests})
  endif()
  set(_support_lib "")
  if(_support)
    set(_support_lib ${_folder}_test_support)
    add_library(${_support_lib} STATIC ${_support})
    target_include_directories(${_support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${_support_lib} PUBLIC ${ARG_LIBS} test_support GTest::gtest GTest::gmock)
  endif()
  foreach(_test ${_tests})
    get_filename_component(_name ${_test} NAME_WE)
    set(_target ${_folder}_${_name})
    add_executable(${_target} ${_test})
    target_link_libraries(${_target} PRIVATE ${_support_lib} ${ARG_LIBS} test_support GTest::gtest_main GTest::gmock)
    add_dependencies(${_target} vemo_runtime_libraries)
    # One label each: the discovered tests' properties are written out flat,
    # which keeps only the first of several labels. "ctest -L" takes a
    # pattern, so -L <folder> also finds <folder>_notsan, and -LE notsan
    # leaves out only the exceptions.
    set(_labels ${_folder})
    if(_name IN_LIST ARG_NO_TSAN)
      set(_labels ${_folder}_notsan)
    endif()
    gtest_discover_tests(${_target}
      TEST_PREFIX "${_folder}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${_labels}" TIMEOUT 300)
  endforeach()
endfunction()
