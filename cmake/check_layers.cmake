# The layering of src/: a folder includes only folders below it.  Run as
#   cmake -DSRC=<src folder> -P check_layers.cmake
# at every build; an include that runs up the list fails the build with a line
# naming the file, the include and the two layers.
#
# Lowest first.  deckgen stands apart and includes nothing of these.
set(LAYERS base io module utility reservoir system hierarchy sparse heom assembly adiabatic heat_bath td
           stationary corrfunc main)

# Folders that read only some of the layers below them: the hierarchy
# operator is handed what it reads as narrow inputs (heom/inputs.hpp) and
# never sees the whole run's state, so it includes nothing of module/ or of
# the folders built on it; assembly/ fills its inputs from a job's state.
set(ONLY_heom base io heom)

# Upward includes allowed for a while, as "from/file -> to/file": none.  A
# new upward include is not added here but mended, by moving the code to
# the folder that owns it.
set(KNOWN_UPWARD)

if(NOT SRC)
  message(FATAL_ERROR "check_layers: SRC (the source folder) not given")
endif()

set(failures "")
set(rank 0)
foreach(layer ${LAYERS})
  set(rank_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp)
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" from ${f})
  if(NOT DEFINED rank_${from})
    if(NOT from STREQUAL "deckgen")
      list(APPEND failures "${f}: folder '${from}' has no place in the layers of cmake/check_layers.cmake")
    endif()
    continue()
  endif()
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
    if(NOT inc MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" to ${inc})
    if(NOT DEFINED rank_${to} OR to STREQUAL from)
      continue()
    endif()
    if(DEFINED ONLY_${from})
      list(FIND ONLY_${from} ${to} allowed)
      if(allowed EQUAL -1)
        list(JOIN ONLY_${from} ", " only)
        list(APPEND failures "${f} includes ${inc}: '${from}' includes only ${only}")
      endif()
    endif()
    if(rank_${to} GREATER rank_${from})
      list(FIND KNOWN_UPWARD "${f} -> ${inc}" known)
      if(known EQUAL -1)
        list(APPEND failures "${f} includes ${inc}: '${from}' lies below '${to}', an include runs only down the layers")
      endif()
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "check_layers: upward includes in src/:\n  ${text}\n(the layers, lowest first: ${LAYERS})")
endif()
