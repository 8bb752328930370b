# The folder rules of src/: which folder may include which, read from the
# sources themselves (no build needed).
#   cmake -DSRC=path/to/src -P folder_rules.cmake
# Each quoted include of a file under SRC is checked against the rule of the
# deepest folder below that names it; a break is reported with its file and
# line, and the script fails once all are listed. Angle-bracket includes are
# the system's and not checked.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SRC)
  message(FATAL_ERROR "folder_rules.cmake: SRC (the source tree's src folder) is not set")
endif()

# A folder, then the includes it may have (a regular expression over the
# include's path). Layers from the bottom up: each sees only the ones below.
set(rules
  # What differs between POSIX systems and Windows: nothing above it.
  "src/platform/"   "^platform/"
  # The CHD reader: the disc layer's sources and the LZMA SDK's decoder.
  "src/disc/chd/"   "^(disc/|platform/|LzmaDec\\.h$)"
  # The container reader: the disc layer's sources, the container's layout
  # and game codes.
  "src/disc/pbp/"   "^(disc/|platform/|container/(layout|gamecode)\\.h$)"
  # The disc layer: nothing of the container's writer or the tools, and of
  # the CHD reader and the container reader only their doors.
  "src/disc/"       "^(disc/[^/]+$|disc/chd/chd\\.h$|disc/pbp/pbp\\.h$|platform/)"
  # The rules of the container both sides share.
  "src/container/"  "^(container/|disc/[^/]+$|platform/)"
  # The container writer.
  "src/eboot/"      "^(eboot/|container/|disc/[^/]+$|disc/chd/chd\\.h$|platform/)"
  # The inspector and psxpack-auto: nothing of the writer.
  "src/inspect/"    "^(inspect/|container/|disc/[^/]+$|disc/chd/chd\\.h$|disc/pbp/|platform/)"
  "src/auto/"       "^(auto/|inspect/|container/|disc/[^/]+$|disc/chd/chd\\.h$|platform/)"
  # The tools' command lines on top.
  "src/tools/"      "^(tools/|eboot/|inspect/|container/|disc/[^/]+$|platform/)"
  # Nothing else in src/.
  "src/"            "^$"
)

file(GLOB_RECURSE sources RELATIVE ${SRC}/.. ${SRC}/*.h ${SRC}/*.cpp)
list(SORT sources)
set(breaks "")
list(LENGTH rules rule_items)
math(EXPR last_rule "${rule_items} - 2")
foreach(source IN LISTS sources)
  # The deepest folder with a rule.
  set(folder "")
  foreach(i RANGE 0 ${last_rule} 2)
    list(GET rules ${i} candidate)
    string(LENGTH "${candidate}" candidate_length)
    string(SUBSTRING "${source}" 0 ${candidate_length} start)
    if(start STREQUAL candidate)
      string(LENGTH "${folder}" folder_length)
      if(candidate_length GREATER folder_length)
        set(folder "${candidate}")
        math(EXPR j "${i} + 1")
        list(GET rules ${j} allowed)
      endif()
    endif()
  endforeach()

  file(STRINGS ${SRC}/../${source} lines)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(NOT included MATCHES "${allowed}")
      list(APPEND breaks "${source}:${line_number}: ${folder} may not include \"${included}\"")
    endif()
  endforeach()
endforeach()

if(breaks)
  list(JOIN breaks "\n" text)
  message(FATAL_ERROR "${text}\n(the rules are in folder_rules.cmake)")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} sources keep the folder rules")
