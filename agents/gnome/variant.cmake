# Writes one variant of the GNOME Shell extension: cmake -DVARIANT=legacy|modules -DSOURCE=<dir>
# -DOUT=<extension dir> -DVERSIONS=43,44 -DTEST_HOOKS=ON|OFF -P variant.cmake
# The sources are ES modules (GNOME 45 and later). For GNOME 43/44 each import becomes the
# matching legacy `imports` lookup and each export a top-level `var` or function, which is what
# legacy imports make visible; the entry file is extension-legacy.js there.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
string(REPLACE "," "\", \"" SHELL_VERSIONS "\"${VERSIONS}\"")
configure_file("${SOURCE}/metadata.json.in" "${OUT}/metadata.json" @ONLY)
file(GLOB bodies "${SOURCE}/*.js")
foreach(body ${bodies})
  get_filename_component(name "${body}" NAME)
  if(name MATCHES "^extension")
    continue()
  endif()
  if(name STREQUAL "testhooks.js" AND NOT TEST_HOOKS)
    continue()
  endif()
  file(READ "${body}" text)
  if(VARIANT STREQUAL "legacy")
    string(REGEX REPLACE "import ([A-Za-z]+) from 'gi://([A-Za-z]+)';" "const \\1 = imports.gi.\\2;" text "${text}")
    string(REGEX REPLACE "import \\* as ([A-Za-z]+) from 'resource:///org/gnome/shell/ui/([A-Za-z]+)\\.js';"
           "const \\1 = imports.ui.\\2;" text "${text}")
    string(REGEX REPLACE "import (\\{[^}]*\\}) from '\\./([A-Za-z]+)\\.js';"
           "const \\1 = imports.misc.extensionUtils.getCurrentExtension().imports.\\2;" text "${text}")
    string(REGEX REPLACE "export class ([A-Za-z]+)" "var \\1 = class \\1" text "${text}")
    string(REGEX REPLACE "export function " "function " text "${text}")
    string(REGEX REPLACE "export const " "var " text "${text}")
    if(text MATCHES "(^|\n)(import|export) ")
      message(FATAL_ERROR "${name}: an import or export the legacy variant cannot rewrite")
    endif()
  endif()
  file(WRITE "${OUT}/${name}" "${text}")
endforeach()
if(VARIANT STREQUAL "legacy")
  file(COPY_FILE "${SOURCE}/extension-legacy.js" "${OUT}/extension.js")
else()
  file(COPY_FILE "${SOURCE}/extension.js" "${OUT}/extension.js")
endif()
