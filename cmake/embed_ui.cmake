# Script mode (cmake -P): builds the user-interface document with its own npm
# build (UI_DIR/dist) and copies index.html, app.js and app.css to OUT_DIR,
# where the embedding step reads them.
#   -DUI_DIR=<ui folder> -DOUT_DIR=<folder> -DNPM=<npm>
#
# The document's build script empties and refills dist/, so two builds of
# this project (say, native and Windows) take turns through a lock.
set(lock_dir "$ENV{TMPDIR}")
if(NOT lock_dir)
  set(lock_dir "/tmp")
endif()
file(LOCK "${lock_dir}/ambrelle-ui-build.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "could not take the user-interface build lock: ${locked}")
endif()

if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build --silent WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the user-interface build failed")
endif()
file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(name index.html app.js app.css)
  file(COPY_FILE "${UI_DIR}/dist/${name}" "${OUT_DIR}/${name}" ONLY_IF_DIFFERENT)
endforeach()
