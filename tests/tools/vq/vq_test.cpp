// `vq compile` end to end: the query examples of docs/llx-run.md compiled by vq and run by llx-run
// against the fixture host, the exit statuses and the error text on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kData = "tests/llx/compiler/testdata/";
const std::string kSchema = "--schema " + kData + "schema.json ";

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class VqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vq-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { (void)std::system(("rm -rf " + dir).c_str()); }

  // Runs a shell command line; its standard output and error are kept.
  Outcome sh(const std::string& cmd) {
    std::string out = dir + "/out", err = dir + "/err";
    int rc = std::system((cmd + " >" + out + " 2>" + err).c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }
  std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }

  std::string dir;
};

TEST_F(VqTest, ReadmeExamplesRunInLlxRun) {
  struct Case {
    std::string query, flags, runFlags, want;  // want: the values llx-run prints, one per line
  };
  write("props.json", R"({"limit": {"type": "\u0005", "value": "BA=="}})");
  const std::vector<Case> cases = {
      {"fortios.system.global.hostname", "", "", "\"fw-lab\"\n"},
      {"fortios.firewall.policies.where(action == \"deny\").map(name)", "", "", "[\"deny-telnet\"]\n"},
      {"fortios.firewall.policies.all(status == \"enable\")", "", "", "false\n"},
      {"fortios.system.global { hostname adminSshPort }", "", "", "{\"adminSshPort\":22,\"hostname\":\"fw-lab\"}\n"},
      {"fortios.firewall.policies.where(srcaddr.contains(\"lan\")) { name service }", "", "",
       "[{\"name\":\"allow-web\",\"service\":[\"HTTP\",\"HTTPS\"]},{\"name\":\"old-ssh\",\"service\":[\"SSH\"]}]\n"},
      {"if (fortios.system.global.admintimeout > 10) { \"long\" } else { \"short\" }", "", "", "\"long\"\n"},
      {"fortios.system.firmware.current.version\nversion(\"7.2.5\") >= version(\"7.0.12\")", "", "",
       "\"v7.2.5\"\ntrue\n"},
      {"fortios.firewall.policies.where(policyid <= props.limit).map(name)", "--prop limit=int ",
       "--props " + dir + "/props.json ", "[\"allow-web\",\"deny-telnet\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    write("query.vq", c.query);
    auto compiled = sh(std::string(VQ) + " compile " + kSchema + c.flags + "-f " + dir + "/query.vq");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    write("bundle.json", compiled.out);
    auto ran = sh(std::string(LLX_RUN) + " " + c.runFlags + "--host " + kData + "host.json " + dir +
                  "/bundle.json | cut -f2");
    EXPECT_EQ(ran.out, c.want) << ran.err;
  }
  // The query as an argument gives the same bundle as the file.
  auto again = sh(std::string(VQ) + " compile " + kSchema + quote(cases.back().query) + " --prop limit=int");
  EXPECT_EQ(again.out, slurp(dir + "/bundle.json"));
}

TEST_F(VqTest, StatusesAndErrors) {
  auto bad = sh(std::string(VQ) + " compile " + kSchema + quote("1 +\n\"x\".lenght"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "1:4: expected a value, found end of line\n1 +\n   ^\n"
            "2:5: string has no method `lenght`; did you mean `length`?\n\"x\".lenght\n    ^\n");

  // Text that is not UTF-8 is an error where it is, never a bundle that has lost it.
  write("latin1.vq", "\"ok\" # caf\xE9\n");
  auto latin1 = sh(std::string(VQ) + " compile -f " + dir + "/latin1.vq");
  EXPECT_EQ(latin1.status, 2);
  EXPECT_EQ(latin1.out, "");
  EXPECT_EQ(latin1.err, "1:11: invalid UTF-8 byte 0xE9\n\"ok\" # caf\xEF\xBF\xBD\n          ^\n");

  // --prop types: the labels the compiler knows, the schema's resources among them.
  auto ipx = sh(std::string(VQ) + " compile " + kSchema + "--prop a=ipx props.a");
  EXPECT_EQ(ipx.status, 2);
  EXPECT_EQ(ipx.err, "vq compile: --prop a=ipx: unknown type \"ipx\"; did you mean `ip`? (a type is bool, int, float, "
                     "string, regex, version, time, dict, ip, []TYPE, map[string]TYPE or a resource name)\n");
  EXPECT_EQ(sh(std::string(VQ) + " compile " + kSchema + "--prop g=fortios.system.global props.g.hostname").status, 0);

  EXPECT_EQ(sh(std::string(VQ) + " compile --schema " + dir + "/none.json 1").status, 2);
  EXPECT_EQ(sh(std::string(VQ) + " compile --prop limit=[int props.limit").status, 2);
  EXPECT_EQ(sh(std::string(VQ) + " compile -f " + dir + "/none.vq").status, 2);
  EXPECT_EQ(sh(std::string(VQ) + " compile").status, 2);
  EXPECT_EQ(sh(std::string(VQ) + " compile 1 2").status, 2);

  auto help = sh(std::string(VQ) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("compile"), std::string::npos);
  auto version = sh(std::string(VQ) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vq ", 0), 0u);

  auto ok = sh(std::string(VQ) + " compile 42");
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("\"source\":\"42\""), std::string::npos);
}

// Lists and maps nest as deep as the JSON form reads back and no deeper: the deepest compiles to
// a bundle on standard output, one level more is a compile error with its line and column.
TEST_F(VqTest, NestingAsDeepAsTheJsonFormReadsBack) {
  auto nest = [](const std::string& open, const std::string& close, int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += "1";
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  struct Case {
    std::string query;
    int status;
    std::string err;  // its first line
  };
  const std::string msg = "lists and maps nested deeper than 47 levels";
  for (const Case& c : std::vector<Case>{
           {nest("[", "]", 47), 0, ""},
           {nest("{\"a\": ", "}", 47), 0, ""},
           {"typeof(" + nest("{\"a\": ", "}", 47) + ")", 0, ""},
           {nest("[", "]", 48), 2, "1:1: " + msg},
           {nest("[", "]", 64), 2, "1:17: " + msg},
           {"1\ntypeof(" + nest("{\"a\": ", "}", 48) + ")", 2, "2:8: " + msg},
       }) {
    SCOPED_TRACE(c.query.substr(0, 30));
    write("deep.vq", c.query);
    auto o = sh(std::string(VQ) + " compile -f " + dir + "/deep.vq");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err);
    EXPECT_EQ(o.out.empty(), c.status != 0);
  }
}

}  // namespace
