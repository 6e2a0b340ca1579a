# The outside libraries of the automation: Lua 5.4 runs scripts, pugixml writes the JUnit
# results. On Linux they are Debian's packages (scripts/deps.sh installs liblua5.4-dev
# and libpugixml-dev). The Windows cross build compiles both from Debian's source
# packages, fetched by the build script; nothing of theirs is kept in this repository.
# Either way the rest of the build links quillon_lua and quillon_pugixml.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUILLON_LUA REQUIRED IMPORTED_TARGET lua5.4)
  add_library(quillon_lua INTERFACE)
  target_link_libraries(quillon_lua INTERFACE PkgConfig::QUILLON_LUA)
  find_package(pugixml REQUIRED)
  add_library(quillon_pugixml INTERFACE)
  target_link_libraries(quillon_pugixml INTERFACE pugixml::static)
else()
  # The cross build's own copies come here (from Debian's source packages).
  add_library(quillon_lua INTERFACE)
  add_library(quillon_pugixml INTERFACE)
endif()
