# The program laid out as a desktop app: bin/sorvin, its resources in share/sorvin/, the desktop
# entry and icon where desktops look for them. The build tree gets the same layout (bin/ and
# share/sorvin/ under the build folder), so the program finds its resources the same way in both;
# only the desktop entry is left out of it, since it is what marks an installed copy.
include(GNUInstallDirs)

set(SORVIN_RESOURCE_FILES)
file(GLOB sorvin_sounds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/sounds/*.wav)
file(GLOB sorvin_glossaries CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Glossaries/*.json)
foreach(file ${sorvin_sounds} ${sorvin_glossaries})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
  string(REGEX REPLACE "^resources/" "" relative ${relative})
  configure_file(${file} ${CMAKE_BINARY_DIR}/share/sorvin/${relative} COPYONLY)
endforeach()
set_target_properties(sorvin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

install(TARGETS sorvin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${sorvin_sounds} DESTINATION ${CMAKE_INSTALL_DATADIR}/sorvin/sounds)
install(FILES ${sorvin_glossaries} DESTINATION ${CMAKE_INSTALL_DATADIR}/sorvin/Glossaries)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/se.quentor.sorvin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Exec names the installed program by its full path, with the prefix of the install itself
# (cmake --install --prefix, or the package's /usr).
install(CODE "
  set(SORVIN_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sorvin\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/se.quentor.sorvin.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/install/se.quentor.sorvin.desktop\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/install/se.quentor.sorvin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# What a Debian package's users and lintian look for: the copyright, the changelog and the manual
# page, the latter two compressed the reproducible way (no name or time stamp in the header).
configure_file(${PROJECT_SOURCE_DIR}/resources/package/sorvin.1.in ${CMAKE_BINARY_DIR}/package/sorvin.1 @ONLY)
foreach(page changelog sorvin.1)
  if(page STREQUAL changelog)
    set(source ${PROJECT_SOURCE_DIR}/resources/package/changelog)
  else()
    set(source ${CMAKE_BINARY_DIR}/package/sorvin.1)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${page}.gz
                     COMMAND gzip -9n -c ${source} > ${CMAKE_BINARY_DIR}/package/${page}.gz
                     DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(sorvin_package_pages ALL
                  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz ${CMAKE_BINARY_DIR}/package/sorvin.1.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvin)
install(FILES ${CMAKE_BINARY_DIR}/package/sorvin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package (cpack -G DEB in the build folder). Libraries come from dpkg-shlibdeps; what
# the program loads or reads at run time without linking it is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvin)
set(CPACK_PACKAGE_VENDOR "Quentor")
set(CPACK_PACKAGE_CONTACT "Sorvin developers <sorvin@quentor.se>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation, transcribed on this computer")
set(CPACK_PACKAGE_DESCRIPTION "Hold a key, speak and let go: Sorvin transcribes the recording on this
computer, can clean the text up with a local language model, and pastes it at
the text cursor of the app in front. It runs on an X11 desktop; audio and text
never leave the computer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb platform plugin ships with libqt6gui6, and the SVG icon engine with libqt6svg6, which the
# first-run window links (so dpkg-shlibdeps names it); the system speech model, the spelling
# dictionaries, the lexical tagger's word lists and the windows' font are read at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "pocketsphinx-en-us, hunspell-en-us, hunspell-sv, wordnet-base, fonts-dejavu-core")
# The accessibility bus (to read and paste into the field in front), a sound server for the
# microphone, xdg-open for links, and the pointer theme library Qt loads when present.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, pulseaudio | pipewire-pulse, xdg-utils, libxcursor1")
include(CPack)
