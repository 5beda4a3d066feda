/*
 * Works out where one plug-in family's binaries lie across the VST2, VST3, AAX and CLAP folders
 * and two more plug-in folders under the program files folder, all named from a base name built
 * from the family. getFiles gathers candidate paths, which isInstalled probes and uninstall
 * deletes, but uninstall first checks each one with liesInFormatFolder against the folders from
 * getPluginFolders and sends all accepted deletions as one elevated operation. getFormatFolders
 * maps each format the plug-in declares to its binary and reads that binary's file version, and
 * getInstalledPath and isInstalledAtVersion build on it.
 */
#include "Plugin.h"
#include "ProductElevation.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Logging.h"
#include "modules/core/Registry.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <map>

namespace
{
    // Paths are compared without regard to case, so two spellings of one path count once.
    bool containsIgnoringCase (const juce::Array<juce::File>& files, const juce::File& file)
    {
        for (const auto& f : files)
            if (f.getFullPathName().equalsIgnoreCase (file.getFullPathName()))
                return true;
        return false;
    }

    /** Common Files (x86) stand-in: the program files folder. */
    juce::File commonFilesX86()    { return platform::programFilesFolder(); }
}

Plugin::Plugin (const juce::String& familyName, const juce::String& name, const juce::File& vst2, Formats formats)
    : family (familyName),
      displayName (name),
      fileBaseName (getFileBaseName (familyName)),
      vst2Folder (vst2),
      hasVst2 (formats.hasVst2),
      hasVst3 (formats.hasVst3),
      hasAu (formats.hasAu),
      hasAax (formats.hasAax),
      hasClap (formats.hasClap)
{
}

// The first character is made upper case and the rest lower case: "reVERB" gives "Reverb". An
// empty family gives an empty name, which liesInFormatFolder refuses.
juce::String Plugin::getFileBaseName (const juce::String& family)
{
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
}

// The machine-wide registered VST2 folder counts only when it is an absolute path to an existing
// folder that holds "varnel.dll". Otherwise the empty file is returned, which callers treat as no
// folder.
juce::File Plugin::getDefaultVst2Folder()
{
    const auto value = Tamsor::getRegistryValue (Tamsor::RegistryScope::machine, "Software\\VST", "VSTPluginsPath");
    if (! value || ! juce::File::isAbsolutePath (*value))
        return {};

    const juce::File folder (*value);
    if (folder.isDirectory() && folder.getChildFile ("varnel.dll").existsAsFile())
        return folder;
    return {};
}

juce::Array<juce::File> Plugin::getFiles() const
{
    const auto& b = fileBaseName;
    juce::Array<juce::File> files;

    auto addUnlessListed = [&files] (const juce::File& f)
    {
        if (! containsIgnoringCase (files, f))
            files.add (f);
    };

    // An empty VST2 folder gives no candidate: a bare file name would be
    // looked up in the working directory.
    if (vst2Folder != juce::File())
        addUnlessListed (vst2Folder.getChildFile (b + ".dll"));

    if (const auto registered = getDefaultVst2Folder(); registered != juce::File())
        files.add (registered.getChildFile (b + ".dll"));

    addUnlessListed (platform::vst2Folder().getChildFile (b + ".dll"));

    files.add (commonFilesX86().getChildFile ("Digidesign/DAE/Plug-Ins").getChildFile (b + ".dpm"));
    files.add (commonFilesX86().getChildFile ("Digidesign/DAE/Plug-Ins").getChildFile (b + ".dpm.rsr"));
    files.add (commonFilesX86().getChildFile ("Avid/Audio/Plug-Ins").getChildFile (b + ".aaxplugin"));
    files.add (platform::vst3Folder().getChildFile (b + ".vst3"));
    files.add (platform::aaxFolder().getChildFile (b + ".aaxplugin"));
    files.add (platform::clapFolder().getChildFile (b + ".clap"));   // the binary getFormatFolders names for "CLAP"
    return files;
}

bool Plugin::isInstalled() const
{
    for (const auto& f : getFiles())
        if (f.exists())
            return true;
    return false;
}

