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
