// The data folder: where relative names are put, and the executable's folder.
//
// ofSetDataPathRoot changes the working directory and the root for the whole process; the
// tests that call it put the working directory back. The test of the root as it is before
// any call comes first in this file (and under ctest each test has a process of its own).

#include "ofKitInternal.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

std::string workingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// The folder of this test program, found without the kit: /proc/self/exe up to its last '/'.
std::string ownFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// A relative root (as before ofSetDataPathRoot, or when the executable cannot be found):
// relative names go under it, and an absolute result also needs the working directory.
TEST(DataPathBeforeTheRootIsSet, IsRelativeToTheWorkingDirectory) {
    const std::string root = ofGetDataPathRoot();
    ASSERT_FALSE(root.empty());
    ASSERT_NE(root[0], '/') << "the root was set by an earlier test in this process";
    const std::string cwd = workingDirectory();

    EXPECT_EQ(ofToDataPath("shot.png"), root + "shot.png");
    EXPECT_EQ(ofToDataPath("shot.png", true), cwd + "/" + root + "shot.png");
    EXPECT_EQ(ofToDataPath(""), root);
    EXPECT_EQ(ofToDataPath("", true), cwd + "/" + root);
    // Already under the root: left alone, but still made absolute.
    EXPECT_EQ(ofToDataPath(root + "shot.png"), root + "shot.png");
    EXPECT_EQ(ofToDataPath(root + "shot.png", true), cwd + "/" + root + "shot.png");
    EXPECT_EQ(ofToDataPath("/tmp/shot.png", true), "/tmp/shot.png");
}

class DataPath : public testing::Test {
protected:
    void SetUp() override {
        startingDirectory_ = workingDirectory();
        ASSERT_FALSE(startingDirectory_.empty());
        folder_ = ownFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { ASSERT_EQ(chdir(startingDirectory_.c_str()), 0); }

    std::string startingDirectory_;
    std::string folder_;
};

TEST_F(DataPath, SetRootPutsItInTheExecutablesFolderAndMovesThere) {
    ASSERT_EQ(chdir("/"), 0);
    ofSetDataPathRoot("data/");
    EXPECT_EQ(ofGetDataPathRoot(), folder_ + "data/");
    EXPECT_EQ(workingDirectory() + "/", folder_);

    ofSetDataPathRoot("../elsewhere/");
    EXPECT_EQ(ofGetDataPathRoot(), folder_ + "../elsewhere/");
}

struct PathCase {
    std::string path;     // "@" stands for the root
    std::string relative; // the result, "@" for the root
    std::string absolute; // the result with makeAbsolute, "." for the working directory
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << "\"" << c.path << "\""; }

std::string expand(const std::string& pattern, const std::string& root, const std::string& cwd) {
    if (pattern.rfind("@", 0) == 0) {
        return root + pattern.substr(1);
    }
    if (pattern.rfind(".", 0) == 0) {
        return cwd + pattern.substr(1);
    }
    return pattern;
}

class DataPathNames : public DataPath, public testing::WithParamInterface<PathCase> {};

// With the root as the program sets it (absolute): relative names go under the root, names
// that are absolute, drive-style ("c:...") or already under the root stay as they are.
TEST_P(DataPathNames, AreResolvedAgainstTheRoot) {
    ofSetDataPathRoot("data/");
    const std::string root = ofGetDataPathRoot();
    ASSERT_EQ(root, folder_ + "data/");
    const std::string cwd = workingDirectory();
    const PathCase& c = GetParam();
    const std::string path = expand(c.path, root, cwd);

    EXPECT_EQ(ofToDataPath(path), expand(c.relative, root, cwd)) << "for " << path;
    EXPECT_EQ(ofToDataPath(path, true), expand(c.absolute, root, cwd)) << "for " << path;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DataPathNames,
    testing::Values(PathCase{"", "@", "@"}, PathCase{"shot.png", "@shot.png", "@shot.png"},
                    PathCase{"x", "@x", "@x"},
                    PathCase{"sub/shot.png", "@sub/shot.png", "@sub/shot.png"},
                    // Looks like the root's own text, but is not under the root.
                    PathCase{"data/shot.png", "@data/shot.png", "@data/shot.png"},
                    PathCase{"@shot.png", "@shot.png", "@shot.png"},
                    PathCase{"/tmp/shot.png", "/tmp/shot.png", "/tmp/shot.png"},
                    PathCase{"/", "/", "/"},
                    // A second character ':' reads as a drive letter: not relative.
                    PathCase{"C:\\shots\\a.png", "C:\\shots\\a.png", "./C:\\shots\\a.png"},
                    PathCase{"a:", "a:", "./a:"},
                    // ':' first is an ordinary name.
                    PathCase{":a", "@:a", "@:a"}, PathCase{"ab:c", "@ab:c", "@ab:c"}));

struct FolderCase {
    const char* executable;
    const char* folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << "\"" << c.executable << "\""; }

class FolderOfExecutable : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderOfExecutable, KeepsEveryPieceButTheLast) {
    EXPECT_EQ(ofFolderOfExecutable(GetParam().executable), GetParam().folder)
        << "for " << GetParam().executable;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FolderOfExecutable,
    testing::Values(FolderCase{"/a//b/Sonorbit", "/a/b/"},
                    FolderCase{"/opt/demo/Sonorbit", "/opt/demo/"},
                    FolderCase{"//a///b////Sonorbit", "/a/b/"},
                    // A trailing slash leaves no empty last piece: "b" is the last one.
                    FolderCase{"/a/b/", "/a/"}, FolderCase{"/a/b//", "/a/"},
                    FolderCase{"/Sonorbit", "/"}, FolderCase{"Sonorbit", "/"},
                    FolderCase{"rel/dir/Sonorbit", "/rel/dir/"}, FolderCase{"", "/"},
                    FolderCase{"///", "/"}));

} // namespace
