// A library and the user folder moved onto an ext4 drive whose free space
// lies in small pieces (the drive filled with files of the piece's size,
// every other one deleted), with one large file among small ones: the
// file lies in as many runs as there are pieces it needs, and the blocks
// that map them take room beside its data. With exactly the room counted
// free the move completes, every file whole; with one block less it is
// refused before anything changes. Before, a large file's runs were
// counted as one a MiB: in pieces of 64 KiB on 1 KiB blocks a file of
// 500 MiB lay in 7,895 runs whose map took 103 blocks against 7 counted,
// and with the room counted free a library's move ran out of room part-way
// (rolled back whole) and the user folder's left a family split between
// its old folder and the new one.

#include "DownloadTestSupport.h"
#include "ChildOutput.h"
#include "modules/platform/Platform.h"

#include <cstdio>

using namespace halvane::test;

namespace
{
    struct FragmentedCase
    {
        const char* name;
        int unit;          // the drive's block size
        int pieceKiB;      // the free space's pieces
        bool userFolder;   // the user folder's move, else a library's
    };

    void PrintTo (const FragmentedCase& c, std::ostream* out)   { *out << c.name; }

    const FragmentedCase fragmentedCases[] {
        { "LibraryOneKiBBlocks64KiBPieces", 1024, 64, false },
        { "LibraryOneKiBBlocks256KiBPieces", 1024, 256, false },
        { "LibraryFourKiBBlocks64KiBPieces", 4096, 64, false },
        { "LibraryFourKiBBlocks256KiBPieces", 4096, 256, false },
        { "UserFolderOneKiBBlocks64KiBPieces", 1024, 64, true },
        { "UserFolderOneKiBBlocks256KiBPieces", 1024, 256, true },
        { "UserFolderFourKiBBlocks64KiBPieces", 4096, 64, true },
        { "UserFolderFourKiBBlocks256KiBPieces", 4096, 256, true },
    };

    /** The lines between "=== <from>" and the next such line. */
    juce::StringArray part (const juce::String& output, const juce::String& from)
    {
        const auto rest = output.fromFirstOccurrenceOf ("\n=== " + from + "\n", false, false);
        return juce::StringArray::fromLines (rest.upToFirstOccurrenceOf ("\n=== ", false, false));
    }

    /** The user folder's families, VARNEL and MESKAR, or the Orbis expansion alone. */
    juce::String catalogueOf (bool userFolder)
    {
        const juce::String mark = R"("LAST_MODIFICATION": "2024-06-01 12:00:00")";
        std::vector<CatalogueProduct> products;
        if (userFolder)
            products = { { 981, "VARNEL", "main", "Varnel", mark }, { 982, "MESKAR", "main", "Meskar", mark } };
        else
            products = { { 990, "Orbis", "exp", "Orbis Pack", "" } };
        return makeCatalogue (products);
    }

    juce::int64 figure (const juce::StringArray& lines, const juce::String& start)
    {
        return lineStarting (lines, start).getLargeIntValue();
    }
}

class FragmentedRoom : public ProductsTest, public ::testing::WithParamInterface<FragmentedCase> {};

TEST_P (FragmentedRoom, TheRoomHoldsOnAFragmentedDrive)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount an ext4 drive on";

    const auto& c = GetParam();
    const auto folder = juce::File (juce::String (sandbox())).getChildFile ("fragmented");
    const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");
    ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    const auto catalogueFile = folder.getChildFile ("catalogue.json");
    ASSERT_TRUE (catalogueFile.replaceWithText (catalogueOf (c.userFolder)));

    // Drive B: an ext4 image of 320 MiB made the same way every run (its
    // uuid, hash seed and tables fixed), its free space then cut into
    // pieces; drive A a tmpfs. The large file is 120 MiB of noise.
    const juce::String uuid = "5f0c6a52-2b1e-4d7a-9c43-8e1d2a7b6f10";
    const juce::String drives = R"sh(PATH="$PATH:/usr/sbin:/sbin"; set -e
img=$1 a=$2 b=$3 unit=$4 piece=$5 child=$6 cat=$7 sums=$8; shift 8
truncate -s 320M "$img"
mkfs.ext4 -q -F -m 0 -b "$unit" -U )sh" + uuid + " -E hash_seed=" + uuid + R"sh(,lazy_itable_init=0,lazy_journal_init=0 "$img"
mount -o loop "$img" "$b" || { echo 'no loop mount here'; exit 3; }
mount -t tmpfs -o size=256m halvane-a "$a"
bigfile() { head -c 120M /dev/urandom > "$1"; }
fragment() { echo; "$child" fragment "$b" $((piece * 1024)); }
runs() { echo; echo "large file $(stat -c '%b %s' "$1") $(filefrag "$1" 2>/dev/null | sed 's/.*: \([0-9]*\) extents\{0,1\} found/\1/')"; }
)sh";

    const juce::String library = R"sh(lib="$a/Orbis library" dest="$b/Orbis library"
