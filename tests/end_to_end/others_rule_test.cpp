// One rule for what another user could have written, kept twice: in the
// scripts (scripts/lib/others.sh: others_way, others_tree) and in the
// program (yrnOthersCouldHaveWritten, yrnOthersCouldHaveWrittenIn). One
// table of cases, each built below a folder of root's in /tmp and judged by
// both as the rider ("daemon"); "nobody" is the other user. Each row names
// the first name found, or none, and both rules must give it.
//
// Built by root, as CI runs the tests; without root the test fails under
// CI=true and is skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/io/others_write.h"

namespace {

namespace fs = std::filesystem;

bool RunsUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Single quotes for the shell.
std::string Quoted(const std::string& aText) {
  std::string lResult = "'";
  for (const char c : aText) lResult += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return lResult + "'";
}

// What a rule says of a name: "" when no other user could have written it,
// else the first name found.
struct Verdict {
  bool Counts = false;
  std::string Name;
  std::string Why;
};

class OthersRule : public ::testing::Test {
 public:  // the rows' steps call these
  void SetUp() override {
    if (::geteuid() != 0) {
      if (RunsUnderCi()) FAIL() << "the other user's names need root";
      GTEST_SKIP() << "the other user's names need root";
    }
    const passwd* rider = ::getpwnam("daemon");
    ASSERT_NE(rider, nullptr);
    fRider = rider->pw_uid;
    fRiderGroup = rider->pw_gid;
    const passwd* other = ::getpwnam("nobody");
    ASSERT_NE(other, nullptr);
    fOther = other->pw_uid;
    fOtherGroup = other->pw_gid;
    fMask = ::umask(022);
    char pattern[] = "/tmp/others_rule_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fTop = pattern;
    ASSERT_EQ(::chmod(fTop.c_str(), 0755), 0);
    // The user database with nobody listed in the rider's own group, for
    // the rows that ask for it (bound over /etc/group in a namespace of
    // their own).
    std::ifstream in("/etc/group");
    std::ostringstream groups;
    std::string line;
    const std::string riderGroupName = ::getgrgid(fRiderGroup) != nullptr ? ::getgrgid(fRiderGroup)->gr_name : "";
    while (std::getline(in, line)) {
      if (line.rfind(riderGroupName + ":", 0) == 0) line += line.back() == ':' ? "nobody" : ",nobody";
      groups << line << '\n';
    }
    std::ofstream(fTop / "group") << groups.str();
  }
  void TearDown() override {
    if (fTop.empty()) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fTop, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(fTop, ec);
    ::umask(fMask);
  }

  // A folder, owned by the rider unless said; the folders made on its way
  // are the rider's (0755).
  void Folder(const std::string& aName, mode_t aMode, int aOwner = -1) {
    const fs::path name = fRoot / aName;
    fs::path made;
    for (const fs::path& part : fs::path(aName)) {
      made /= part;
      if (fs::create_directory(fRoot / made)) Own(made.string(), -1);
    }
    Own(aName, aOwner);
    ASSERT_EQ(::chmod(name.c_str(), aMode), 0) << aName;
  }
  void File(const std::string& aName, mode_t aMode, int aOwner = -1) {
    std::ofstream(fRoot / aName) << "x";
    Own(aName, aOwner);
    ASSERT_EQ(::chmod((fRoot / aName).c_str(), aMode), 0) << aName;
  }
  void Link(const std::string& aName, const fs::path& aTarget, int aOwner = -1) {
    ASSERT_EQ(::symlink(aTarget.c_str(), (fRoot / aName).c_str()), 0) << aName;
    Own(aName, aOwner);
  }
  // aOwner: -1 the rider, else that user (with their group).
  void Own(const std::string& aName, int aOwner) {
    const uid_t user = aOwner < 0 ? fRider : static_cast<uid_t>(aOwner);
    const gid_t group = aOwner < 0 ? fRiderGroup : user == fOther ? fOtherGroup : 0;
    ASSERT_EQ(::lchown((fRoot / aName).c_str(), user, group), 0) << aName;
  }
  void Acl(const std::string& aName, const std::string& aEntries) {
    ASSERT_EQ(std::system(("setfacl -m " + Quoted(aEntries) + " " + Quoted((fRoot / aName).string())).c_str()), 0)
        << aName;
  }

