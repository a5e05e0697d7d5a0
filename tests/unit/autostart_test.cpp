// The XDG autostart entry behind "start at login", in folders of the test's own: what the user's
// and the system's entries say decides whether the program starts, switching writes or removes
// the user's entry (or hides the system's), and the entry starts the program by its full path,
// quoted where need be, and names it as its TryExec so that it starts nothing once removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/XdgAutostart.h"

namespace {

namespace fs = std::filesystem;
using platform::XdgAutostart;

constexpr const char* kId = "org.spotlumen.Spotlumen";

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/spotlumen-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        program = root / "bin" / "spotlumen";
        write(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(root); }

    XdgAutostart item(const fs::path& prog) const {
        return XdgAutostart(kId, prog, root / "home", {root / "etc1", root / "etc2"});
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path systemEntry(const char* dir = "etc2") const {
        return root / dir / "autostart" / (std::string(kId) + ".desktop");
    }
    std::string systemText(const std::string& extra = "") const {
        return "[Desktop Entry]\nType=Application\nName=Spotlumen\nExec=spotlumen\n" + extra;
    }

    fs::path root, program;
};

TEST_F(Autostart, SwitchingOnWritesAnEntryThatStartsTheProgramByItsPathAndOffRemovesIt) {
    XdgAutostart login = item(program);
    EXPECT_FALSE(login.enabled());
    ASSERT_TRUE(login.setEnabled(true));
    EXPECT_TRUE(login.enabled());
    EXPECT_EQ(login.userEntry(), root / "home" / "autostart" / "org.spotlumen.Spotlumen.desktop");
    const std::string text = read(login.userEntry());
    EXPECT_NE(text.find("\nExec=" + program.string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + program.string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
    EXPECT_FALSE(fs::exists(login.userEntry().string() + ".new")) << "the file written beside it is left";
    // On again rewrites it whole; off takes it away.
    ASSERT_TRUE(login.setEnabled(true));
    ASSERT_TRUE(login.setEnabled(false));
    EXPECT_FALSE(fs::exists(login.userEntry()));
    EXPECT_FALSE(login.enabled());
    EXPECT_TRUE(login.setEnabled(false)) << "off when already off";
}

// Removed (a package purged), the program is not started by the entry the user keeps.
TEST_F(Autostart, AnEntryLeftBehindByARemovedProgramStartsNothing) {
    XdgAutostart login = item(program);
    ASSERT_TRUE(login.setEnabled(true));
    fs::remove(program);
    EXPECT_FALSE(login.enabled());
    EXPECT_FALSE(platform::autostartEntryRuns(read(login.userEntry())));
}

// The system's entry (a packager's) starts it for everyone; the user's entry of the same name
// decides for that user: off hides the system's, on shows it again.
TEST_F(Autostart, TheUsersEntryOverridesTheSystemsOfTheSameName) {
    write(systemEntry(), systemText("TryExec=" + program.string() + "\n"));
    XdgAutostart login = item(program);
    EXPECT_TRUE(login.enabled());
    ASSERT_TRUE(login.setEnabled(false));
    EXPECT_FALSE(login.enabled());
    EXPECT_NE(read(login.userEntry()).find("\nHidden=true\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(systemEntry())) << "the system's entry was touched";
    ASSERT_TRUE(login.setEnabled(true));
    EXPECT_TRUE(login.enabled());
    EXPECT_EQ(read(login.userEntry()).find("Hidden"), std::string::npos);
}

TEST_F(Autostart, WhatAnEntrySaysDecidesWhetherItRuns) {
    struct Case {
        const char* name;
        std::string text;
        bool runs;
    };
    const std::vector<Case> cases{
        {"plain", systemText(), true},
        {"hidden", systemText("Hidden=true\n"), false},
        {"hidden, spaced", systemText("Hidden = true\n"), false},
        {"not hidden", systemText("Hidden=false\n"), true},
        {"switched off for GNOME", systemText("X-GNOME-Autostart-enabled=false\n"), false},
        {"its program there", systemText("TryExec=" + program.string() + "\n"), true},
        {"its program gone", systemText("TryExec=" + (root / "nowhere").string() + "\n"), false},
        {"a program in PATH", systemText("TryExec=sh\n"), true},
        {"a program not in PATH", systemText("TryExec=spotlumen-that-is-not-installed\n"), false},
        {"another group's key", systemText() + "[Desktop Action x]\nHidden=true\n", true},
        {"CRLF lines", "[Desktop Entry]\r\nType=Application\r\nHidden=true\r\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::autostartEntryRuns(c.text), c.runs) << c.name;
}

// The first system folder that holds the entry is the one that counts.
TEST_F(Autostart, TheFirstSystemFolderWins) {
    write(systemEntry("etc1"), systemText("Hidden=true\n"));
    write(systemEntry("etc2"), systemText());
    EXPECT_FALSE(item(program).enabled());
}

// A path with spaces or quotes is one quoted argument of Exec; TryExec holds it as it is.
TEST_F(Autostart, APathWithSpacesAndQuotesIsQuotedInExec) {
    const fs::path odd = root / "my apps" / "spot\"lumen$ 100%";
    write(odd, "#!/bin/sh\n");
    fs::permissions(odd, fs::perms::owner_all);
    XdgAutostart login = item(odd);
    ASSERT_TRUE(login.setEnabled(true));
    const std::string text = read(login.userEntry());
    const std::string dir = (root / "my apps").string();
    EXPECT_NE(text.find("\nExec=\"" + dir + "/spot\\\\\"lumen\\\\$ 100%%\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + odd.string() + "\n"), std::string::npos) << text;
    EXPECT_TRUE(login.enabled());
}

// Where the folder cannot be made (a file stands in its place), the switch is refused and
// nothing changes.
TEST_F(Autostart, AFolderThatCannotBeMadeRefusesTheSwitch) {
    write(root / "home" / "autostart", "not a folder");
    XdgAutostart login = item(program);
    EXPECT_FALSE(login.setEnabled(true));
    EXPECT_EQ(read(root / "home" / "autostart"), "not a folder");
    EXPECT_FALSE(login.setEnabled(false)) << "nothing to remove, and nothing removed";
}

}  // namespace
