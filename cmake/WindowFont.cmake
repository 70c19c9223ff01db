# The window's own font (src/gui/windowfont.h): every character its texts can
# hold, cut out of the system's Noto Sans CJK SC, Regular and Bold, by
# window_font.py with fontTools, and carried in kest_gui as the resource
# collection "windowfont", uncompressed. Made again when a file holding the
# texts, the version or the system's font changes. Where the build machine
# lacks the font or fontTools, kest_gui carries none and the window draws with
# the system's fonts alone.
#
# kest_window_font(target TEXT_FILES...): adds the font, or its absence, to
# target; TEXT_FILES (in the current source folder) hold every text the window
# draws, beside the version and the ASCII a text made at run time can bring.

# Its own family, which no font configuration names: fontconfig's rules for
# the full font (the Noto CJK package's language defaults) choose families,
# and none of the system's set hinting or smoothing by family.
set(kest_window_font_family "Kest Noto Sans CJK SC")

function(kest_window_font_find_python out)
  set(candidates)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    list(APPEND candidates "${Python3_EXECUTABLE}")
  endif()
  # Debian's python3-fonttools belongs to the system's interpreter, which
  # another python3 earlier on the PATH would not see.
  list(APPEND candidates /usr/bin/python3)
  foreach(python IN LISTS candidates)
    if(EXISTS "${python}")
      execute_process(COMMAND "${python}" -c "import fontTools.subset"
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(${out} "${python}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The file and face index fontconfig has for one style of Noto Sans CJK SC.
function(kest_window_font_find_face style out_file out_index)
  set(${out_file} "" PARENT_SCOPE)
  find_program(KEST_FC_LIST fc-list)
  if(NOT KEST_FC_LIST)
    return()
  endif()
  execute_process(COMMAND "${KEST_FC_LIST}" -f "%{file}|%{index}\\n" "Noto Sans CJK SC:style=${style}"
                  OUTPUT_VARIABLE found RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT found MATCHES "^([^|\n]+)\\|([0-9]+)")
    return()
  endif()
  set(${out_file} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${out_index} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

function(kest_window_font target)
  kest_window_font_find_python(python)
  kest_window_font_find_face(Regular regular regular_index)
  kest_window_font_find_face(Bold bold bold_index)
  set(missing)
  if(NOT python)
    list(APPEND missing "fontTools (python3-fonttools)")
  endif()
  if(NOT regular OR NOT bold)
    list(APPEND missing "Noto Sans CJK SC Regular and Bold (fonts-noto-cjk)")
  endif()
  if(missing)
    string(REPLACE ";" " and " missing "${missing}")
    set(state "none: ${missing} missing")
  else()
    set(state "cut from ${regular} and ${bold}")
  endif()
  # Said once, and again only when it changes.
  if(NOT state STREQUAL "${KEST_WINDOW_FONT_STATE}")
    if(missing)
      message(STATUS "The window carries no font of its own (${missing} missing): "
                     "it draws with the system's fonts, mapping their CJK files")
    else()
      message(STATUS "The window's own font: ${state}")
    endif()
    set(KEST_WINDOW_FONT_STATE "${state}" CACHE INTERNAL "")
  endif()
  if(missing)
    target_sources(${target} PRIVATE windowfont_none.cpp)
    return()
  endif()

  set(texts ${ARGN})
  list(TRANSFORM texts PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/windowfont")
  set(script "${PROJECT_SOURCE_DIR}/cmake/window_font.py")
  add_custom_command(
    OUTPUT "${dir}/window-regular.otf" "${dir}/window-bold.otf"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${python}" "${script}" --family "${kest_window_font_family}" --version "${KEST_VERSION}"
            --text ${texts}
            --face "${regular}" ${regular_index} "${dir}/window-regular.otf"
            --face "${bold}" ${bold_index} "${dir}/window-bold.otf"
    DEPENDS "${script}" ${texts} "${regular}" "${bold}"
    COMMENT "Cutting the window's font out of Noto Sans CJK SC"
    VERBATIM)
  set(qrc "${CMAKE_CURRENT_BINARY_DIR}/windowfont.qrc")
  file(CONFIGURE OUTPUT "${qrc}" CONTENT [[<!DOCTYPE RCC>
<RCC version="1.0">
  <qresource prefix="/fonts">
    <file alias="window-regular.otf">@dir@/window-regular.otf</file>
    <file alias="window-bold.otf">@dir@/window-bold.otf</file>
  </qresource>
</RCC>
]] @ONLY)
  # Uncompressed: the font is read in place, where the program is mapped.
  qt_add_resources(rcc_sources "${qrc}" OPTIONS --no-compress)
  set_source_files_properties(${rcc_sources} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE windowfont.cpp ${rcc_sources})
endfunction()
