# protoc's own C++ classes for our schemas, as a reference for the codec tests and benchmarks.
#
# The schemas in proto/ are copied at build time into ${CMAKE_BINARY_DIR}/pbref/pbref/ with their
# proto package prefixed by "pbref." and their imports pointed at the copies ("pbref/llx.proto").
# That keeps the reference classes apart from our own records both in C++ (namespace pbref::...)
# and in the protobuf descriptor pool, where our records register "llx.proto" and "vesk.llx.*".
#
# Two roles in one file:
#   include(cmake/ProtocRef.cmake) then pbref_library(): defines the static library `pbref`
#     (once, whichever directory asks first) with the generated *.pb.cc and the header
#     "pbref/messages.h" listing every top-level message as an X-macro;
#   cmake -DMODE=COPY|LIST ... -P cmake/ProtocRef.cmake: the build-time steps (see below).

set(PBREF_SCHEMAS llx upstream vault inventory plugin resources)

# Rewrites one schema for the pbref tree. IN: the original, OUT: the copy, SOURCES: every schema
# (their packages are what gets prefixed in qualified type names).
function(_pbref_copy in out sources)
  set(packages)
  foreach(src IN LISTS sources)
    file(READ ${src} text)
    if(text MATCHES "(^|\n)[ \t]*package[ \t]+([A-Za-z0-9_.]+)[ \t]*;")
      list(APPEND packages ${CMAKE_MATCH_2})
    endif()
  endforeach()

  file(READ ${in} text)
  # package X;  ->  package pbref.X;
  string(REGEX REPLACE "(^|\n)([ \t]*package[ \t]+)([A-Za-z0-9_.]+)([ \t]*;)" "\\1\\2pbref.\\3\\4"
         text "${text}")
  # Imports of our schemas, under whatever directory they name, go to the copies.
  foreach(name IN LISTS PBREF_SCHEMAS)
    string(REGEX REPLACE "\"([^\"\n]*/)?${name}\\.proto\"" "\"pbref/${name}.proto\"" text "${text}")
  endforeach()
  # Type names qualified with one of our packages become fully qualified under pbref, so that
  # name resolution cannot stop at a partial match such as "pbref.kelvor.vesk".
  foreach(pkg IN LISTS packages)
    string(REPLACE "." "\\." pkg_re "${pkg}")
    string(REGEX REPLACE "(^|[^A-Za-z0-9_.])\\.?${pkg_re}\\." "\\1.pbref.${pkg}." text "${text}")
  endforeach()
  file(WRITE ${out}.tmp "${text}")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.tmp)
endfunction()

# Writes OUT: includes of every reference header and of our records' headers, and
#   #define PBREF_FOR_EACH_MESSAGE(X) X(schema, our::ns, pbref::our::ns, Message) ...
# with every top-level message of every schema, in file order.
function(_pbref_list out sources)
  set(includes "")
  set(entries "")
  foreach(src IN LISTS sources)
    get_filename_component(schema ${src} NAME_WE)
    file(READ ${src} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX REPLACE "\"[^\"\n]*\"" "\"\"" text "${text}")
    set(ns "")
    if(text MATCHES "(^|[;\n])[ \t\n]*package[ \t\n]+([A-Za-z0-9_.]+)")
      string(REPLACE "." "::" ns "${CMAKE_MATCH_2}")
    endif()
    string(APPEND includes "#include \"pbref/${schema}.pb.h\"\n#include \"${schema}.vt.h\"\n")
    string(REGEX MATCHALL "message[ \t\n]+[A-Za-z_][A-Za-z0-9_]*|[{}]" tokens "${text}")
    set(depth 0)
    set(pending "")
    foreach(tok IN LISTS tokens)
      if(tok STREQUAL "{")
        if(depth EQUAL 0 AND NOT pending STREQUAL "")
          string(APPEND entries "  X(${schema}, ${ns}, pbref::${ns}, ${pending}) \\\n")
        endif()
        set(pending "")
        math(EXPR depth "${depth} + 1")
      elseif(tok STREQUAL "}")
        math(EXPR depth "${depth} - 1")
      else()
        string(REGEX REPLACE "^message[ \t\n]+" "" pending "${tok}")
      endif()
    endforeach()
  endforeach()
  set(body "// Every top-level message of our schemas, with its reference class. Generated at build time.\n#pragma once\n\n${includes}\n#define PBREF_FOR_EACH_MESSAGE(X) \\\n${entries}\n")
  file(WRITE ${out}.tmp "${body}")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.tmp)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(MODE STREQUAL "COPY")
    _pbref_copy("${IN}" "${OUT}" "${SOURCES}")
  elseif(MODE STREQUAL "LIST")
    _pbref_list("${OUT}" "${SOURCES}")
  else()
    message(FATAL_ERROR "ProtocRef.cmake: unknown MODE '${MODE}'")
  endif()
  return()
endif()

set(_PBREF_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# Defines the library `pbref` from the schemas present in proto/ (a schema not written yet is
# left out). Safe to call from several directories: the first call defines it.
function(pbref_library)
  if(TARGET pbref)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/pbref)
  set(sources)
  set(copies)
  set(rel)
  foreach(name IN LISTS PBREF_SCHEMAS)
    if(EXISTS ${CMAKE_SOURCE_DIR}/proto/${name}.proto)
      list(APPEND sources ${CMAKE_SOURCE_DIR}/proto/${name}.proto)
      list(APPEND copies ${dir}/pbref/${name}.proto)
      list(APPEND rel pbref/${name}.proto)
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/proto)

  set(outputs)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    add_custom_command(
      OUTPUT ${dir}/pbref/${name}.proto
      COMMAND ${CMAKE_COMMAND} -DMODE=COPY -DIN=${src} -DOUT=${dir}/pbref/${name}.proto
              "-DSOURCES=${sources}" -P ${_PBREF_SCRIPT}
      DEPENDS ${sources} ${_PBREF_SCRIPT}
      COMMENT "pbref: copying ${name}.proto"
      VERBATIM)
    list(APPEND outputs ${dir}/pbref/${name}.pb.cc ${dir}/pbref/${name}.pb.h)
  endforeach()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${dir} -I ${Protobuf_INCLUDE_DIRS} --cpp_out=${dir} ${rel}
    DEPENDS ${copies} ${Protobuf_PROTOC_EXECUTABLE}
    WORKING_DIRECTORY ${dir}
    COMMENT "pbref: protoc --cpp_out"
    VERBATIM)

  add_custom_command(
    OUTPUT ${dir}/pbref/messages.h
    COMMAND ${CMAKE_COMMAND} -DMODE=LIST -DOUT=${dir}/pbref/messages.h "-DSOURCES=${sources}"
            -P ${_PBREF_SCRIPT}
    DEPENDS ${sources} ${_PBREF_SCRIPT}
    COMMENT "pbref: listing messages"
    VERBATIM)

  list(FILTER outputs INCLUDE REGEX "\\.cc$")
  add_library(pbref STATIC ${outputs} ${dir}/pbref/messages.h)
  target_include_directories(pbref SYSTEM PUBLIC ${dir})
  target_link_libraries(pbref PUBLIC protobuf::libprotobuf)
  target_compile_options(pbref PRIVATE -w)
endfunction()
