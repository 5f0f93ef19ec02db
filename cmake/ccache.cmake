# ccache in front of every compiler. Paths under the source tree are hashed
# relative to it and the build folder is left out of the hash, so a clone in
# another folder (a CI checkout, a second work tree) reuses the same cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
endif()
