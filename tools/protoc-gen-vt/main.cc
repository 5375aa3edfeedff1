#include <google/protobuf/compiler/plugin.h>

#include "tools/protoc-gen-vt/generator.h"

int main(int argc, char* argv[]) {
  vtgen::Generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
