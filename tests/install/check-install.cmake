# Installs BUILD with DESTDIR=STAGE under the prefix /opt/voltaris, checks
# that every file is where a Linux desktop and udev look for it, and that the
# installed voltaris-cli, run from a folder without descriptions, reads the
# ones installed beside it. The man pages show every command, and the
# installed bash completion completes one.
# With the Python module, the installed package imports from another folder
# with only the prefix's dist-packages on PYTHONPATH.
#   cmake -DBUILD=dir -DSTAGE=dir -DGUI=ON|OFF -DUDEV_DIR=lib/udev/rules.d [-DHELP2MAN=/usr/bin/help2man]
#         [-DPYTHON=ON -DPYTHON_EXE=/usr/bin/python3 -DPYTHON_VERSION=3.11 [-DPYTHON_DIR=dir]] -P check-install.cmake
# PYTHON_DIR empty: where Debian's python3 looks, lib/python3.X/dist-packages
# under this prefix, and lib/python3/dist-packages under /usr (the .deb's).
cmake_minimum_required(VERSION 3.25)
set(prefix /opt/voltaris)
set(root "${STAGE}${prefix}")
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install "${BUILD}" --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

if(IS_ABSOLUTE "${UDEV_DIR}")
  set(rules "${STAGE}${UDEV_DIR}/70-qvkit.rules")
else()
  set(rules "${root}/${UDEV_DIR}/70-qvkit.rules")
endif()
set(expected
    "${root}/bin/voltaris-cli"
    "${root}/bin/qvkit-sim"
    "${root}/share/voltaris/QVKIT6200.ard"
    "${root}/share/voltaris/QVKIT6202.ard"
    "${root}/share/man/man1/voltaris-cli.1"
    "${root}/share/man/man5/voltaris-recording.5"
    "${root}/share/bash-completion/completions/voltaris-cli"
    "${root}/share/zsh/vendor-completions/_voltaris-cli"
    "${root}/share/fish/vendor_completions.d/voltaris-cli.fish"
    "${rules}")
if(HELP2MAN)
  list(APPEND expected "${root}/share/man/man1/qvkit-sim.1")
  if(GUI)
    list(APPEND expected "${root}/share/man/man1/voltaris.1")
  endif()
endif()
if(GUI)
  list(APPEND expected
       "${root}/bin/voltaris"
       "${root}/share/applications/voltaris.desktop"
       "${root}/share/icons/hicolor/scalable/apps/voltaris.svg")
endif()
set(missing "")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(missing)
  file(GLOB_RECURSE have RELATIVE "${STAGE}" "${STAGE}/*")
  list(JOIN missing "\n  " missing)
  list(JOIN have "\n  " have)
  message(FATAL_ERROR "not installed:\n  ${missing}\ninstalled:\n  ${have}")
endif()

# A changed copy in share/voltaris must show in the tree: then that copy was
# read, not the working directory's or the source tree's.
set(ard "${root}/share/voltaris/QVKIT6200.ard")
file(READ "${ard}" text)
string(REPLACE "\nChip=QV6200\n" "\nChip=QV6200 as installed\n" text "${text}")
file(WRITE "${ard}" "${text}")
file(MAKE_DIRECTORY "${STAGE}/elsewhere")
execute_process(COMMAND "${root}/bin/voltaris-cli" tree --kit 6200 WORKING_DIRECTORY "${STAGE}/elsewhere"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^QV6200 as installed\n")
  string(SUBSTRING "${out}" 0 200 head)
  message(FATAL_ERROR "installed voltaris-cli did not read ${ard} (exit ${rc}):\n${head}\n${err}")
endif()

# man -l shows every command --help lists, under its own heading.
execute_process(COMMAND "${root}/bin/voltaris-cli" --help OUTPUT_VARIABLE help)
string(REGEX REPLACE ".*\nSubcommands:" "" help "${help}")
string(REGEX REPLACE "\nExit status:.*" "" help "${help}")
string(REGEX MATCHALL "\n  [a-z]+" commands "${help}")
list(LENGTH commands count)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=200 man -l "${root}/share/man/man1/voltaris-cli.1"
                RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR count LESS 10)
  message(FATAL_ERROR "man -l voltaris-cli.1 failed (${rc}, ${count} commands in --help): ${err}")
endif()
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  # A synopsis longer than the line is justified: blanks may be doubled.
  if(NOT page MATCHES "\n   ${command}\n       voltaris-cli +\\[GLOBAL +OPTIONS\\] +${command}")
    message(FATAL_ERROR "man -l voltaris-cli.1 shows no section for ${command}:\n${page}")
  endif()
endforeach()
foreach(page_file man5/voltaris-recording.5 man1/qvkit-sim.1 man1/voltaris.1)
  if(EXISTS "${root}/share/man/${page_file}")
    execute_process(COMMAND man -l "${root}/share/man/${page_file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "NAME")
      message(FATAL_ERROR "man -l ${page_file} failed (${rc})")
    endif()
  endif()
endforeach()
execute_process(
  COMMAND bash -c "source \"$0\" && COMP_WORDS=(voltaris-cli ex) COMP_CWORD=1 && _voltaris_cli && echo \"\${COMPREPLY[*]}\""
          "${root}/share/bash-completion/completions/voltaris-cli"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "export\n")
  message(FATAL_ERROR "the installed bash completion completed 'voltaris-cli ex' to '${out}' (${rc}): ${err}")
endif()

if(GUI)
  find_program(validate desktop-file-validate)
  if(validate)
    execute_process(COMMAND ${validate} "${root}/share/applications/voltaris.desktop" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "voltaris.desktop: ${out}")
    endif()
  endif()
endif()
if(PYTHON)
  if(NOT PYTHON_DIR)
    set(PYTHON_DIR "lib/python${PYTHON_VERSION}/dist-packages")
    set(usr "${STAGE}-usr")
    file(REMOVE_RECURSE "${usr}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${usr} ${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${usr}/usr/lib/python3/dist-packages/voltaris/__init__.py")
      message(FATAL_ERROR "under /usr the package is not in lib/python3/dist-packages (${rc}): ${err}")
    endif()
    file(REMOVE_RECURSE "${usr}")
  endif()
  set(packages "${root}/${PYTHON_DIR}")
  foreach(f __init__.py _voltaris.pyi py.typed)
    if(NOT EXISTS "${packages}/voltaris/${f}")
      message(FATAL_ERROR "not installed: ${packages}/voltaris/${f}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${packages} PYTHONDONTWRITEBYTECODE=1
                          ${PYTHON_EXE} -c "import voltaris; print(voltaris.__version__, voltaris.__file__)"
                  WORKING_DIRECTORY "${STAGE}/elsewhere" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  execute_process(COMMAND "${root}/bin/voltaris-cli" --version OUTPUT_VARIABLE cli_version)
  string(REGEX MATCH "[0-9.]+" cli_version "${cli_version}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${cli_version} ${packages}/voltaris/__init__.py")
    message(FATAL_ERROR "installed voltaris package did not import from ${packages} (exit ${rc}):\n${out}\n${err}")
  endif()
endif()
message("installed layout checked under ${STAGE}")
