# Third-party libraries, all from Debian's packages. The native build uses the
# installed libraries; the Windows build uses the same headers in header-only
# mode and builds GoogleTest from Debian's source package.
add_library(ambrelle_json INTERFACE)
add_library(ambrelle_spdlog INTERFACE)
add_library(ambrelle_gtest INTERFACE)

if(CMAKE_CROSSCOMPILING)
  # Expose only the header-only libraries from the host's include folder, never
  # the host's C library headers.
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${staged})
  foreach(lib nlohmann spdlog fmt)
    if(NOT EXISTS ${staged}/${lib})
      file(CREATE_LINK /usr/include/${lib} ${staged}/${lib} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(ambrelle_json SYSTEM INTERFACE ${staged})
  target_include_directories(ambrelle_spdlog SYSTEM INTERFACE ${staged})
  target_compile_definitions(ambrelle_spdlog INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

  if(AMBRELLE_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    target_link_libraries(ambrelle_gtest INTERFACE gmock gtest)
  endif()
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(fmt REQUIRED)
  target_link_libraries(ambrelle_json INTERFACE nlohmann_json::nlohmann_json)
  # spdlog is compiled into the few files that include it (the log's set-up):
  # its shared library would map half a megabyte into the resident program.
  target_link_libraries(ambrelle_spdlog INTERFACE spdlog::spdlog_header_only fmt::fmt)
  if(AMBRELLE_TESTS)
    find_package(GTest REQUIRED)
    target_link_libraries(ambrelle_gtest INTERFACE GTest::gmock GTest::gtest)
  endif()
  if(AMBRELLE_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()

find_package(Threads REQUIRED)