bool Plugin::liesInFormatFolder (const juce::File& binary) const
{
    // The name comes from the catalogue: it must stand for one file directly
    // in one of the folders the binaries go to, never name a place elsewhere.
    const auto& b = fileBaseName;
    if (b.isEmpty() || b == "." || b == ".." || b.containsAnyOf ("/\\") || b.containsChar (0))
        return false;

    const auto name = binary.getFileName();
    // The name must be the base name, a dot and then more characters. With base "Reverb",
    // "Reverb.vst3" passes, while "Reverb2.dll" and "Reverb" fail.
    if (! name.startsWith (b) || name.length() <= b.length() || name[b.length()] != '.')
        return false;

    // The parent must equal one of the folders exactly, so a file inside a subfolder of one of
    // them is refused.
    for (const auto& folder : getPluginFolders (vst2Folder))
        if (binary.getParentDirectory() == folder)
            return true;

    return false;
}

juce::Array<juce::File> Plugin::getPluginFolders (const juce::File& vst2Folder)
{
    juce::Array<juce::File> folders;
    // Empty folders are dropped and each folder is listed once, so an unset VST2 folder or a
    // missing registry value adds nothing.
    for (const auto& folder : { vst2Folder, getDefaultVst2Folder(), platform::vst2Folder(),
                                commonFilesX86().getChildFile ("Digidesign/DAE/Plug-Ins"),
                                commonFilesX86().getChildFile ("Avid/Audio/Plug-Ins"),
                                platform::vst3Folder(), platform::aaxFolder(), platform::clapFolder() })
        if (folder != juce::File())
            folders.addIfNotAlreadyThere (folder);
    return folders;
}

void Plugin::uninstall() const
{
    Tamsor::Logging::logMessage ("Requesting admin access to uninstall plugin", Tamsor::LogLevel::warn);

    ElevatedFileOperations operations;
    for (const auto& f : getFiles())
    {
        if (! liesInFormatFolder (f))
        {
            Tamsor::Logging::logMessage ("Refused to delete a plug-in outside its folder: " + f.getFullPathName(),
                                         Tamsor::LogLevel::err);
            continue;
        }
        // getFiles can list the same path twice (the registered folder is added without a check),
        // so a file already queued is not queued again.
        if (f.exists() && ! operations.filesToDelete.contains (f))
            operations.deleteFile (f);
    }

    // Every accepted deletion runs in this one elevated execution.
    operations.execute (productsElevatedSession());
}

juce::Array<Plugin::FormatEntry> Plugin::getFormatFolders() const
{
    const auto& b = fileBaseName;
    std::map<juce::String, juce::File> binaries;   // ordinal order: AAX, CLAP, VST, VST3

    if (hasVst2)
        binaries["VST"] = vst2Folder == juce::File() ? juce::File() : vst2Folder.getChildFile (b + ".dll");

    if (hasVst3)
    {
        const auto p = platform::vst3Folder().getChildFile (b + ".vst3");
        // When the .vst3 is a bundle folder, the version is read from the binary inside it. A
        // single-file .vst3 is read directly.
        binaries["VST3"] = p.isDirectory() ? p.getChildFile ("Contents/x86_64-win").getChildFile (b + ".vst3") : p;
    }

    if (hasAax)
        binaries["AAX"] = platform::aaxFolder().getChildFile (b + ".aaxplugin")
                                               .getChildFile ("Contents/x64")
                                               .getChildFile (b + ".aaxplugin");

    if (hasClap)
        binaries["CLAP"] = platform::clapFolder().getChildFile (b + ".clap");

    juce::Array<FormatEntry> entries;
    for (const auto& [format, path] : binaries)
    {
        FormatEntry e;
        e.format = format;
        e.exists = path != juce::File() && path.exists();
        e.version = e.exists ? getFileVersion (path.getFullPathName()) : juce::String();
        entries.add (e);
    }
    return entries;
}

juce::String Plugin::getInstalledPath() const
{
    // Returns the version text of the first existing binary in key order, not a path, or empty
    // when no binary exists.
    for (const auto& e : getFormatFolders())
        if (e.exists)
            return e.version;
    return {};
}

bool Plugin::isInstalledAtVersion (const std::string& version) const
{
    if (! isInstalled())
        return false;

    // Every declared format must exist and report exactly the given version. If a plug-in declares
    // VST3 and AAX but only the VST3 binary is present, the result is false, even though
    // isInstalled was true.
    for (const auto& e : getFormatFolders())
        if (! e.exists || e.version.isEmpty() || compareVersions (e.version.toStdString(), version) != 0)
            return false;

    return true;
}
