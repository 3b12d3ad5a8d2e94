# The include rules of the three layers, checked over the sources under ROOT:
#   cmake -DROOT=<source tree> -P check_includes.cmake
# Fails, naming every file and include that breaks a rule:
# - an include of format/, ops/ or cli/ that climbs with "..";
# - format/ including ops/ or cli/, or ops/ including cli/;
# - a file of ops/ including another operation's header. A file belongs to
#   the operation its name starts with (unpack_plan.cpp to unpack); it may
#   include its own operation's headers and the shared ones below. The build
#   unit (ops/build.h) is shared by create and patch only; the writer of
#   documents that several operations share lives in format/.
cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "give the source tree with -DROOT=<dir>")
endif()

set(shared_ops_headers settings operations options)
set(build_unit_users build create patch)

# The operation a file of ops/ belongs to: its name up to the first "_".
function(operation_of name out)
  string(REGEX REPLACE "_.*$" "" op "${name}")
  set(${out} "${op}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(layer format ops cli)
  file(GLOB sources LIST_DIRECTORIES false "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(file_name "${source}" NAME)
    get_filename_component(stem "${source}" NAME_WE)
    operation_of("${stem}" own)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "[<\"]([^>\"]*)[>\"]")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      set(where "${layer}/${file_name}: #include \"${included}\"")
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        string(APPEND problems "  ${where}: climbs with ..; name the header from its layer's root\n")
      endif()
      if(layer STREQUAL "format" AND included MATCHES "^(ops|cli)/")
        string(APPEND problems "  ${where}: format/ reaches up into ops/ or cli/\n")
      elseif(layer STREQUAL "ops" AND included MATCHES "^cli/")
        string(APPEND problems "  ${where}: ops/ reaches up into cli/\n")
      elseif(layer STREQUAL "ops" AND included MATCHES "^ops/([^/]*)\\.h$")
        set(header "${CMAKE_MATCH_1}")
        operation_of("${header}" theirs)
        if(header IN_LIST shared_ops_headers OR header MATCHES "^load" OR theirs STREQUAL own)
          continue()
        endif()
        if(header STREQUAL "build" AND own IN_LIST build_unit_users)
          continue()
        endif()
        string(APPEND problems "  ${where}: includes another operation's header\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "include rules broken:\n${problems}")
endif()
message(STATUS "include rules hold under ${ROOT}")
