# Module layering. A module of the program (a folder of src/) exports its own
# folder and nothing else: a staging folder in the build tree holds one link,
# named after the module, to the module's folder, and that staging folder is
# the module's public include directory. A header of another module
# ("engine/engine.hpp") is therefore found only by a target that links that
# module, so an undeclared dependency fails to compile instead of working by
# accident.
#
#   ambrelle_module_includes(<target>)
# called from the module's folder or any folder below it.
function(ambrelle_module_includes target)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" name "${rel}")
  if(name STREQUAL "" OR name STREQUAL "..")
    message(FATAL_ERROR "ambrelle_module_includes(${target}) called outside src/")
  endif()
  set(stage ${CMAKE_BINARY_DIR}/module-include/${name})
  if(NOT EXISTS ${stage}/${name})
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${stage}/${name} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
