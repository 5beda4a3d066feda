#pragma once

// Fixture trees for the content migration, cleanup and rename tests, and the
// check that an operation lost no file.

#include "ProductsTestSupport.h"
#include "products/ContentMigration.h"

#include <map>

namespace halvane::test
{
    /** Writes a file with the given text, creating its folders. */
    inline juce::File put (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr)) << file.getFullPathName();
        return file;
    }

    /** Sets a file's modification time to now plus offset seconds. */
    inline void touch (const juce::File& file, int offsetSeconds)
    {
        const auto when = juce::Time::getCurrentTime() + juce::RelativeTime::seconds (offsetSeconds);
        EXPECT_TRUE (file.setLastModificationTime (when));
    }

    /** Every file below some folders with its bytes, taken before an operation.
        Settings files are left out: the operations may write them. */
    class TreeSnapshot
    {
    public:
        explicit TreeSnapshot (std::initializer_list<juce::File> roots)
        {
            for (const auto& root : roots)
                for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                    if (f.getFileName() != "settings.json")
                        f.loadFileAsData (files[f.getFullPathName()]);
        }

        /** Checks that every file is still there with its bytes: at its old
            place, or at the new place that moved names for it. Files in
            removed were meant to go; files in rewritten only need to exist. */
        void expectNothingLost (const std::map<juce::File, juce::File>& moved = {},
                                const juce::Array<juce::File>& removed = {},
                                const juce::Array<juce::File>& rewritten = {}) const
        {
            for (const auto& [path, bytes] : files)
            {
                const juce::File old (path);
                if (removed.contains (old))
                {
                    EXPECT_FALSE (old.exists()) << "should be gone: " << path;
                    continue;
                }

                const auto it = moved.find (old);
                const auto now = it != moved.end() ? it->second : old;

                if (! now.existsAsFile())
                {
                    ADD_FAILURE() << "lost: " << path << " (looked for " << now.getFullPathName() << ")";
                    continue;
                }

                if (rewritten.contains (now))
                    continue;

                juce::MemoryBlock current;
                now.loadFileAsData (current);
                EXPECT_EQ (current, bytes) << "content changed: " << path << " now " << now.getFullPathName();
            }
        }

        int size() const   { return (int) files.size(); }

    private:
        std::map<juce::String, juce::MemoryBlock> files;
    };

    /** The paths of the files below a folder, relative to it, sorted. */
    inline juce::StringArray relativeFiles (const juce::File& root)
    {
        juce::StringArray names;
        for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (root));
        names.sort (false);
        return names;
    }
}
