// `vq run --inventory` with files made of several YAML documents, as `cat a.yaml b.yaml` makes
// them: refused with exit status 2 and the line where the second begins, before any provider or
// device is started; empty documents after the first are read past.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "providers-sdk/v1/plugin/host/process.h"

namespace {

using namespace std::chrono_literals;

// A provider that is not there: vq names it only once the inventory has been read.
const std::string kNoProvider = "/nonexistent/fortios";

struct Run {
  int status = -1;
  std::string out, err;
};

Run Vq(const std::string& inventory) {
  plugin::host::LaunchOptions o;
  o.binary = VQ_PROGRAM;
  o.args = {"run", "--provider", kNoProvider, "--inventory", inventory, "--bundle",
            std::string(VQ_TESTDATA) + "/hostname.json"};
  o.with_cookie = false;
  auto r = plugin::host::RunToExit(o, 60s);
  return {r.status, r.out, r.err};
}

std::string Asset(const std::string& name) {
  return "spec:\n  assets:\n    - name: " + name +
         "\n      connections:\n        - type: fortios\n          host: 127.0.0.1\n          port: 9\n"
         "          credentials:\n            - password: x\n";
}

TEST(VqRunInventory, SeveralDocuments) {
  std::string dir = "/tmp/vq-inventory-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/inventory.yaml";
  const std::string a = Asset("fw-a"), b = Asset("fw-b");  // 9 lines each
  struct Case {
    std::string name, yaml;
    int line;  // of the second document; 0: read
  } cases[] = {
      {"two documents", a + "---\n" + b, 10},
      {"two files concatenated, each opened with ---", "---\n" + a + "---\n" + b, 11},
      {"a trailing ---", a + "---\n", 0},
      {"a trailing ... and a comment", a + "...\n# end\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << c.yaml;
    auto r = Vq(path);
    EXPECT_EQ(r.out, "");
    if (c.line) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err, "vq run: cannot read the inventory " + path + ": line " + std::to_string(c.line) +
                           ": a second YAML document begins here; an inventory file holds one document\n");
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("provider program " + kNoProvider + " not found"), std::string::npos) << r.err;
    }
  }
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
