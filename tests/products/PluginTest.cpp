/*
 * Checks how Plugin turns a family name into candidate files across the VST2, Digidesign, Avid,
 * VST3, AAX and CLAP folders, how it reads versions from fake binaries written into those folders,
 * and what uninstall removes. Each test runs inside a sandbox, with a NoElevation made in SetUp
 * and dropped in TearDown. Tests read its launch count to show that an uninstall asked nothing of
 * the elevated side. The helpers turn sandbox-relative names into files, build format flags, and
 * turn file lists into path strings for comparison.
 */
#include "FilesTestSupport.h"
#include "TestSupport.h"

#include "products/Plugin.h"
#include "modules/core/Registry.h"
#include "modules/platform/Platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

using halvane::test::writeFakeBinary;

namespace
{
    class PluginTest : public halvane::test::SandboxTest
    {
    protected:
        // The base SetUp runs first and the elevation object is made fresh after it, so the launch
        // count a test reads covers only that test.
        void SetUp() override
        {
            SandboxTest::SetUp();
            elevation = std::make_unique<halvane::test::NoElevation>();
        }

        // Runs in the reverse order of SetUp: the elevation object is released before the sandbox
        // is torn down.
        void TearDown() override
        {
            elevation.reset();
            SandboxTest::TearDown();
        }

        // Resolves a name under the sandbox without creating anything, so callers create the
        // folders and files they need.
        juce::File dir (const juce::String& relative) const   { return juce::File (juce::String (sandbox())).getChildFile (relative); }

        // Sets only the four format flags; every other field of Formats keeps its default.
        static Plugin::Formats formats (bool vst2, bool vst3, bool aax, bool clap)
        {
            Plugin::Formats f;
            f.hasVst2 = vst2; f.hasVst3 = vst3; f.hasAax = aax; f.hasClap = clap;
            return f;
        }

        // Full path names make EXPECT_EQ compare plain strings and print readable paths when a
        // list differs.
        static juce::StringArray paths (const juce::Array<juce::File>& files)
        {
            juce::StringArray out;
            for (auto& f : files)
                out.add (f.getFullPathName());
            return out;
        }

        // Held by pointer so SetUp can replace it for each test; the tests read launches() from
        // it.
        std::unique_ptr<halvane::test::NoElevation> elevation;
    };
}

TEST_F (PluginTest, FileBaseNameCapitalisesFirstLetterOnly)
{
    // Only the first letter is raised and the rest is lowered, so "mESKAR fx" gives "Meskar fx"
    // and an empty name stays empty.
    EXPECT_EQ (Plugin::getFileBaseName ("VARNEL"), "Varnel");
    EXPECT_EQ (Plugin::getFileBaseName ("varnel"), "Varnel");
    EXPECT_EQ (Plugin::getFileBaseName ("mESKAR fx"), "Meskar fx");
    EXPECT_EQ (Plugin::getFileBaseName (""), "");
}

