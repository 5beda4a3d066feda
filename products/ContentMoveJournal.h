#pragma once

// The record of a content move under way, kept in the data folder, so that a
// move that a kill, a crash or a power cut ended part-way is finished at the
// next start: the library stays at the place its setting names (which is
// whole at every moment of a move), and what the move had made or left at
// the other place goes, and nothing else.
//
// One line a step, each a JSON array, appended as the move goes:
//   ["begin", family, source, destination, made from, source's drive,
//    destination's drive]
//   ["copy", target]        a top-level entry is copied to a target that did
//                           not stand before: all of it is the move's
//   ["rename", from, to]    an entry is renamed (written before the rename)
//   ["made", path]          the copy made this inside a folder that stood
//   ["storing"]             the new place is about to be stored
//   ["removing"]            the new place is stored: the source goes
// The record goes once the move has ended. A record whose work must wait for
// a drive that is not there when a new move begins is kept aside beside it
// ("content-move-<time>.journal"), and finished at a later start.

#include <juce_core/juce_core.h>

#include "modules/platform/Platform.h"

#include <memory>
#include <utility>
#include <vector>

namespace product
{
    /** A drive mark as a JSON object, and back (an invalid mark for anything
        that is not one). */
    juce::var driveMarkToVar (const platform::DriveMark& mark);
    platform::DriveMark driveMarkFromVar (const juce::var& v);

    class ContentMoveJournal
    {
    public:
        /** <data folder>/"content-move.journal" */
        static juce::File defaultFile();

        /** Every record in the data folder, the oldest first: those kept
            aside, then the default file's, if there is one. */
        static std::vector<juce::File> recordFiles();

        /** Keeps a record aside under a name of its own in the same folder,
            so that a new move may begin; the file it now has (or the record's
            own, if it could not be renamed). */
        static juce::File setAside (const juce::File& record);

        explicit ContentMoveJournal (juce::File file = defaultFile());
        ~ContentMoveJournal();

        const juce::File& getFile() const noexcept   { return file; }

        /** Starts a new record (an earlier one is replaced), on disk before
            it returns; false when it cannot be written, and the move must
            not begin then. */
        bool begin (const juce::String& family, const juce::File& source, const juce::File& destination,
                    const juce::File& madeFrom, const platform::DriveMark& sourceDrive,
                    const platform::DriveMark& destinationDrive);
        /** These are handed to the system at once (a kill loses none of
            them); renaming, storing and removing also wait for the disk. */
        void copying (const juce::File& target);
        void renaming (const juce::File& from, const juce::File& to);
        void made (const juce::File& entry);
        void storing();
        void removing();
        /** The move has ended, completed or undone: the record goes. */
        void end();

        /** A record read back. */
        struct Record
        {
            bool valid = false;   // it has its "begin" line
            juce::String family;
            juce::File source, destination, madeFrom;
            platform::DriveMark sourceDrive, destinationDrive;
            std::vector<juce::File> copies;
            std::vector<std::pair<juce::File, juce::File>> renames;
            std::vector<juce::File> made;
            bool storing = false, removing = false;
        };

        /** What the file holds (a torn last line, as a kill may leave, is
            left out); an invalid record when there is none. */
        static Record read (const juce::File& file);

        /** Only the record's "begin" line (its family, places and drives; no
            steps): cheap enough for the message thread. */
        static Record readBeginning (const juce::File& file);

    private:
        void append (const juce::var& line, bool sync);

        juce::File file;
        std::unique_ptr<juce::FileOutputStream> out;
    };
}
