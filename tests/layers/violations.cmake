# The layer check must fail on each kind of broken rule and stay quiet about
# allowed includes. Builds a small tree under WORK with the real table.
#   cmake -DSOURCE=<tree> -DWORK=<scratch dir> -P violations.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE}/layers.txt" DESTINATION "${WORK}")

# file | include line | expected report ("" = allowed)
set(cases
  "link/Up.cpp|#include \"measure/SampleStore.h\"|link/Up.cpp: link/ may not include \"measure/SampleStore.h\""
  "base/Up.h|#include \"app/AppCore.h\"|base/Up.h: base/ may not include \"app/AppCore.h\""
  "sim/Cycle.cpp|  #  include \"link/Commands.h\"|sim/Cycle.cpp: sim/ may not include \"link/Commands.h\""
  "measure/Widget.cpp|#include <QWidget>|measure/Widget.cpp: Qt header <QWidget> outside the Qt folders"
  "app/Core.cpp|#include <QtCore/QString>|app/Core.cpp: Qt header <QtCore/QString> outside the Qt folders"
  "newfolder/New.cpp|#include \"base/Format.h\"|newfolder/New.cpp: folder 'newfolder' is not in layers.txt"
  "analysis/Up.cpp|#include \"app/AppCore.h\"|analysis/Up.cpp: analysis/ may not include \"app/AppCore.h\""
  "recording/Up.cpp|#include \"analysis/LevelCrossing.h\"|recording/Up.cpp: recording/ may not include \"analysis/LevelCrossing.h\""
  "app/H5.cpp|#include <hdf5.h>|app/H5.cpp: HDF5 header hdf5.h outside the HDF5 folders"
  "cli/H5.cpp|#include \"recording/Hdf5.h\"|cli/H5.cpp: HDF5 header recording/Hdf5.h outside the HDF5 folders"
  "gui/H5.cpp|#include <H5Fpublic.h>|gui/H5.cpp: HDF5 header H5Fpublic.h outside the HDF5 folders"
  "recording/Ok.cpp|#include <hdf5.h>|"
  "recording/Ok2.cpp|#include \"recording/Hdf5.h\"|"
  "tests/recording/Ok.cpp|#include <hdf5.h>|"
  "link/Ok.cpp|#include \"base/Format.h\"|"
  "link/usb_bridge/Ok.cpp|#include \"wire/UsbBridge.h\"|"
  "measure/Ok.cpp|#include <vector>|"
  "gui/Ok.cpp|#include <QWidget>|"
  "gui/Ok2.cpp|#include \"app/AppCore.h\"|"
  "tests/gui/Ok.cpp|#include <QTest>|"
  "bench/Ok.cpp|#include <QApplication>|"
  "cli/Ok.cpp|#include \"ui_Form.h\"|"
  "cli/Ok2.cpp|#include \"analysis/Format.h\"|"
  "analysis/Ok.cpp|#include \"recording/Channels.h\"|"
)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(APPEND "${WORK}/${file}" "${line}\n")
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${SOURCE}/scripts/check-layers.cmake"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
set(failures "")
if(rc EQUAL 0)
  list(APPEND failures "the check passed a tree with broken rules")
endif()
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(LENGTH parts n)
  set(expected "")
  if(n GREATER 2)
    list(GET parts 2 expected)
  endif()
  if(expected STREQUAL "")
    string(FIND "${out}" "${file}:" at)
    if(NOT at EQUAL -1)
      list(APPEND failures "reported an allowed include in ${file}")
    endif()
  else()
    string(FIND "${out}" "layer rule broken: ${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "missed: ${expected}")
    endif()
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "layer check misjudged the sample tree:\n  ${failures}\ncheck output:\n${out}")
endif()
message("layer check caught every broken rule")