TEST_F (PluginTest, CandidatesInOrderWithAndWithoutRegisteredFolder)
{
    const auto custom = dir ("custom vst");
    const auto programFiles = platform::programFilesFolder();
    // The file names come from the first argument through getFileBaseName, so "VARNEL" gives
    // Varnel.dll, Varnel.vst3 and the other names.
    const Plugin plugin ("VARNEL", "Varnel", custom, formats (true, true, true, true));

    // Eight entries in a fixed order: the folder in force, the default VST2 folder, the two
    // Digidesign files, the Avid bundle, then the VST3, AAX and CLAP folders.
    const juce::StringArray expected {
        custom.getChildFile ("Varnel.dll").getFullPathName(),
        platform::vst2Folder().getChildFile ("Varnel.dll").getFullPathName(),
        programFiles.getChildFile ("Digidesign/DAE/Plug-Ins/Varnel.dpm").getFullPathName(),
        programFiles.getChildFile ("Digidesign/DAE/Plug-Ins/Varnel.dpm.rsr").getFullPathName(),
        programFiles.getChildFile ("Avid/Audio/Plug-Ins/Varnel.aaxplugin").getFullPathName(),
        platform::vst3Folder().getChildFile ("Varnel.vst3").getFullPathName(),
        platform::aaxFolder().getChildFile ("Varnel.aaxplugin").getFullPathName(),
        platform::clapFolder().getChildFile ("Varnel.clap").getFullPathName()
    };
    EXPECT_EQ (paths (plugin.getFiles()), expected);

    // The registered folder counts only while it holds the flagship's binary.
    const auto registered = dir ("registered");
    registered.createDirectory();
    ASSERT_TRUE (Tamsor::setRegistryValue (Tamsor::RegistryScope::machine, "Software\\VST", "VSTPluginsPath",
                                             registered.getFullPathName()));
    // An empty registered folder is ignored: getDefaultVst2Folder still gives an empty File and
    // the list stays the same.
    EXPECT_EQ (Plugin::getDefaultVst2Folder(), juce::File());
    EXPECT_EQ (paths (plugin.getFiles()), expected);

    // A binary under a lowercase name is enough to make the registered folder count.
    ASSERT_TRUE (writeFakeBinary (registered.getChildFile ("varnel.dll"), "1.0.0"));
    EXPECT_EQ (Plugin::getDefaultVst2Folder(), registered);
    auto withRegistered = expected;
    // The registered entry sits at index 1, after the folder in force and before the default VST2
    // folder, so the list grows to nine.
    withRegistered.insert (1, registered.getChildFile ("Varnel.dll").getFullPathName());
    EXPECT_EQ (paths (plugin.getFiles()), withRegistered);

    // The VST2 folder in force equal to the registered one: listed twice, as
    // the registered entry is always added.
    const Plugin same ("Varnel", "Varnel", registered, {});
    const auto files = same.getFiles();
    ASSERT_GE (files.size(), 2);
    EXPECT_EQ (files[0], registered.getChildFile ("Varnel.dll"));
    EXPECT_EQ (files[1], registered.getChildFile ("Varnel.dll"));

    // The default VST2 folder as the folder in force is not listed twice.
    const Plugin defaultFolder ("Meskar", "Meskar", platform::vst2Folder(), {});
    // Eight rather than nine: the registered folder still holds varnel.dll and so stays listed,
    // but the default folder appears only once.
    EXPECT_EQ (defaultFolder.getFiles().size(), 8);
}

TEST_F (PluginTest, FormatsBundlesAndVersions)
{
    const auto vst2 = dir ("vst2");
    const Plugin plugin ("MESKAR", "Meskar 2", vst2, formats (true, true, true, true));

    // Nothing installed: one entry per format, ordered by name, none existing.
    auto entries = plugin.getFormatFolders();
    // There is one entry per flagged format, sorted by format name rather than by folder order.
    ASSERT_EQ (entries.size(), 4);
    EXPECT_EQ (entries[0].format, "AAX");
    EXPECT_EQ (entries[1].format, "CLAP");
    EXPECT_EQ (entries[2].format, "VST");
    EXPECT_EQ (entries[3].format, "VST3");
    for (auto& e : entries)
    {
        EXPECT_FALSE (e.exists);
        EXPECT_EQ (e.version, "");
    }
    EXPECT_FALSE (plugin.isInstalled());
    EXPECT_EQ (plugin.getInstalledPath(), "");

    // A single-file VST3 is the binary itself.
    ASSERT_TRUE (writeFakeBinary (platform::vst3Folder().getChildFile ("Meskar.vst3"), "2.1.7"));
    entries = plugin.getFormatFolders();
    EXPECT_TRUE (entries[3].exists);
    EXPECT_EQ (entries[3].version, "2.1.7");
    EXPECT_TRUE (plugin.isInstalled());
    // getInstalledPath answers with the version read from the first existing format, here the VST3
    // file.
    EXPECT_EQ (plugin.getInstalledPath(), "2.1.7");

    // A VST3 bundle: the binary inside it.
    platform::vst3Folder().getChildFile ("Meskar.vst3").deleteFile();
    const auto bundle = platform::vst3Folder().getChildFile ("Meskar.vst3");
    ASSERT_TRUE (writeFakeBinary (bundle.getChildFile ("Contents/x86_64-win/Meskar.vst3"), "2.1.8.44"));
    entries = plugin.getFormatFolders();
    EXPECT_TRUE (entries[3].exists);
    EXPECT_EQ (entries[3].version, "2.1.8");

    // AAX inside its bundle, CLAP and VST2 as files; the first existing format answers.
    ASSERT_TRUE (writeFakeBinary (platform::aaxFolder().getChildFile ("Meskar.aaxplugin/Contents/x64/Meskar.aaxplugin"), "2.1.8"));
    ASSERT_TRUE (writeFakeBinary (platform::clapFolder().getChildFile ("Meskar.clap"), "2.1.8"));
    ASSERT_TRUE (writeFakeBinary (vst2.getChildFile ("Meskar.dll"), "2.1.8"));
    // AAX sorts first and now exists, so its version answers; every format stands at 2.1.8 here.
    EXPECT_EQ (plugin.getInstalledPath(), "2.1.8");
    EXPECT_TRUE (plugin.isInstalledAtVersion ("2.1.8"));
    EXPECT_FALSE (plugin.isInstalledAtVersion ("2.1.9"));

    // One format at another version, or without a version, is not applied.
    ASSERT_TRUE (writeFakeBinary (platform::clapFolder().getChildFile ("Meskar.clap"), "2.1.7"));
    // isInstalledAtVersion needs every flagged format at exactly the given version, so one CLAP at
    // 2.1.7 is enough to fail.
    EXPECT_FALSE (plugin.isInstalledAtVersion ("2.1.8"));
    ASSERT_TRUE (writeFakeBinary (platform::clapFolder().getChildFile ("Meskar.clap"), ""));
    // Index 1 is CLAP in the sorted order; a binary with no version stamp reads as an empty
    // version.
    EXPECT_EQ (plugin.getFormatFolders()[1].version, "");
    EXPECT_FALSE (plugin.isInstalledAtVersion ("2.1.8"));

    // One format missing.
    ASSERT_TRUE (writeFakeBinary (platform::clapFolder().getChildFile ("Meskar.clap"), "2.1.8"));
    vst2.getChildFile ("Meskar.dll").deleteFile();
    // A missing VST2 binary fails the check even though the other three formats match.
    EXPECT_FALSE (plugin.isInstalledAtVersion ("2.1.8"));

    // Without format flags: no formats, no version, but still installed.
    const Plugin bare ("MESKAR", "Meskar", vst2, {});
    EXPECT_TRUE (bare.getFormatFolders().isEmpty());
    EXPECT_EQ (bare.getInstalledPath(), "");
    EXPECT_TRUE (bare.isInstalled());
    EXPECT_TRUE (bare.isInstalledAtVersion ("9.9.9"));
}

