# Reads the dialog templates of the installer's resource script and writes their texts as
# a C++ table, so that `qel texts` lists exactly the texts the installer shows:
#   cmake -DRC_FILE=qelsfx.rc -DOUTPUT=dialog_texts.inc -P DialogTexts.cmake
# Each dialog gives one line QEL_DIALOG(NAME) followed by QEL_DIALOG_TEXT(NAME, "text",
# "where") for its caption and every control with a text, in template order. Resource
# strings write a quote as two quotes; the table writes it as \" for the C++ compiler.
if(NOT RC_FILE OR NOT OUTPUT)
  message(FATAL_ERROR "DialogTexts.cmake needs RC_FILE and OUTPUT")
endif()

file(STRINGS "${RC_FILE}" lines)
get_filename_component(rc_name "${RC_FILE}" NAME)
set(out "// Generated from ${rc_name} by cmake/DialogTexts.cmake; do not edit.\n")
set(dialog "")
set(in_body FALSE)
# A quoted resource string: quotes inside are doubled.
set(quoted "\"(([^\"]|\"\")*)\"")

function(c_literal text result)
  string(REPLACE "\"\"" "\\\"" text "${text}")
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  string(STRIP "${line}" stripped)
  if(stripped MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+DIALOG(EX)?[ \t]")
    set(dialog "${CMAKE_MATCH_1}")
    set(in_body FALSE)
    string(APPEND out "QEL_DIALOG(${dialog})\n")
  elseif(dialog AND NOT in_body AND stripped MATCHES "^CAPTION[ \t]+${quoted}")
    c_literal("${CMAKE_MATCH_1}" text)
    string(APPEND out "QEL_DIALOG_TEXT(${dialog}, ${text}, \"title\")\n")
  elseif(dialog AND stripped STREQUAL "BEGIN")
    set(in_body TRUE)
  elseif(dialog AND stripped STREQUAL "END")
    set(dialog "")
    set(in_body FALSE)
  elseif(in_body AND stripped MATCHES "^([A-Z]+)[ \t]+${quoted}[ \t]*,[ \t]*([^, \t]+)[ \t]*(,[ \t]*(\"[^\"]*\"|[A-Za-z_0-9]+))?")
    # CONTROL "text", id, class, ... or a short form such as PUSHBUTTON "text", id, ...
    set(keyword "${CMAKE_MATCH_1}")
    set(raw "${CMAKE_MATCH_2}")
    set(id "${CMAKE_MATCH_4}")
    set(class "${CMAKE_MATCH_6}")
    if(NOT raw STREQUAL "")
      c_literal("${raw}" text)
      if(keyword STREQUAL "CONTROL")
        string(REPLACE "\"" "" class "${class}")
        string(TOLOWER "${class}" kind)
      else()
        string(TOLOWER "${keyword}" kind)
      endif()
      if(id STREQUAL "-1")
        set(where "${kind}")
      else()
        set(where "${kind} ${id}")
      endif()
      string(APPEND out "QEL_DIALOG_TEXT(${dialog}, ${text}, \"${where}\")\n")
    endif()
  endif()
endforeach()

# Rewritten only when it changes, so that a touched resource script rebuilds nothing else.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
