# Installing (cmake --install) and packaging (cpack -G <generator>; the generator is
# chosen per build, so one configuration serves a Debian package and a ZIP alike).
#
# On Linux the two programs, the simulator list and the names the chooser starts the
# simulators under live together in <prefix>/lib/quillon: both programs look for
# simulator.ini beside their own file (after following links), and the chooser starts a
# simulator that is not running from there. <prefix>/bin holds links to the programs.

if(NOT WIN32 AND TARGET quillon AND TARGET quillon-sim)
  include(GNUInstallDirs)
  set(QUILLON_PRIVATE_DIR lib/quillon)
  install(TARGETS quillon quillon-sim RUNTIME DESTINATION ${QUILLON_PRIVATE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/simulator.ini DESTINATION ${QUILLON_PRIVATE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/ports.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Relative links, made here and installed as links, so the tree can be moved.
  set(links ${CMAKE_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${links}/bin ${links}/private)
  file(RELATIVE_PATH to_private /${CMAKE_INSTALL_BINDIR} /${QUILLON_PRIVATE_DIR})
  foreach(program quillon quillon-sim)
    file(CREATE_LINK ${to_private}/${program} ${links}/bin/${program} SYMBOLIC)
    install(FILES ${links}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
  file(STRINGS ${PROJECT_SOURCE_DIR}/simulator.ini sections REGEX "^\\[[^]]+\\]")
  foreach(section IN LISTS sections)
    string(REGEX REPLACE "^\\[([^]]+)\\].*" "\\1" name "${section}")
    file(CREATE_LINK quillon-sim ${links}/private/${name} SYMBOLIC)
    install(FILES ${links}/private/${name} DESTINATION ${QUILLON_PRIVATE_DIR})
  endforeach()

  # Manual pages written from each program's --help and --version.
  find_program(HELP2MAN help2man)
  if(HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(pages)
    foreach(program quillon quillon-sim)
      if(program STREQUAL "quillon")
        set(summary "text-mode terminal for graphic display modules")
      else()
        set(summary "a virtual graphic display module for trying and testing quillon")
      endif()
      set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${summary}
                --output=${page} $<TARGET_FILE:${program}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${program}
        VERBATIM)
      list(APPEND pages ${page}.gz)
    endforeach()
    add_custom_target(quillon_man ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: no manual pages (scripts/deps.sh installs it)")
  endif()
endif()

# The Windows zip carries the virtual module too, so a user can try Quillon without one:
# quillon-sim.exe and, under each name of the simulator list, the copy the chooser starts
# (sim/CMakeLists.txt makes them beside quillon.exe). A name the chooser offers without
# its program would start nothing.
if(WIN32 AND TARGET quillon-sim)
  install(TARGETS quillon-sim RUNTIME DESTINATION .)
  file(STRINGS ${PROJECT_SOURCE_DIR}/simulator.ini sections REGEX "^\\[[^]]+\\]")
  foreach(section IN LISTS sections)
    string(REGEX REPLACE "^\\[([^]]+)\\].*" "\\1" name "${section}")
    install(PROGRAMS ${CMAKE_BINARY_DIR}/src/${name}.exe DESTINATION .)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_CONTACT "Quillon maintainers <quillon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "text-mode terminal for graphic display modules, with a module simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon talks to intelligent graphic display modules over a serial port, a USB CDC port or the maker's USB adapter: keys go to the module, its bytes are shown in four views, files and macros are sent, the module's screen is read back as a bitmap. quillon-sim plays a module on a pseudo-terminal or as a simulator window.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Installed programs carry no symbols, whatever the build type they came from.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link are found by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