TEST_F (PluginTest, UninstallRemovesOnlyTheCandidates)
{
    const auto vst2 = dir ("vst2");
    const Plugin plugin ("Varnel", "Varnel", vst2, formats (true, true, true, true));

    // Each format's binary where it goes, under its own name; a bundle (a
    // folder) goes whole.
    const auto programFiles = platform::programFilesFolder();
    // A non-null binaryInBundle marks the entry as a folder; the binary is written inside it and
    // the entry itself must go.
    const struct { juce::File entry; const char* binaryInBundle; } ours[] = {
        { vst2.getChildFile ("Varnel.dll"), nullptr },
        { platform::vst2Folder().getChildFile ("Varnel.dll"), nullptr },
        { programFiles.getChildFile ("Digidesign/DAE/Plug-Ins/Varnel.dpm"), nullptr },
        { programFiles.getChildFile ("Digidesign/DAE/Plug-Ins/Varnel.dpm.rsr"), nullptr },
        { programFiles.getChildFile ("Avid/Audio/Plug-Ins/Varnel.aaxplugin"), "Contents/x64/Varnel.aaxplugin" },
        { platform::vst3Folder().getChildFile ("Varnel.vst3"), "Contents/x86_64-win/Varnel.vst3" },
        { platform::aaxFolder().getChildFile ("Varnel.aaxplugin"), "Contents/x64/Varnel.aaxplugin" },
        { platform::clapFolder().getChildFile ("Varnel.clap"), nullptr },
    };
    // Neighbours that differ from the candidates only by family name or by an extra extension must
    // survive the uninstall.
    const juce::Array<juce::File> others {
        vst2.getChildFile ("Meskar.dll"),
        vst2.getChildFile ("Varnel.txt"),
        platform::vst3Folder().getChildFile ("Meskar.vst3/Contents/x86_64-win/Meskar.vst3"),
        platform::clapFolder().getChildFile ("Meskar.clap"),
        platform::clapFolder().getChildFile ("Varnel.clap.txt"),
        programFiles.getChildFile ("Digidesign/DAE/Plug-Ins/Other.dpm")
    };
    for (const auto& f : ours)
        ASSERT_TRUE (writeFakeBinary (f.binaryInBundle != nullptr ? f.entry.getChildFile (f.binaryInBundle) : f.entry, "1.0.0"));
    for (auto& f : others)
        ASSERT_TRUE (writeFakeBinary (f, "1.0.0"));

    ASSERT_TRUE (plugin.isInstalled());
    plugin.uninstall();

    EXPECT_FALSE (plugin.isInstalled());
    for (const auto& f : ours)
        EXPECT_FALSE (f.entry.exists()) << f.entry.getFullPathName();
    for (auto& f : others)
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
    // Emptied format folders stay in place; only the entries inside them are removed.
    EXPECT_TRUE (platform::vst3Folder().isDirectory());
    EXPECT_TRUE (platform::clapFolder().isDirectory());
    EXPECT_EQ (elevation->launches(), 0);   // everything was ours to delete
}

