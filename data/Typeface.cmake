# The IBM Plex Sans Thai typeface (WOFF files, OFL-1.1), put into <build>/fonts at configure time,
# where the program finds it beside itself and from where it is installed. Taken from the folder
# SPOTLUMEN_FONT_DIR when one is given, else fetched with npm (@ibm/plex-sans-thai 1.1.0) and
# checked by SHA-256; without either the configuration stops and says what to do.
#
# Sets SPOTLUMEN_FONTS_BUILD_DIR (empty when SPOTLUMEN_BUNDLE_FONTS is off) and
# SPOTLUMEN_TYPEFACE_FILES (the file names, licence included).

set(SPOTLUMEN_TYPEFACE_PACKAGE "@ibm/plex-sans-thai@1.1.0")
set(_typeface_sha256
  IBMPlexSansThai-Regular.woff 3c08120a8fb0338b0f062586a9f5d6aef24afdc4cae9bff00374f55ab429b8b7
  IBMPlexSansThai-Medium.woff 2748f2bf478d55207fc890a0fdca791a58bc150e035a6977ca3cf52238950e95
  IBMPlexSansThai-SemiBold.woff 6f6a12468b9d1b29d7a3d64d4a147460b74f61783468a6991636a85587d15dfc
  IBMPlexSansThai-Bold.woff 21c27f34c8645a1eb38040ca34ea1bdbcf3253bcd178a79b0b28b2f18677bbec)
set(_typeface_woff IBMPlexSansThai-Regular.woff IBMPlexSansThai-Medium.woff IBMPlexSansThai-SemiBold.woff
  IBMPlexSansThai-Bold.woff)
# The package's own licence text, kept in the repository so that a given folder need not hold it.
set(_typeface_licence "${CMAKE_CURRENT_LIST_DIR}/IBMPlexSansThai-LICENSE.txt")
set(SPOTLUMEN_TYPEFACE_FILES ${_typeface_woff} LICENSE.txt)
list(JOIN _typeface_woff ", " _typeface_names)

if(NOT SPOTLUMEN_BUNDLE_FONTS)
  set(SPOTLUMEN_FONTS_BUILD_DIR "")
  message(STATUS "Typeface: not bundled; the program uses IBM Plex Sans Thai when the system has it")
  return()
endif()
set(SPOTLUMEN_FONTS_BUILD_DIR "${CMAKE_BINARY_DIR}/fonts")

# _typeface_expected(<file> <var>): the SHA-256 that <file> of the 1.1.0 package has.
function(_typeface_expected file var)
  list(FIND _typeface_sha256 ${file} at)
  math(EXPR at "${at} + 1")
  list(GET _typeface_sha256 ${at} sum)
  set(${var} ${sum} PARENT_SCOPE)
endfunction()

# _typeface_check(<dir> <var>): the WOFF files in <dir> that are missing or differ from 1.1.0.
function(_typeface_check dir var)
  set(bad "")
  foreach(file ${_typeface_woff})
    if(NOT EXISTS "${dir}/${file}")
      list(APPEND bad "${file} (missing)")
      continue()
    endif()
    file(SHA256 "${dir}/${file}" sum)
    _typeface_expected(${file} expected)
    if(NOT sum STREQUAL expected)
      list(APPEND bad "${file} (SHA-256 ${sum})")
    endif()
  endforeach()
  list(JOIN bad ", " bad)
  set(${var} "${bad}" PARENT_SCOPE)
endfunction()

if(SPOTLUMEN_FONT_DIR)
  # The packager's folder: every WOFF file must be there; other versions are used as they are.
  foreach(file ${_typeface_woff})
    if(NOT EXISTS "${SPOTLUMEN_FONT_DIR}/${file}")
      message(FATAL_ERROR "SPOTLUMEN_FONT_DIR=${SPOTLUMEN_FONT_DIR} has no ${file}; it must hold "
        "${_typeface_names} (the fonts/complete/woff folder of ${SPOTLUMEN_TYPEFACE_PACKAGE})")
    endif()
  endforeach()
  _typeface_check("${SPOTLUMEN_FONT_DIR}" differing)
  if(differing)
    message(WARNING "Typeface: files in ${SPOTLUMEN_FONT_DIR} differ from ${SPOTLUMEN_TYPEFACE_PACKAGE}: "
      "${differing}; using them as given")
  endif()
  set(_typeface_source "${SPOTLUMEN_FONT_DIR}")
  message(STATUS "Typeface: from ${SPOTLUMEN_FONT_DIR}")
else()
  _typeface_check("${SPOTLUMEN_FONTS_BUILD_DIR}" missing)
  if(NOT missing)
    set(_typeface_source "")  # already fetched into the build folder
    message(STATUS "Typeface: ${SPOTLUMEN_TYPEFACE_PACKAGE}, already in ${SPOTLUMEN_FONTS_BUILD_DIR}")
  else()
    find_program(SPOTLUMEN_NPM npm)
    if(NOT SPOTLUMEN_NPM)
      message(FATAL_ERROR "Spotlumen needs the IBM Plex Sans Thai typeface, and there is neither a folder "
        "with it nor npm to fetch it. Either give the folder that holds ${_typeface_names}: "
        "-DSPOTLUMEN_FONT_DIR=<folder>; or install npm (apt-get install npm), which fetches "
        "${SPOTLUMEN_TYPEFACE_PACKAGE}; or build without it: -DSPOTLUMEN_BUNDLE_FONTS=OFF.")
    endif()
    set(work "${CMAKE_BINARY_DIR}/typeface-download")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    message(STATUS "Typeface: fetching ${SPOTLUMEN_TYPEFACE_PACKAGE} with npm")
    execute_process(COMMAND "${SPOTLUMEN_NPM}" pack --silent ${SPOTLUMEN_TYPEFACE_PACKAGE}
      WORKING_DIRECTORY "${work}" RESULT_VARIABLE status OUTPUT_VARIABLE tarball ERROR_VARIABLE error
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT EXISTS "${work}/${tarball}")
      message(FATAL_ERROR "npm could not fetch ${SPOTLUMEN_TYPEFACE_PACKAGE} (${status}): ${error}\n"
        "Give a folder with the WOFF files instead: -DSPOTLUMEN_FONT_DIR=<folder>.")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${work}/${tarball}" DESTINATION "${work}")
    set(_typeface_source "${work}/package/fonts/complete/woff")
    _typeface_check("${_typeface_source}" differing)
    if(differing)
      message(FATAL_ERROR "The fetched ${SPOTLUMEN_TYPEFACE_PACKAGE} is not the expected one: ${differing}")
    endif()
  endif()
endif()

# A given folder is watched (a changed file there reconfigures); a download is copied once.
if(_typeface_source)
  file(MAKE_DIRECTORY "${SPOTLUMEN_FONTS_BUILD_DIR}")
  foreach(file ${_typeface_woff})
    if(SPOTLUMEN_FONT_DIR)
      configure_file("${_typeface_source}/${file}" "${SPOTLUMEN_FONTS_BUILD_DIR}/${file}" COPYONLY)
    else()
      file(COPY_FILE "${_typeface_source}/${file}" "${SPOTLUMEN_FONTS_BUILD_DIR}/${file}")
    endif()
  endforeach()
  if(NOT SPOTLUMEN_FONT_DIR)
    file(REMOVE_RECURSE "${work}")
  endif()
endif()
configure_file("${_typeface_licence}" "${SPOTLUMEN_FONTS_BUILD_DIR}/LICENSE.txt" COPYONLY)
