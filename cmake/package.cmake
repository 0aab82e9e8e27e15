# Installing the tools, their manual pages and the package's documents,
# and what `cmake --build BUILD --target package` (a Debian package) and
# `--target package_source` (a source tarball) make of them, with CPack.

# Manual pages go in compressed, as a distribution ships them; -n keeps
# the name and time out of the archive, so every build makes the same
# bytes.
find_program(GZIP gzip)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE_NAME})
# The pages' footers carry the project's version.
foreach(page arraystats.1 joinorder.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  if(GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
      VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
  add_custom_target(compressed_documents ALL DEPENDS ${compressed})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${doc_dir})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "arraystats and joinorder maintainers <maintainers@users.noreply.c-seed-8c4665c9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "array statistics and join-order search on fixed thread counts")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PACKAGE_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the stripped binaries really link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "arraystats reads a count and that many integers and prints their
minimum, maximum, sum and average, reduced on four POSIX threads.
joinorder reads a number of tables from 1 to 8, scores every order in
which they can be joined on eight threads, and prints the cheapest cost
and an order that has it.")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION})
# What a build and CI need: no version control, build folders or editor
# files.  CPack matches these expressions against absolute paths, so each
# is anchored to the source folder (escaped for a regular expression):
# a checkout under a folder named build-something keeps its files.  Each
# backslash is written twice, for CPack reads the expressions back from
# the file CMake writes them to.
string(REGEX REPLACE "([][.*+?^$()|{}\\\\])" "\\\\\\\\\\1" source_regex "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${source_regex}/\\\\.git(/|$)" "^${source_regex}/\\\\.gitignore$"
  "^${source_regex}/build[^/]*/" "^${source_regex}/Testing/"
  "^${source_regex}/(.*/)?[^/]*~$" "^${source_regex}/(.*/)?[^/]*\\\\.sw[a-z]$"
  "^${source_regex}/(.*/)?\\\\.#" "^${source_regex}/(.*/)?#[^/]*#$"
  "^${source_regex}/(.*/)?[^/]*\\\\.orig$" "^${source_regex}/(.*/)?[^/]*\\\\.rej$"
  "^${source_regex}/(.*/)?\\\\.vscode/" "^${source_regex}/(.*/)?\\\\.idea/")

include(CPack)