mkdir -p "$lib/Samples" "$lib/Presets/Bank 1" "$lib/Presets/Bank 2"
bigfile "$lib/Samples/Big.wav"
i=0; while [ $i -lt 300 ]; do i=$((i + 1)); printf "%$((i * 97 % 6000 + 1))d" $i > "$lib/Presets/Bank $((i % 2 + 1))/Preset $i.vrs"; done
(cd "$lib" && find . -type f -exec cksum {} + | sort) > "$sums"
fragment
echo "=== move"
"$child" room 990 "$cat" "$lib" "$dest" -1,0 || echo "room child ended with $?"
echo "=== after"
(cd "$dest" && find . -type f -exec cksum {} + | sort) | cmp -s "$sums" - && echo "every file whole"
runs "$dest/Samples/Big.wav"
)sh";

    const juce::String userFolder = R"sh(man=$1 ufchild=$2
run() { m=$1; shift; "$ufchild" "$m" "$cat" "$a" "$b" "$man" "$@"; }
run setup || exit 6
samples="$a/User Content/varnel/Samples"; mkdir -p "$samples"
bigfile "$samples/Big.wav"
cksum < "$samples/Big.wav" > "$sums"
fragment
for spare in -1 0; do echo; echo "=== $spare"; run move "$b/User Content" $spare || echo "move child ended with $?"; [ ! -e "$b/User Content" ] || echo "made on b"; done
echo; echo "=== after"
cksum < "$b/User Content/varnel/Samples/Big.wav" | cmp -s "$sums" - && echo "big file whole"
runs "$b/User Content/varnel/Samples/Big.wav"
)sh";

    Child child;
    juce::StringArray arguments { "unshare", "-m", "sh", "-c", drives + (c.userFolder ? userFolder : library), "sh",
                                  folder.getChildFile ("drive B.img").getFullPathName(), driveA.getFullPathName(), driveB.getFullPathName(),
                                  juce::String (c.unit), juce::String (c.pieceKiB), DOWNLOAD_CHILD_PATH, catalogueFile.getFullPathName(),
                                  folder.getChildFile ("sums").getFullPathName() };
    if (c.userFolder)
    {
        arguments.add (folder.getChildFile ("manifest.txt").getFullPathName());
        arguments.add (USER_FOLDER_CHILD_PATH);
    }
    ASSERT_TRUE (child.start (arguments, Child::wantStdOut | Child::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (300000));
    if (child.getExitCode() == 3 && output.contains ("no loop mount here"))
        GTEST_SKIP() << "this system mounts no ext4 image here (unshare -m, mount -o loop): " << output;
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    const auto lines = juce::StringArray::fromLines (output);

    // The free space lies in pieces, enough of them for the move.
    const auto fragmented = lineStarting (lines, "fragmented ");
    ASSERT_GT (fragmented.getIntValue(), 0) << output;

    juce::int64 counted = 0, took = 0;
    const auto unit = (juce::int64) c.unit;
    if (! c.userFolder)
    {
        const auto moves = part (output, "move");
        const auto libraryFolder = driveA.getChildFile ("Orbis library"), destination = driveB.getChildFile ("Orbis library");
        ASSERT_TRUE (moves.contains ("done")) << output;
        ASSERT_EQ (lineStarting (moves, "layout "), juce::String ((int) platform::DriveLayout::Folders::ext) + " " + juce::String (unit))
            << output;
        counted = figure (moves, "needed ");
        const auto spare = [&moves] (const juce::String& units)
        {
            const auto from = moves.indexOf ("spare " + units);
            juce::StringArray lines;
            for (int i = from + 1; from >= 0 && i < moves.size() && ! moves[i].startsWith ("spare "); ++i)
                lines.add (moves[i]);
            return lines;
        };

        // One block short: refused before anything was copied.
        const auto refused = spare ("-1");
        ASSERT_EQ (figure (refused, "free "), counted - unit) << output;
        EXPECT_TRUE (lineStarting (refused, "shown ").contains ("Not enough free space on " + driveB.getFullPathName() + " for the Orbis library: "))
            << output;
        EXPECT_EQ (lineStarting (refused, "copied "), "0") << output;
        EXPECT_EQ (lineStarting (refused, "library now "), libraryFolder.getFullPathName()) << output;

        // Exactly the room counted: the move completes, every file whole.
        const auto completed = spare ("0");
        ASSERT_EQ (figure (completed, "free "), counted) << output;
        EXPECT_EQ (lineStarting (completed, "shown "), "") << output;
        EXPECT_EQ (lineStarting (completed, "copied "), "301") << output;
        EXPECT_EQ (lineStarting (completed, "library now "), destination.getFullPathName()) << output;
        EXPECT_TRUE (part (output, "after").contains ("every file whole")) << output;
        took = counted - figure (completed, "free after ");
    }
    else
    {
        const auto oldRoot = driveA.getChildFile ("User Content"), newRoot = driveB.getChildFile ("User Content");
        const auto userFolderOf = [] (const juce::File& root, const juce::String& family) { return root.getChildFile (family.toLowerCase()); };

        // One block short: refused, every setting as it was, nothing made.
        const auto refused = part (output, "-1");
        const auto refusedText = refused.joinIntoString ("\n");
        counted = figure (refused, "room ");
        ASSERT_EQ (lineStarting (refused, "room ").fromFirstOccurrenceOf (" unit ", false, false), juce::String (unit)) << refusedText;
        ASSERT_EQ (figure (refused, "free "), counted - unit) << refusedText;
        EXPECT_EQ (lineStarting (refused, "steps "), "0") << refusedText;
        EXPECT_TRUE (lineStarting (refused, "message ").startsWith ("Failed to move the user folder |  | Not enough free space on "
                                                                    + driveB.getFullPathName() + " for the user files: "))
            << refusedText;
        for (const juce::String family : { "VARNEL", "MESKAR" })
            EXPECT_EQ (lineStarting (refused, "folder " + family + " "), userFolderOf (oldRoot, family).getFullPathName()) << refusedText;
        EXPECT_EQ (lineStarting (refused, "root "), oldRoot.getFullPathName() + " in force " + oldRoot.getFullPathName()) << refusedText;
        EXPECT_EQ (lineStarting (refused, "journal"), "") << refusedText;
        EXPECT_FALSE (refused.contains ("made on b")) << refusedText;

        // Exactly the room counted: every family on its new folder, with
        // all its files (by content), none left behind.
        const auto exact = part (output, "0");
        const auto exactText = exact.joinIntoString ("\n");
        ASSERT_EQ (figure (exact, "room "), counted) << exactText;
        ASSERT_EQ (figure (exact, "free "), counted) << exactText;
        EXPECT_EQ (lineStarting (exact, "message "), "") << exactText;
        for (const juce::String family : { "VARNEL", "MESKAR" })
            EXPECT_EQ (lineStarting (exact, "folder " + family + " "), userFolderOf (newRoot, family).getFullPathName()) << exactText;
        EXPECT_EQ (lineStarting (exact, "files VARNEL "), "3001 of 3001") << exactText;
        EXPECT_EQ (lineStarting (exact, "files MESKAR "), "1000 of 1000") << exactText;
        EXPECT_EQ (lineStarting (exact, "root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName()) << exactText;
        for (const auto& line : exact)
            for (auto wrong : { "error ", "missing ", "left ", "temporary ", "journal" })
                EXPECT_FALSE (line.startsWith (wrong)) << line;
        EXPECT_TRUE (part (output, "after").contains ("big file whole")) << output;
        took = counted - figure (exact, "free after ");
    }

    // No more taken than counted, nor counted much more; what the large
    // file took, and its runs.
    const auto big = juce::StringArray::fromTokens (lineStarting (part (output, "after"), "large file "), " ", "");
    std::printf ("%s: counted %lld blocks, the move took %lld (%lld more counted); the large file took %lld blocks for %lld of data, "
                 "in %s runs\n",
                 c.name, (long long) (counted / unit), (long long) (took / unit), (long long) ((counted - took) / unit),
                 (long long) (big[0].getLargeIntValue() * 512 / unit), (long long) ((big[1].getLargeIntValue() + unit - 1) / unit),
                 big[2].toRawUTF8());
    EXPECT_LE (took, counted);
    EXPECT_LE (counted - took, took / 50) << "counted more than 2% over what the move took";
}

INSTANTIATE_TEST_SUITE_P (Fragmented, FragmentedRoom, ::testing::ValuesIn (fragmentedCases),
                          [] (const ::testing::TestParamInfo<FragmentedCase>& info) { return std::string (info.param.name); });
