# Proves from the sources that the program can write no VCP code but
# brightness and contrast: the only monitor-writing calls it makes are
# dxva2's SetMonitorBrightness and SetMonitorContrast (one file, each taking
# a Metric's value) and libddcutil's ddca_set_non_table_vcp_value, bound in
# one place and called only by Libddcutil::set_level(Metric).
#   cmake -DROOT=<checkout> -P vcp_writes_check.cmake
file(GLOB_RECURSE sources ${ROOT}/lib/*.cpp ${ROOT}/lib/*.hpp ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp)

set(failures "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name ${ROOT} ${source})
  file(STRINGS ${source} lines)
  foreach(line IN LISTS lines)
    # Windows: the high-level setters, the low-level VCP write, and the
    # calls that store or reset a monitor's settings.
    string(REGEX MATCHALL "(SetMonitor[A-Za-z]*|SetVCPFeature|SaveCurrent[A-Za-z]*|RestoreMonitor[A-Za-z]*|DegaussMonitor)[ \t]*\\(" calls "${line}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "[ \t]*\\($" "" call "${call}")
      if(NOT name STREQUAL "lib/hw-display/src/windows/dxva2_api.cpp" OR
         NOT call MATCHES "^SetMonitor(Brightness|Contrast)$")
        list(APPEND failures "${name}: ${call}")
      endif()
    endforeach()
    # libddcutil: every function that sends something to a monitor.
    string(REGEX MATCHALL "bind\\(\"ddca_(set|save)[a-z_]*\"" binds "${line}")
    foreach(bind IN LISTS binds)
      if(NOT name STREQUAL "lib/hw-display/src/linux/libddcutil.cpp" OR
         NOT bind STREQUAL "bind(\"ddca_set_non_table_vcp_value\"")
        list(APPEND failures "${name}: ${bind}")
      endif()
    endforeach()
    string(REGEX MATCHALL "set_non_table_vcp_value[ \t]*\\(" raw "${line}")
    if(raw AND NOT name STREQUAL "lib/hw-display/src/linux/libddcutil.hpp")
      list(APPEND failures "${name}: set_non_table_vcp_value")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "monitor writes outside the brightness and contrast entry points:\n  ${text}")
endif()
message(STATUS "only brightness and contrast are written (${ROOT})")
