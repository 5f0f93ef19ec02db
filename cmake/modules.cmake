# Module layering. A module of the program (a folder of src/) exports its own
# headers and nothing else: a staging folder in the build tree, named after the
# module, holds a link to each of its public headers, and that staging folder
# is the module's public include directory. A header of another module
# ("engine/engine.hpp") is therefore found only by a target that links that
# module, so an undeclared dependency fails to compile instead of working by
# accident.
#
# Headers that are the module's own business are listed, relative to the
# module's folder, in AMBRELLE_PRIVATE_HEADERS before the module's first
# ambrelle_module_includes(). They get no public link; the module's own
# targets see every header through a private staging folder that links the
# whole module. Tests of the module may include the public ones only.
#
#   set(AMBRELLE_PRIVATE_HEADERS engine_log.hpp)
#   ambrelle_module_includes(<target>)
# called from the module's folder or any folder below it.
function(ambrelle_module_includes target)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" name "${rel}")
  if(name STREQUAL "" OR name STREQUAL "..")
    message(FATAL_ERROR "ambrelle_module_includes(${target}) called outside src/")
  endif()
  set(folder ${CMAKE_SOURCE_DIR}/src/${name})
  set(stage ${CMAKE_BINARY_DIR}/module-include/${name})
  set(private_stage ${CMAKE_BINARY_DIR}/module-private/${name})

  # Once per module and configure run: the links, made afresh.
  get_property(staged GLOBAL PROPERTY AMBRELLE_STAGED_MODULES)
  if(NOT name IN_LIST staged)
    set_property(GLOBAL APPEND PROPERTY AMBRELLE_STAGED_MODULES ${name})
    foreach(header IN LISTS AMBRELLE_PRIVATE_HEADERS)
      if(NOT EXISTS ${folder}/${header})
        message(FATAL_ERROR "${name}: the private header ${header} does not exist")
      endif()
    endforeach()
    file(REMOVE_RECURSE ${stage} ${private_stage})
    file(MAKE_DIRECTORY ${stage}/${name} ${private_stage})
    file(CREATE_LINK ${folder} ${private_stage}/${name} SYMBOLIC)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.hpp ${folder}/*.h)
    foreach(header IN LISTS headers)
      if(header IN_LIST AMBRELLE_PRIVATE_HEADERS)
        continue()
      endif()
      get_filename_component(dir ${stage}/${name}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${folder}/${header} ${stage}/${name}/${header} SYMBOLIC)
    endforeach()
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    # The module's own headers first, so that its sources find the private ones.
    target_include_directories(${target} BEFORE PRIVATE ${private_stage})
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
