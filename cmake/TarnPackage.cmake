# Installing tarn-cli the way Linux users expect, and its Debian package:
#   cmake --install build/native [--prefix DIR]
#   cmake --build --preset native --target package   # build/native/tarn-cli_<version>_amd64.deb
# Only tarn-cli is installed: the Windows programs ship in their ZIP.
include(GNUInstallDirs)

# The manual page and the changelog are filled in and gzipped when CMake
# configures (an edit makes it configure again), so that the build itself
# makes nothing more than before. gzip -n stores no name and no time: one
# commit always gives the same files.
find_program(TARN_GZIP gzip REQUIRED)
function(tarn_gzip_configured source result)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(plain ${CMAKE_BINARY_DIR}/package/${name})
  configure_file(${source} ${plain} @ONLY)
  execute_process(COMMAND ${TARN_GZIP} -9n -c ${plain} OUTPUT_FILE ${plain}.gz COMMAND_ERROR_IS_FATAL ANY)
  set(${result} ${plain}.gz PARENT_SCOPE)
endfunction()
tarn_gzip_configured(${CMAKE_SOURCE_DIR}/cli/tarn-cli.1.in tarn_manual)
tarn_gzip_configured(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in tarn_changelog)

# Folders as Debian has them, whatever the umask of the machine that builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian's place for a package's documents is named after the package.
set(tarn_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarn-cli)
install(TARGETS tarn-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tarn_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The completion the build made from the option table (cli/CMakeLists.txt).
install(FILES ${TARN_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarn-cli)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${tarn_changelog} DESTINATION ${tarn_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarn developers <tarn@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rebuild firmware ROM images with a new logo, palette or module")
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarn-cli reads a firmware ROM image, collects its block records ($IMG,
$EMG, the $BMP logo and the $PAL palette, or a new logo and palette from
two files), adds an optional module, packs them below offset 0x30000 and
writes the output image with exactly the input's length. It also shows an
image's records and layout, takes its records out into files, and
previews a rebuild without writing. The input is never changed, and the
output is replaced only by a complete image.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
