# Script mode (cmake -P): builds the user-interface document with its own npm
# build straight into OUT_DIR (index.html, app.js, app.css), where the
# embedding step reads them. Each build tree has its own OUT_DIR, so builds
# of several presets can run at once.
#   -DUI_DIR=<ui folder> -DOUT_DIR=<folder> -DNPM=<npm>

if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  # npm ci empties and refills node_modules in the source tree, which every
  # build tree shares: builds that find it missing install one at a time.
  set(lock_dir "$ENV{TMPDIR}")
  if(NOT lock_dir)
    set(lock_dir "/tmp")
  endif()
  file(LOCK "${lock_dir}/ambrelle-ui-install.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
  if(NOT locked EQUAL 0)
    message(FATAL_ERROR "could not take the user-interface install lock: ${locked}")
  endif()
  if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
    endif()
  endif()
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${NPM}" run build --silent -- "--outdir=${OUT_DIR}"
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the user-interface build failed")
endif()