  // What aScript (bash, after scripts/lib/others.sh is sourced and the
  // rider set) prints, run as the rider with aPath as $2 and aMore as $3;
  // aGroupWithOther: nobody listed in the rider's own group. Empty when it
  // fails.
  std::string AsRider(const std::string& aScript, const fs::path& aPath, const std::string& aMore = "",
                      bool aGroupWithOther = false) {
    const fs::path library = fs::path(ZELVO_SOURCE_DIR) / "scripts" / "lib" / "others.sh";
    std::string command = "runuser -u daemon -- bash -c " +
                          Quoted("source \"$1\"; others_rider \"$(id -u)\"; " + aScript) + " _ " +
                          Quoted(library.string()) + " " + Quoted(aPath.string()) + " " + aMore;
    if (aGroupWithOther) {
      command = "unshare -m sh -c " + Quoted("mount --make-rprivate / && mount --bind " +
                                             Quoted((fTop / "group").string()) + " /etc/group && " + command);
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return ::pclose(pipe) == 0 ? output : std::string();
  }

  // The scripts' rule, as the rider.
  Verdict Scripts(const std::string& aFunction, const fs::path& aAsked, bool aMakes, bool aGroupWithOther) {
    const std::string output = AsRider("if " + aFunction +
                                           " \"$2\" $3; then printf 'C%s\\0%s' \"$others_name\" \"$others_why\"; "
                                           "else printf P; fi",
                                       aAsked, aMakes ? "1" : "", aGroupWithOther);
    if (output.empty()) return {true, "", "the script failed"};
    if (output[0] == 'P') return {};
    const std::size_t split = output.find('\0');
    return {true, output.substr(1, split - 1), split == std::string::npos ? "" : output.substr(split + 1)};
  }

  // The program's rule, as the rider (a child that drops to the rider).
  Verdict Program(bool aTree, const fs::path& aAsked, bool aMakes, bool aGroupWithOther) {
    int ends[2];
    if (::pipe(ends) != 0) return {true, "", "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      std::string report = "X";
      bool ready = true;
      if (aGroupWithOther) {
        ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount((fTop / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
      }
      if (ready && ::initgroups("daemon", fRiderGroup) == 0 && ::setgid(fRiderGroup) == 0 && ::setuid(fRider) == 0) {
        const auto found = aTree ? yrn::yrnOthersCouldHaveWrittenIn(aAsked)
                                 : yrn::yrnOthersCouldHaveWritten(aAsked, aMakes);
        report = found ? "C" + found->Name.string() + std::string(1, '\0') + found->Why : "P";
      }
      for (std::size_t done = 0; done < report.size();) {
        const ssize_t n = ::write(ends[1], report.data() + done, report.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output.empty() || output[0] == 'X') return {true, "", "the child could not become the rider"};
    if (output[0] == 'P') return {};
    const std::size_t split = output.find('\0');
    return {true, output.substr(1, split - 1), split == std::string::npos ? "" : output.substr(split + 1)};
  }

  fs::path fTop;   // the test's folder, root's
  fs::path fRoot;  // this row's folder in it, root's
  uid_t fRider = 1;
  gid_t fRiderGroup = 1;
  uid_t fOther = 65534;
  gid_t fOtherGroup = 65534;
  mode_t fMask = 022;
};

struct Row {
  const char* What;
  std::function<void(OthersRule&)> Make;
  // Below the row's folder; "tree:" first asks about the tree.
  std::string Asked;
  // The first name found, below the row's folder; nullptr: none.
  const char* Found;
  bool Makes = false;           // the caller makes what is not made yet itself
  bool GroupWithOther = false;  // nobody listed in the rider's own group
};

TEST_F(OthersRule, BothRulesGiveEachRowsVerdict) {
  constexpr int him = 65534;
  constexpr int root = 0;
  const std::string lineBreak = "p\nq";
  const std::string awkward = "a b/-x/[*?]/it's/$(x)";
  const Row rows[] = {
      {"a plain folder", [](OthersRule& t) { t.Folder("mine", 0755); }, "mine", nullptr},
      {"another user's folder", [](OthersRule& t) { t.Folder("his", 0755, him); }, "his/x", "his"},
      {"a rider's link to his folder",
       [](OthersRule& t) {
         t.Folder("mine", 0755);
         t.Folder("his", 0755, him);
         t.Link("mine/l", "../his");
       },
       "mine/l/x", "his"},
      {"a rider's link to his link back to the rider's folder",
       [](OthersRule& t) {
         t.Folder("mine/real", 0755);
         t.Folder("pub", 0755, root);
         t.Link("pub/back", t.fRoot / "mine" / "real", him);
         t.Link("mine/chain", t.fRoot / "pub" / "back");
       },
       "mine/chain", "pub/back"},
      {"a rider's link to his link to a name not made yet",
       [](OthersRule& t) {
         t.Folder("mine", 0755);
         t.Folder("pub", 0755, root);
         t.Link("pub/ghost", t.fRoot / "mine" / "notyet", him);
         t.Link("mine/tonew", "../pub/ghost");
       },
       "mine/tonew", "pub/ghost"},
      {"a link loop",
       [](OthersRule& t) {
         t.Folder("mine", 0755);
         t.Link("mine/a", "b");
         t.Link("mine/b", "a");
       },
       "mine/a", "mine/a"},
      {"a relative link to a folder of the rider's",
       [](OthersRule& t) {
         t.Folder("mine/in", 0755);
         t.Folder("other", 0755);
         t.Link("mine/in/rel", "../../other");
       },
       "mine/in/rel", nullptr},
      {"a relative link to an open folder",
       [](OthersRule& t) {
         t.Folder("mine/in", 0755);
         t.Folder("open", 0777);
         t.Link("mine/in/rel", "../../open");
       },
       "mine/in/rel", "open"},
      {"root's link to his folder",
       [](OthersRule& t) {
         t.Folder("his", 0755, him);
         t.Folder("pub", 0755, root);
         t.Link("pub/l", "../his", root);
       },
       "pub/l", "his"},
      {"his folder with a line break, above the rider's",
       [lineBreak](OthersRule& t) {
         t.Folder(lineBreak, 0755, him);
         t.Folder(lineBreak + "/x", 0755);
       },
       lineBreak + "/x", "p\nq"},
      {"names with spaces, dashes, globs, quotes and $",
       [awkward](OthersRule& t) { t.Folder(awkward, 0755); }, awkward, nullptr},
      {"the same names, the last one open",
       [awkward](OthersRule& t) { t.Folder(awkward, 0777); }, awkward, "a b/-x/[*?]/it's/$(x)"},
      {"an ACL giving him write",
       [](OthersRule& t) {
         t.Folder("mine/acl", 0755);
         t.Acl("mine/acl", "u:nobody:rwx");
       },
       "mine/acl/x", "mine/acl"},
      {"an ACL giving him write, its mask taking it away",
       [](OthersRule& t) {
         t.Folder("mine/acl", 0755);
         t.Acl("mine/acl", "u:nobody:rwx,m:r-x");
       },
       "mine/acl/x", nullptr},
      {"an ACL giving his group write",
       [](OthersRule& t) {
         t.Folder("mine/acl", 0755);
         t.Acl("mine/acl", "g:nogroup:rwx");
       },
       "mine/acl", "mine/acl"},
      {"a default ACL giving him write, asked about the folder",
       [](OthersRule& t) {
         t.Folder("mine/dacl", 0755);
         t.Acl("mine/dacl", "d:u:nobody:rwx");
       },
       "mine/dacl", "mine/dacl"},
      {"a default ACL giving him write, a name not made yet in it",
       [](OthersRule& t) {
         t.Folder("mine/dacl", 0755);
         t.Acl("mine/dacl", "d:u:nobody:rwx");
       },
       "mine/dacl/new", "mine/dacl"},
      {"a default ACL above a folder made before it",
       [](OthersRule& t) {
         t.Folder("mine/dacl/old", 0755);
         t.Acl("mine/dacl", "d:u:nobody:rwx");
       },
       "mine/dacl/old", nullptr},
      {"the rider's private group may write",
       [](OthersRule& t) { t.Folder("mine/grp", 0775); }, "mine/grp", nullptr},
      {"the rider's private group may write, and he is a member",
       [](OthersRule& t) { t.Folder("mine/grp", 0775); }, "mine/grp", "mine/grp", false, true},
      {"a sticky folder, the next name the rider's",
       [](OthersRule& t) {
         t.Folder("st", 01777, root);
         t.Folder("st/mine", 0755);
       },
       "st/mine", nullptr},
      {"a sticky folder, the next name root's (the rider's clone in root's folder)",
       [](OthersRule& t) {
         t.Folder("st", 01777, root);
         t.Folder("st/roots", 0755, root);
         t.Folder("st/roots/clone", 0755);
       },
       "st/roots/clone", nullptr},
      {"a sticky folder, the next name his",
       [](OthersRule& t) {
         t.Folder("st", 01777, root);
         t.Folder("st/his", 0755, him);
       },
       "st/his/x", "st"},
      {"a sticky folder, the next name not made yet",
       [](OthersRule& t) { t.Folder("st", 01777, root); }, "st/new/x", "st"},
      {"a sticky folder, the next name not made yet, made by the caller",
       [](OthersRule& t) { t.Folder("st", 01777, root); }, "st/new/x", nullptr, true},
      {"a sticky folder, the next name the rider's link",
       [](OthersRule& t) {
         t.Folder("st", 01777, root);
         t.Folder("mine", 0755);
         t.Link("st/l", "../mine");
       },
       "st/l", nullptr},
      {"a sticky folder, the next name his link",
       [](OthersRule& t) {
         t.Folder("st", 01777, root);
         t.Folder("mine", 0755);
         t.Link("st/l", "../mine", him);
       },
       "st/l", "st"},
      {".. through his folder",
       [](OthersRule& t) {
         t.Folder("his", 0755, him);
         t.Folder("mine", 0755);
       },
       "his/../mine", "his"},
      {"a tree of the rider's, with a link to a folder of his own",
       [](OthersRule& t) {
         t.Folder("tree/sub", 0755);
         t.File("tree/sub/f", 0644);
         t.Folder("other", 0755);
         t.Link("tree/out", "../other");
       },
       "tree:tree", nullptr},
      {"a tree with his file",
       [](OthersRule& t) {
         t.Folder("tree/sub", 0755);
         t.File("tree/sub/f", 0644, him);
       },
       "tree:tree", "tree/sub/f"},
      {"a tree with a link out to his folder",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("his", 0777, him);
         t.Link("tree/videos", "../his");
       },
       "tree:tree", "his"},
      {"a tree with a link to his link",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("other", 0755);
         t.Folder("pub", 0755, root);
         t.Link("pub/his", "../other", him);
         t.Link("tree/l", "../pub/his");
       },
       "tree:tree", "pub/his"},
      {"a tree with a file with an ACL giving him write",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.File("tree/f", 0644);
         t.Acl("tree/f", "u:nobody:rw");
       },
       "tree:tree", "tree/f"},
      {"a tree with his folder with a line break",
       [lineBreak](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("tree/" + lineBreak, 0755, him);
       },
       "tree:tree", "tree/p\nq"},
      {"a tree with an open folder inside one the rider cannot read",
       [](OthersRule& t) {
         t.Folder("tree/closed/open", 0777);
         t.Folder("tree/closed", 0311);
       },
       "tree:tree", "tree/closed"},
      // A link in a tree that leads to a folder: that folder is judged as a
      // tree too, named by where it lies.
      {"a tree with a link to a folder of the rider's holding an open folder",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("mine/deep/open", 0777);
         t.Link("tree/videos", "../mine");
       },
       "tree:tree", "mine/deep/open"},
      {"a tree with a link to a folder of the rider's holding his file",
       [](OthersRule& t) {
         t.Folder("tree/sub", 0755);
         t.Folder("mine", 0755);
         t.File("mine/plugin.so", 0644, him);
         t.Link("tree/sub/platformthemes", t.fRoot / "mine");
       },
       "tree:tree", "mine/plugin.so"},
      {"a tree with a link through a link to a folder holding his file",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("one", 0755);
         t.Folder("two", 0755);
         t.File("two/f", 0644, him);
         t.Link("tree/l", "../one");
         t.Link("one/l", "../two");
       },
       "tree:tree", "two/f"},
      {"a tree with a link back to a folder above the link (a loop)",
       [](OthersRule& t) {
         t.Folder("tree/sub", 0755);
         t.Link("tree/sub/up", "..");
       },
       "tree:tree", "tree/sub/up"},
      {"a tree with a link out to a folder whose link leads back into the tree (a loop)",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("out", 0755);
         t.Link("tree/l", "../out");
         t.Link("out/back", "../tree");
       },
       "tree:tree", "out/back"},
      {"a tree with links between its own folders and to one folder twice",
       [](OthersRule& t) {
         t.Folder("tree/a", 0755);
         t.Folder("tree/b", 0755);
         t.Folder("other/in", 0755);
         t.Link("tree/a/tob", "../b");
         t.Link("tree/b/toa", "../a");
         t.Link("tree/a/out", "../../other/in");
         t.Link("tree/b/out", "../../other");
         t.Link("other/in/sibling", "../../tree/a/../b");
       },
       "tree:tree", nullptr},
      {"a tree with a link to a folder whose link leads to one holding a link above it (a loop)",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Folder("a", 0755);
         t.Folder("b/c", 0755);
         t.Link("tree/l", "../a");
         t.Link("a/l", "../b");
         t.Link("b/c/up", "..");
       },
       "tree:tree", "b/c/up"},
      {"a tree with a link to a folder 41 links in",
       [](OthersRule& t) {
         t.Folder("tree", 0755);
         t.Link("tree/l", "../f1");
         for (int i = 1; i <= 41; ++i) {
           t.Folder("f" + std::to_string(i), 0755);
           if (i <= 40) t.Link("f" + std::to_string(i) + "/l", "../f" + std::to_string(i + 1));
         }
       },
       "tree:tree", "f40/l"},
      {"a tree with links to folders of the rider's, in and out of it, and between two of them",
       [](OthersRule& t) {
         t.Folder("tree/a", 0755);
         t.Folder("tree/b", 0755);
         t.Folder("out1/x", 0755);
         t.Folder("out2", 0755);
         t.Link("tree/a/tob", "../b");
         t.Link("tree/b/toa", "../a");
         t.Link("tree/in", "../out1/x");
         t.Link("tree/all", "../out1");
         t.Link("out1/x/two", "../../out2");
         t.Link("out2/one", "../out1/x");
       },
       "tree:tree", nullptr},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    fRoot = fTop / ("row" + std::to_string(index++));
    ASSERT_TRUE(fs::create_directory(fRoot));
    row.Make(*this);
    if (HasFatalFailure()) return;
    const bool tree = row.Asked.rfind("tree:", 0) == 0;
    const fs::path asked = fRoot / (tree ? row.Asked.substr(5) : row.Asked);
    const Verdict scripts = Scripts(tree ? "others_tree" : "others_way", asked, row.Makes, row.GroupWithOther);
    const Verdict program = Program(tree, asked, row.Makes, row.GroupWithOther);
    for (const auto& [rule, verdict] : {std::pair{"scripts", scripts}, std::pair{"program", program}}) {
      if (row.Found == nullptr) {
        EXPECT_FALSE(verdict.Counts) << rule << " found " << verdict.Name << " (" << verdict.Why << ")";
      } else {
        EXPECT_TRUE(verdict.Counts) << rule << " found nothing";
        EXPECT_EQ(verdict.Name, (fRoot / row.Found).string()) << rule << ": " << verdict.Why;
      }
    }
  }
}

