#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Where the plug-in binaries of one product family live, whether they are
    there and which version they carry.

    The products are the maker's Windows products, so the binaries keep their
    Windows names and bundle layouts; the folders they go to are this
    system's plug-in folders:

    | Windows folder                                        | here                                  |
    |-------------------------------------------------------|---------------------------------------|
    | the VST2 folder in force                              | vst2Folder (the manager's setting)    |
    | registry "VSTPluginsPath" (machine scope)             | that value, when it holds varnel.dll  |
    | Program Files\VstPlugins                              | platform::vst2Folder()                |
    | Common Files (x86)\Digidesign\DAE\Plug-Ins            | platform::programFilesFolder()/...    |
    | Common Files (x86)\Avid\Audio\Plug-Ins                | platform::programFilesFolder()/...    |
    | Common Files\VST3                                     | platform::vst3Folder()                |
    | Common Files\Avid\Audio\Plug-Ins                      | platform::aaxFolder()                 |
    | Common Files\CLAP                                     | platform::clapFolder()                |

    A value type: copy it freely, use it on any thread. */
class Plugin
{
public:
    /** One format's binary: whether it exists and its file version ("a.b.c", or empty). */
    struct FormatEntry
    {
        bool exists = false;
        juce::String format;   // "AAX", "CLAP", "VST" or "VST3"
        juce::String version;
    };

    /** The product's five format flags, in catalogue order. */
    struct Formats
    {
        bool hasVst2 = false, hasVst3 = false, hasAu = false, hasAax = false, hasClap = false;
    };

    Plugin (const juce::String& family, const juce::String& displayName, const juce::File& vst2Folder, Formats formats);

    /** "VARNEL" and "varnel" both give "Varnel". */
    static juce::String getFileBaseName (const juce::String& family);

    /** The machine's registered VST2 folder when it exists and holds the
        flagship's "varnel.dll"; otherwise the empty path. */
    static juce::File getDefaultVst2Folder();

    /** Every place a binary of the family may be, for presence tests and
        uninstalling, in a fixed order. ".vst3" and ".aaxplugin" entries may
        be bundles (folders). */
    juce::Array<juce::File> getFiles() const;

    /** True when any entry of getFiles exists, as a file or a folder. */
    bool isInstalled() const;

    /** Deletes every existing entry of getFiles, asking for administrator
        rights for what cannot be deleted directly. An entry that does not lie
        directly in its format's folder (a family name that climbs or is a
        path) is logged and left alone. Never reports failure. */
    void uninstall() const;

    /** True when binary stands directly in one of the plug-in folders and is
        named after fileBaseName, which must be one plain file name. */
    bool liesInFormatFolder (const juce::File& binary) const;

    /** The folders the binaries go to, with this VST2 folder in force (the
        registered one only while it holds the flagship's binary). No
        clean-up of content ever removes one of them. */
    static juce::Array<juce::File> getPluginFolders (const juce::File& vst2Folder);

    /** One entry per format the product has, ordered "AAX", "CLAP", "VST", "VST3". */
    juce::Array<FormatEntry> getFormatFolders() const;

    /** The version of the first format in getFormatFolders whose binary
        exists; empty when none does or the product has no format. */
    juce::String getInstalledPath() const;

    /** True when the installed binaries stand at version: isInstalled, and
        every format's binary exists with a file version equal to it. An
        installer downloaded for a product in this state need not run again. */
    bool isInstalledAtVersion (const std::string& version) const;

    juce::String family;
    juce::String displayName;
    juce::String fileBaseName;
    juce::File vst2Folder;
    bool hasVst2 = false, hasVst3 = false, hasAu = false, hasAax = false, hasClap = false;
};
