# Platform libraries, all from Debian packages (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_package(simdjson REQUIRED)
# uuid comes from its static archive where Debian ships it: each shared library the provider
# loads adds to its start-up before the handshake line. (re2 stays shared: gRPC loads it anyway.)
find_library(UUID_ARCHIVE NAMES libuuid.a)
if(UUID_ARCHIVE)
  set_target_properties(PkgConfig::UUID PROPERTIES INTERFACE_LINK_LIBRARIES "${UUID_ARCHIVE}")
endif()
find_package(nlohmann_json REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_library(KEYUTILS_LIB keyutils REQUIRED)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
find_library(GRPCPP_REFLECTION_LIB grpc++_reflection REQUIRED)
# protobuf and gRPC's reflection service, as the code links them: `protobuf_runtime` and
# `grpc_reflection`. A program whose STATIC_PROTOBUF property is on takes both from their static
# archives (where Debian ships them): the provider then resolves no protobuf symbol at load time and
# runs the start-up initialisers of only the protobuf parts it uses, before its handshake line.
# Everything else links the shared libraries. gRPC itself stays shared: it does not use protobuf.
find_library(PROTOBUF_ARCHIVE NAMES libprotobuf.a)
find_library(GRPCPP_REFLECTION_ARCHIVE NAMES libgrpc++_reflection.a)
if(NOT PROTOBUF_ARCHIVE OR NOT GRPCPP_REFLECTION_ARCHIVE)
  # Without both archives, every program links the shared libraries.
  set(PROTOBUF_ARCHIVE protobuf::libprotobuf)
  set(GRPCPP_REFLECTION_ARCHIVE ${GRPCPP_REFLECTION_LIB})
endif()
set(_static_pb "$<BOOL:$<TARGET_PROPERTY:STATIC_PROTOBUF>>")
add_library(protobuf_runtime INTERFACE)
target_link_libraries(protobuf_runtime INTERFACE
  "$<${_static_pb}:${PROTOBUF_ARCHIVE}>" "$<$<NOT:${_static_pb}>:protobuf::libprotobuf>"
  ZLIB::ZLIB Threads::Threads)
target_include_directories(protobuf_runtime SYSTEM INTERFACE ${Protobuf_INCLUDE_DIRS})
add_library(grpc_reflection INTERFACE)
target_link_libraries(grpc_reflection INTERFACE
  "$<${_static_pb}:${GRPCPP_REFLECTION_ARCHIVE}>" "$<$<NOT:${_static_pb}>:${GRPCPP_REFLECTION_LIB}>"
  protobuf_runtime PkgConfig::GRPCPP)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
if(ENABLE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ENABLE_BENCH)
  find_package(benchmark REQUIRED)
endif()
