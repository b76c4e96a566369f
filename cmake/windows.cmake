# What the Windows build needs: the programs in the UTF-8 code page, the DLL beside them; and
# built elsewhere (cross-built with MinGW-w64), the program's two header-only packages taken from the
# build machine's headers (their CMake packages would put all of its /usr/include on the path), and
# Wine to run what was built (tools/wine-run.sh, with a Wine prefix of the build's own).
# The programs run in the UTF-8 code page (cmake/utf8.manifest): their arguments, and the names they
# give to the system's narrow calls and to std::filesystem, are UTF-8 as on POSIX.
function(daruze_utf8_program target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/utf8.rc)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/cmake/utf8.rc APPEND PROPERTY OBJECT_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/utf8.manifest)
endfunction()
# The DLL beside the programs that load it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(package CLI11:CLI nlohmann_json:nlohmann)
  string(REPLACE ":" ";" parts ${package})
  list(GET parts 0 name)
  list(GET parts 1 folder)
  if(EXISTS /usr/include/${folder} AND NOT TARGET ${name}::${name})
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
    add_library(${name}::${name} INTERFACE IMPORTED)
    set_target_properties(${name}::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
    set(${name}_FOUND TRUE)
  endif()
endforeach()
# The build machine's paths as the tests under Wine reach them: Wine shows its root as drive Z:, and
# a path without a drive would be taken on the test's current drive.
set(DARUZE_TEST_ROOT Z:)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
