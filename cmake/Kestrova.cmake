# One static library per source folder; sources are picked up by glob so that
# adding a file needs no edit here.
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
  if(NOT _sources)
    # A folder not yet filled in still gets its target so that others can link it.
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/kestrova_${name}_empty.cpp)
    file(WRITE ${_stub} "// Nothing built in this folder yet.\nnamespace {}\n")
    set(_sources ${_stub})
  endif()
  add_library(kestrova_${name} STATIC ${_sources})
  target_include_directories(kestrova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kestrova_${name} PUBLIC ${ARG_DEPS})
  # The folders it links, for the include rule (kestrova_include_rule_test).
  set(_links)
  foreach(_dep IN LISTS ARG_DEPS)
    if(_dep MATCHES "^kestrova_(.+)$")
      list(APPEND _links ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KESTROVA_FOLDERS ${name})
  set_property(GLOBAL PROPERTY KESTROVA_LINKS_${name} "${_links}")
endfunction()

# A test that keeps the link graph the architecture: a source folder includes only
# itself and the folders it links (directly or through them), and every folder it
# links directly is needed, by an include of that folder or of one reachable only
# through it.
function(kestrova_include_rule_test)
  get_property(_folders GLOBAL PROPERTY KESTROVA_FOLDERS)
  set(_rules "set(FOLDERS ${_folders})\n")
  foreach(_folder IN LISTS _folders)
    get_property(_links GLOBAL PROPERTY KESTROVA_LINKS_${_folder})
    string(APPEND _rules "set(LINKS_${_folder} ${_links})\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/include-rule.cmake "${_rules}")
  add_test(NAME include_rule COMMAND ${CMAKE_COMMAND} -DRULES=${CMAKE_BINARY_DIR}/include-rule.cmake
    -DSOURCES=${PROJECT_SOURCE_DIR}/src -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake)
endfunction()

# One test executable per test folder. Each runs on an offscreen screen of its own
# (SCREEN: a screen description under tests/, SCALE: a scale factor), built into
# the executable so that running it by hand or from scripts/stress-tests gives
# the same screen as ctest.
function(kestrova_tests name)
  cmake_parse_arguments(ARG "" "SCREEN;SCALE" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  if(NOT ARG_SCREEN)
    # A roomy screen: windows fit the screen they open on.
    set(ARG_SCREEN support/offscreen-screen.json)
  endif()
  set(_screen_source ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_screen.cpp)
  file(CONFIGURE OUTPUT ${_screen_source} CONTENT
"extern const char kestrovaTestScreen[] = \"${PROJECT_SOURCE_DIR}/tests/${ARG_SCREEN}\";
extern const char kestrovaTestScale[] = \"${ARG_SCALE}\";
")
  add_executable(test_${name} ${_sources} ${_screen_source})
  target_link_libraries(test_${name} PRIVATE kestrova_testmain ${ARG_DEPS})
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()