// Where getfacl is missing (the scripts run before any package is
// installed), a name with an ACL counts, whatever its entries say.
TEST_F(OthersRule, WithoutGetfaclTheScriptsCountANameWithAnAcl) {
  fRoot = fTop / "row";
  ASSERT_TRUE(fs::create_directory(fRoot));
  Folder("mine/acl", 0755);
  Acl("mine/acl", "u:nobody:rwx,m:r-x");
  EXPECT_EQ(AsRider("others_getfacl=; others_way \"$2\" && printf %s \"$others_name\" || true", fRoot / "mine/acl"),
            (fRoot / "mine/acl").string());

}

// Run by root for the rider (sudo), the scripts look at the names as the
// rider: a folder of the rider's that the rider cannot list counts, though
// root could list it (as a home on NFS with root squashed is seen by the
// rider, not by root).
TEST_F(OthersRule, RunByRootForTheRiderTheScriptsLookAsTheRider) {
  fRoot = fTop / "row";
  ASSERT_TRUE(fs::create_directory(fRoot));
  Folder("tree/closed/open", 0777);
  Folder("tree/closed", 0311);
  const fs::path library = fs::path(ZELVO_SOURCE_DIR) / "scripts" / "lib" / "others.sh";
  const std::string command =
      "bash -c " +
      Quoted("source \"$1\"; others_rider \"$(id -u daemon)\"; others_tree \"$2\" && printf %s \"$others_name\"") +
      " _ " + Quoted(library.string()) + " " + Quoted((fRoot / "tree").string());
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(std::string(buffer, n), (fRoot / "tree/closed").string());
}

