# Run by CPack once it has written the packages (CPACK_POST_BUILD_SCRIPTS): hands the
# .deb and its -dbgsym .ddeb to packaging/fix-deb.
set(_packages ${CPACK_PACKAGE_FILES})
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_dir "${_deb}" DIRECTORY)
  get_filename_component(_file "${_deb}" NAME)
  # kestrova_0.1.0_amd64.deb -> kestrova-dbgsym_0.1.0_amd64.ddeb
  string(REGEX REPLACE "^([^_]+)_(.*)\\.deb$" "\\1-dbgsym_\\2.ddeb" _ddeb "${_file}")
  if(NOT _ddeb STREQUAL _file AND EXISTS "${_dir}/${_ddeb}")
    list(APPEND _packages "${_dir}/${_ddeb}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _packages)
execute_process(COMMAND "${CPACK_KESTROVA_FIX_DEB}" ${_packages} COMMAND_ERROR_IS_FATAL ANY)
