// protoc-gen-vt's entry: protoc runs it with no argument and sends the parsed schema on standard
// input; run by hand it answers --help and --version and refuses anything else.
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/compiler/plugin.pb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "project_version.h"
#include "tools/protoc-gen-vt/generator.h"

namespace {

// Printed by --help. It lists the map_presence parameter and the exit statuses that main returns:
// 0, 1 and 2.
constexpr char kHelp[] =
    "Usage: protoc --plugin=protoc-gen-vt=PATH --vt_out=[PARAMETERS:]DIR [-I DIR] FILE.proto...\n"
    "       protoc-gen-vt --help | --version\n"
    "\n"
    "The code generator of our records, run by protoc: it reads the parsed schema (a code generator\n"
    "request) on standard input and answers on standard output. For each proto3 FILE.proto it\n"
    "writes FILE.vt.h and FILE.vt.cc (the records: fields, codec, copy, enum names, descriptor\n"
    "registration) and FILE.vt.grpc.h and FILE.vt.grpc.cc (the gRPC codec and services) into DIR.\n"
    "\n"
    "Options:\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and the commit it was built from, and exit\n"
    "\n"
    "Parameters (comma-separated, before the colon of --vt_out):\n"
    "  map_presence=A.proto[:B.proto...]\n"
    "                   the maps of the named files are written as maps that can be absent, and a\n"
    "                   map entry without a value decodes as an empty record (default: no file)\n"
    "\n"
    "Environment: none read.\n"
    "Exit status: 0 protoc was answered (a schema the generator refuses is reported to protoc,\n"
    "which prints it and fails), or --help or --version; 1 standard input is not a code generator\n"
    "request, or the answer cannot be written; 2 a bad command line.\n";

// Reads fd to end of file in 64 KiB chunks, appending to out, and retries reads interrupted by a
// signal. Any other failure returns false with errno left for the caller's message. Empty input
// yields true and an empty string.
bool ReadAll(int fd, std::string* out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Any argument means a run by hand. Only one lone --help, -h or --version is accepted.
  if (argc > 1) {
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("%s\n", PROJECT_VERSION_LINE("protoc-gen-vt"));
      return 0;
    }
    // If the first argument is a known option, the two cases above have already returned for argc
    // == 2, so argc is at least 3 here. In that case argv[2] is the extra argument to blame.
    const std::string bad = arg == "--help" || arg == "-h" || arg == "--version" ? argv[2] : arg;
    std::fprintf(stderr,
                 "protoc-gen-vt: unknown argument \"%s\": protoc runs this program without arguments "
                 "(--plugin=protoc-gen-vt=PATH --vt_out=DIR); see --help\n",
                 bad.c_str());
    return 2;
  }
  // Only a warning, printed when stdin is a terminal: reading still goes on, so someone who runs
  // this by hand sees why it waits.
  if (::isatty(STDIN_FILENO)) {
    std::fputs("protoc-gen-vt: reading a code generator request from standard input; protoc runs this "
               "program (see --help)\n",
               stderr);
  }
  std::string input;
  google::protobuf::compiler::CodeGeneratorRequest request;
  if (!ReadAll(STDIN_FILENO, &input)) {
    std::fprintf(stderr, "protoc-gen-vt: cannot read standard input: %s\n", std::strerror(errno));
    return 1;
  }
  if (!request.ParseFromString(input)) {
    std::fputs("protoc-gen-vt: standard input is not a code generator request; protoc runs this program "
               "(see --help)\n",
               stderr);
    return 1;
  }
  vtgen::Generator generator;
  google::protobuf::compiler::CodeGeneratorResponse response;
  std::string error;
  // A false result exits with status 1 and prints the error text. The response is serialized only
  // after success.
  if (!google::protobuf::compiler::GenerateCode(request, generator, &response, &error)) {
    std::fprintf(stderr, "protoc-gen-vt: %s\n", error.c_str());
    return 1;
  }
  const std::string output = response.SerializeAsString();
  // The fflush result is checked as well, so a write error still held in stdout's buffer gives
  // exit 1 instead of 0.
  if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() || std::fflush(stdout) != 0) {
    std::fputs("protoc-gen-vt: cannot write the answer to standard output\n", stderr);
    return 1;
  }
  return 0;
}
