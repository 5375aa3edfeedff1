// The generator's output for the test schema must equal the checked-in golden files, so every
// change of the generated code is seen in review. Refresh them with update-golden.sh.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path + ">";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first differing line, for a readable failure.
std::string FirstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return "";
    if (ea || eb || la != lb) {
      return "line " + std::to_string(line) + ":\n  golden: " + (ea ? "<end>" : la) + "\n  fresh:  " + (eb ? "<end>" : lb);
    }
  }
}

TEST(GoldenTest, GeneratedFilesMatch) {
  for (const char* name : {"vtdep.vt.h", "vtdep.vt.cc", "vtdep.vt.grpc.h", "vtdep.vt.grpc.cc",  //
                           "vttest.vt.h", "vttest.vt.cc", "vttest.vt.grpc.h", "vttest.vt.grpc.cc",  //
                           "vtmaps.vt.h", "vtmaps.vt.cc", "vtmaps.vt.grpc.h", "vtmaps.vt.grpc.cc"}) {
    std::string golden = ReadFile(std::string(VT_GOLDEN_DIR) + "/" + name);
    std::string fresh = ReadFile(std::string(VT_GEN_DIR) + "/" + name);
    EXPECT_TRUE(golden == fresh) << name << " differs from its golden file (run tests/tools/protoc-gen-vt/update-golden.sh "
                                 << "after an intended change); first difference at " << FirstDifference(golden, fresh);
  }
}

}  // namespace
