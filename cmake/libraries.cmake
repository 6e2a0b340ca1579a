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
  # scripts/cross-sources.sh unpacks Debian's lua5.4 and pugixml source packages (with
  # Debian's patches, its security fixes among them) into one folder; the libraries are
  # compiled from there, statically, as the rest of quillon.exe is.
  set(QUILLON_CROSS_SOURCES "${PROJECT_SOURCE_DIR}/build/mingw-sources" CACHE PATH
      "Folder holding the unpacked source packages lua5.4-*/ and pugixml-*/ (scripts/cross-sources.sh)")
  file(GLOB lua_dirs LIST_DIRECTORIES true "${QUILLON_CROSS_SOURCES}/lua5.4-*/src")
  file(GLOB pugixml_dirs LIST_DIRECTORIES true "${QUILLON_CROSS_SOURCES}/pugixml-*/src")
  # Should a folder hold two releases, the newest is taken.
  list(SORT lua_dirs COMPARE NATURAL ORDER DESCENDING)
  list(SORT pugixml_dirs COMPARE NATURAL ORDER DESCENDING)
  set(lua_dir "")
  set(pugixml_dir "")
  if(lua_dirs)
    list(GET lua_dirs 0 lua_dir)
  endif()
  if(pugixml_dirs)
    list(GET pugixml_dirs 0 pugixml_dir)
  endif()
  if(NOT EXISTS "${lua_dir}/lua.h" OR NOT EXISTS "${pugixml_dir}/pugixml.cpp")
    message(FATAL_ERROR
      "The Windows build compiles Lua 5.4 and pugixml from Debian's source packages, and "
      "'${QUILLON_CROSS_SOURCES}' does not hold them. Run: bash scripts/cross-sources.sh "
      "(it fetches them with apt-get source into build/mingw-sources), or pass "
      "-DQUILLON_CROSS_SOURCES=<folder> naming where they were unpacked. "
      "scripts/wine-tests.sh does both.")
  endif()
  message(STATUS "Lua from ${lua_dir}, pugixml from ${pugixml_dir}")

  # Their code is built as its authors wrote it: the project's warnings (and -Werror)
  # are for the project's own code, so -w silences them here.
  enable_language(C)
  file(GLOB lua_sources "${lua_dir}/*.c")
  # The stand-alone interpreter and compiler have a main() each; only the library is wanted.
  list(FILTER lua_sources EXCLUDE REGEX "/(lua|luac)\\.c$")
  add_library(quillon_lua STATIC ${lua_sources})
  target_compile_options(quillon_lua PRIVATE -w)
  # As Debian builds its liblua5.4 (and Lua's own makefile does): with the 5.3
  # compatibility functions, so a script finds the same library on both systems.
  target_compile_definitions(quillon_lua PRIVATE LUA_COMPAT_5_3)
  # Only the public headers go on the include path, as Debian's liblua5.4-dev installs
  # them, so the library's internal headers cannot be picked up by the project's code.
  set(lua_include "${CMAKE_BINARY_DIR}/lua-include")
  foreach(header lua.h lualib.h lauxlib.h luaconf.h lua.hpp)
    configure_file("${lua_dir}/${header}" "${lua_include}/${header}" COPYONLY)
  endforeach()
  target_include_directories(quillon_lua PUBLIC "${lua_include}")
  target_include_directories(quillon_lua PRIVATE "${lua_dir}")

  add_library(quillon_pugixml STATIC "${pugixml_dir}/pugixml.cpp")
  target_compile_options(quillon_pugixml PRIVATE -w)
  target_include_directories(quillon_pugixml PUBLIC "${pugixml_dir}")
endif()