// The scripts leave the build folder out of the checkout's tree (it is
// judged on its own): by its name alone, whatever the checkout's name
// holds (*, ?, [ would be a pattern to find's -path).
TEST_F(OthersRule, TheScriptsLeaveOutTheBuildFolderByItsNameAlone) {
  for (const std::string checkout : {"c*", "c?", "c[h]", "c\\*"}) {
    SCOPED_TRACE(checkout);
    fRoot = fTop / ("row" + std::to_string(std::hash<std::string>{}(checkout)));
    ASSERT_TRUE(fs::create_directory(fRoot));
    Folder(checkout + "/build", 0755);
    File(checkout + "/build/f", 0644, static_cast<int>(fOther));
    const auto found = [&]() {
      return AsRider("others_tree \"$2\" \"$2/build\" && printf %s \"$others_name\" || true", fRoot / checkout);
    };
    EXPECT_EQ(found(), "") << "the build folder is left out";
    // A folder whose way the pattern would also match is not.
    Folder(checkout + "/x/build", 0755);
    File(checkout + "/x/build/f", 0644, static_cast<int>(fOther));
    EXPECT_EQ(found(), (fRoot / checkout / "x/build/f").string());
  }
}

// How the scripts print a name (scripts/lib/say.sh said, others_quote,
// others_printable): each character that cannot be shown as it is shown as
// one "?" in a sentence, and no command for it. A control character (C0 and
// DEL, C1 U+0080 to U+009F: CSI is an escape to many terminals, and a stray
// byte 0x80 to 0x9F, which a terminal reading Latin-1 takes as one) is what
// the install refuses in a folder's name; any other byte that is not part
// of a UTF-8 character (a Latin-1 letter) only cannot be shown. Printable
// characters, however many bytes they take, are shown and quoted as they
// are.
TEST(ScriptsPrintingAName, WhatIsNotPrintableIsShownAsAQuestionMarkAndNeverQuoted) {
  enum Holds { kPrintable, kControl, kNotUtf8 };  // others_printable's status
  struct {
    const char* What;
    std::string Name;
    std::string Said;  // what said prints; quoted as it is when it equals Name
    Holds Found;
    std::string Unshown;  // what others_printable says it found first
  } const kCases[] = {
      {"plain", "/home/r/zelvo", "/home/r/zelvo", kPrintable, ""},
      {"a quote", "/home/r's", "/home/r's", kPrintable, ""},
      {"two, three and four bytes", "/h\xC3\xA9/\xE2\x9C\x93/\xF0\x9F\x9A\xB2", "/h\xC3\xA9/\xE2\x9C\x93/\xF0\x9F\x9A\xB2",
       kPrintable, ""},
      {"no-break space, the first after the C1 controls", "a\xC2\xA0" "b", "a\xC2\xA0" "b", kPrintable, ""},
      {"a line break, a tab, an escape", "a\nb\tc\x1B[2Jd", "a?b?c?[2Jd", kControl, "a line break"},
      {"DEL", "a\x7F" "b", "a?b", kControl, "DEL"},
      {"CSI, U+009B", "a\xC2\x9B" "2Jb", "a?2Jb", kControl, "U+009B, a C1 control"},
      {"NEL and U+0080", "a\xC2\x85\xC2\x80" "b", "a??b", kControl, "U+0085, a C1 control"},
      {"a raw 0x9B", "a\x9B" "2Jb", "a?2Jb", kControl, "the byte 0x9B, a C1 control where bytes are read as Latin-1"},
      {"a Latin-1 name", "/home/rider/dat\xE9n", "/home/rider/dat?n", kNotUtf8, "the byte 0xE9"},
      {"a Latin-1 name with a control character after", "dat\xE9n\x01", "dat?n?", kControl, "U+0001"},
      {"a lead byte cut off", "a\xE2\x9C", "a??", kControl,
       "the byte 0x9C, a C1 control where bytes are read as Latin-1"},
      {"an overlong slash", "a\xC0\xAF" "b", "a??b", kNotUtf8, "the byte 0xC0"},
      {"a surrogate", "a\xED\xA0\x80" "b", "a???b", kControl,
       "the byte 0x80, a C1 control where bytes are read as Latin-1"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80", "a????", kControl,
       "the byte 0x90, a C1 control where bytes are read as Latin-1"},
  };
  const fs::path lib = fs::path(ZELVO_SOURCE_DIR) / "scripts" / "lib";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    const std::string command =
        "bash -c " +
        Quoted("source \"$1/say.sh\"; said \"$2\"; printf '\\0'; others_quote \"$2\"; printf '\\0%s' \"$?\"; "
               "others_printable \"$2\"; printf '\\0%s\\0%s' \"$?\" \"$others_unshown\"") +
        " _ " + Quoted(lib.string()) + " " + Quoted(c.Name);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    const std::string printable = c.Said == c.Name ? Quoted(c.Name) + std::string(1, '\0') + "0" : std::string(1, '\0') + "1";
    EXPECT_EQ(output, c.Said + std::string(1, '\0') + printable + std::string(1, '\0') + std::to_string(c.Found) +
                          std::string(1, '\0') + c.Unshown);
  }
}

}  // namespace