TEST_F (PluginTest, AClapOnlyInstallIsInstalledAndUninstalled)
{
    // Whatever the format flags say: the binary is looked for, and removed, in the CLAP folder.
    const auto clap = platform::clapFolder().getChildFile ("Tallow.clap");
    // The flag is tried both ways to show that the CLAP lookup and its removal do not depend on
    // hasClap.
    for (const bool flagged : { true, false })
    {
        const Plugin plugin ("TALLOW", "Tallow FX", dir ("vst2"), formats (false, false, false, flagged));
        ASSERT_TRUE (writeFakeBinary (clap, "1.2.0"));

        EXPECT_TRUE (plugin.isInstalled()) << flagged;
        EXPECT_TRUE (plugin.isInstalledAtVersion ("1.2.0")) << flagged;
        plugin.uninstall();
        EXPECT_FALSE (clap.exists()) << flagged;
        EXPECT_FALSE (plugin.isInstalled()) << flagged;
    }

    // The CLAP folder is one the binaries go to; a bundle-like name beside it is not the binary.
    const Plugin plugin ("TALLOW", "Tallow FX", dir ("vst2"), {});
    EXPECT_TRUE (plugin.liesInFormatFolder (clap));
    // Only direct children of a format folder count; the same name one level deeper is not a
    // binary of this plugin.
    EXPECT_FALSE (plugin.liesInFormatFolder (platform::clapFolder().getChildFile ("Sub/Tallow.clap")));
    EXPECT_TRUE (Plugin::getPluginFolders (dir ("vst2")).contains (platform::clapFolder()));
}

TEST_F (PluginTest, UninstallNeverLeavesThePluginFolders)
{
    // Family names that climb out of the plug-in folders or name a place of
    // their own: every binary they would stand for stays, bundles included,
    // and nothing is asked of the elevated side either.
    const auto absolute = juce::File ("/tmp/halvane-plugin-outside-" + juce::String (::getpid()));
    // Each family name turns the candidate paths into places outside the format folders: one or
    // two levels up, or an absolute folder.
    const struct { const char* what; juce::String family; } cases[] = {
        { "climbing", "../x" },
        { "deeper", "../../x" },
        { "an absolute path", absolute.getChildFile ("x").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        const Plugin plugin (c.family, "X", dir ("vst2"), formats (true, true, true, true));
        juce::Array<juce::File> placed;
        for (auto& f : plugin.getFiles())
        {
            // Bundle candidates are given a file inside them so that they exist as folders, as a
            // real bundle would.
            const auto inside = f.getFullPathName().endsWith (".vst3") || f.getFullPathName().endsWith (".aaxplugin")
                                    ? f.getChildFile ("Contents/x64/x.bin") : f;
            // createDirectory is asked to succeed, so a path that cannot be prepared stops the
            // case instead of passing it silently.
            ASSERT_TRUE (inside.getParentDirectory().createDirectory()) << inside.getFullPathName();
            ASSERT_TRUE (inside.replaceWithText ("not a binary of ours")) << inside.getFullPathName();
            placed.add (inside);
        }

        plugin.uninstall();

        for (auto& f : placed)
            EXPECT_TRUE (f.existsAsFile()) << c.what << ": " << f.getFullPathName();
        // The launch count is read once per case, so any elevated request made by an earlier case
        // also shows up here.
        EXPECT_EQ (elevation->launches(), 0) << c.what;
    }

    // The absolute folder lies outside the sandbox, so the test removes it itself once all cases
    // have run.
    absolute.deleteRecursively();
}
