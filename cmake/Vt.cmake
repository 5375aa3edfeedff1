# vt_generate(TARGET name PROTO_DIR dir PROTOS a.proto ... [OUT_DIR dir] [OPTIONS opt=value,...])
# Runs protoc with our plugin (target protoc-gen-vt) on PROTOS, given relative to PROTO_DIR (which
# is also the import root, so imports read "llx.proto"), and builds the generated records into
# the static library TARGET. Each file gives name.vt.h/.vt.cc (the records) and
# name.vt.grpc.h/.vt.grpc.cc (the records' gRPC codec traits and the file's services). Output
# goes to OUT_DIR (default ${CMAKE_BINARY_DIR}/gen). OPTIONS are the generator's parameters (see
# tools/protoc-gen-vt/README.md).
function(vt_generate)
  cmake_parse_arguments(V "" "TARGET;PROTO_DIR;OUT_DIR;OPTIONS" "PROTOS" ${ARGN})
  if(NOT V_OUT_DIR)
    set(V_OUT_DIR ${CMAKE_BINARY_DIR}/gen)
  endif()
  set(outputs)
  set(sources)
  set(inputs)
  foreach(p IN LISTS V_PROTOS)
    string(REGEX REPLACE "\\.proto$" "" stem "${p}")
    list(APPEND sources ${V_OUT_DIR}/${stem}.vt.cc ${V_OUT_DIR}/${stem}.vt.grpc.cc)
    list(APPEND outputs ${V_OUT_DIR}/${stem}.vt.cc ${V_OUT_DIR}/${stem}.vt.h
                        ${V_OUT_DIR}/${stem}.vt.grpc.cc ${V_OUT_DIR}/${stem}.vt.grpc.h)
    list(APPEND inputs ${V_PROTO_DIR}/${p})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${V_OUT_DIR}
    COMMAND ${Protobuf_PROTOC_EXECUTABLE} --plugin=protoc-gen-vt=$<TARGET_FILE:protoc-gen-vt>
            --vt_out=${V_OPTIONS}:${V_OUT_DIR} -I ${V_PROTO_DIR} ${V_PROTOS}
    DEPENDS protoc-gen-vt ${inputs}
    WORKING_DIRECTORY ${V_PROTO_DIR}
    COMMENT "protoc-gen-vt: ${V_PROTOS}"
    VERBATIM)
  add_library(${V_TARGET} STATIC ${sources})
  target_include_directories(${V_TARGET} PUBLIC ${V_OUT_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${V_TARGET} PUBLIC vtruntime)
endfunction()
