// Relative links of the repository's Markdown pages: each names a file (or
// folder) that exists inside the repository and, when it names a heading of a
// Markdown page ("page.md#heading"), a heading that page has.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using halvane::test::TempDir;
using halvane::test::writeFile;

namespace
{
    // A missing or unreadable file gives no lines, since the first getline already fails.
    std::vector<std::string> readLines (const fs::path& file)
    {
        std::ifstream in (file);
        std::vector<std::string> lines;
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
        return lines;
    }

    bool isFence (const std::string& line)
    {
        const auto start = line.find_first_not_of (' ');
        // Only spaces may come before the fence; a longer run of backticks or tildes also matches,
        // and any text after the fence is ignored.
        return start != std::string::npos && (line.compare (start, 3, "```") == 0 || line.compare (start, 3, "~~~") == 0);
    }

    /** The line with its code spans blanked, so that text quoted as code is not read as links. */
    std::string withoutCodeSpans (std::string line)
    {
        // Blanking rather than erasing keeps the line's length, so `[x](y)` turns into eight
        // blanks and no link is found there; a backtick without a partner leaves the rest of the
        // line as it is.
        for (size_t open = line.find ('`'); open != std::string::npos; open = line.find ('`', open))
        {
            const auto close = line.find ('`', open + 1);
            if (close == std::string::npos)
                break;
            std::fill (line.begin() + (long) open, line.begin() + (long) close + 1, ' ');
            // Searching resumes after the closing backtick, so it is never taken as the next
            // opening one.
            open = close + 1;
        }
        return line;
    }

    /** The anchor a heading gets on the repository's host: lower case, every
        character other than a letter, digit, blank, "-" or "_" dropped, blanks
        turned into "-". */
    std::string headingAnchor (const std::string& heading)
    {
        std::string anchor;
        for (unsigned char c : heading)
        {
            // Bytes of 0x80 and above are kept, so non-ASCII letters survive. For example, "What
            // `./run` does" gives what-run-does: the backticks, dot and slash are dropped and both
            // blanks become dashes.
            if (c >= 0x80 || std::isalnum (c) || c == '-' || c == '_')
                anchor += (char) std::tolower (c);
            else if (c == ' ')
                anchor += '-';
        }
        return anchor;
    }

    /** The anchors of a page's headings; a repeated heading gets "-1", "-2"... */
    std::set<std::string> anchorsOf (const fs::path& page)
    {
        std::set<std::string> anchors;
        bool inFence = false;
        for (const auto& line : readLines (page))
        {
            // A fence line only flips the state, and lines inside a fence are never headings.
            if (isFence (line))
                inFence = ! inFence;
            if (inFence || line.empty() || line[0] != '#')
                continue;
            // Leading #s and then blanks are stripped; std::min turns a not-found npos into the
            // string's end, so a line of only #s yields an empty anchor.
            const auto text = line.substr (std::min (line.find_first_not_of ('#'), line.size()));
            const auto base = headingAnchor (text.substr (std::min (text.find_first_not_of (' '), text.size())));
            auto anchor = base;
            // Tries base, base-1, base-2 and so on until one is free: two "Twice" headings give
            // twice and twice-1.
            for (int n = 1; anchors.count (anchor) > 0; ++n)
                anchor = base + "-" + std::to_string (n);
            anchors.insert (anchor);
        }
        return anchors;
    }

    /** Link targets of a line: inline links and images "[text](target)" and
        reference definitions "[name]: target". */
    std::vector<std::string> linkTargets (const std::string& line)
    {
        // The target stops at ')', whitespace or '>', which allows angle brackets and a quoted
        // title after a blank: docs/missing.png "title" yields docs/missing.png.
        static const std::regex inlineLink (R"(\]\(\s*<?([^)\s>]+)>?(\s+"[^"]*")?\s*\))");
        // A definition may be indented by up to three blanks.
        static const std::regex definition (R"(^\s{0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?)");
        std::vector<std::string> targets;
        for (std::sregex_iterator it (line.begin(), line.end(), inlineLink), end; it != end; ++it)
            targets.push_back ((*it)[1]);
        // Only the first definition on a line is taken, and it comes after all inline links.
        if (std::smatch m; std::regex_search (line, m, definition))
            targets.push_back (m[1]);
        return targets;
    }

    bool isExternal (const std::string& target)
    {
        // A path has a '/', '.' or '#' before any colon, or no colon at all, so only a leading
        // scheme such as https: matches.
        static const std::regex scheme (R"(^[A-Za-z][A-Za-z0-9+.-]*:)");
        return std::regex_search (target, scheme);
    }

    std::string percentDecoded (const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            // Only a percent sign followed by two hex digits is decoded, and i + 2 < size ensures
            // both digits exist; any other percent sign stays literal.
            if (text[i] == '%' && i + 2 < text.size() && std::isxdigit ((unsigned char) text[i + 1])
                && std::isxdigit ((unsigned char) text[i + 2]))
            {
                out += (char) std::stoi (text.substr (i + 1, 2), nullptr, 16);
                i += 2;
            }
            else
                out += text[i];
        }
        return out;
    }

    /** Why a relative link of page does not resolve inside root, or "" when it does. */
    std::string checkLink (const fs::path& root, const fs::path& page, const std::string& target)
    {
        // Only the part before '#' is percent-decoded and resolved; the anchor is compared as
        // written.
        const auto hash = target.find ('#');
        const auto pathPart = percentDecoded (target.substr (0, hash));
        const auto anchor = hash == std::string::npos ? std::string() : target.substr (hash + 1);

        // An empty path, as in #top, means the page itself; a leading '/' starts from root;
        // anything else is taken relative to the page's folder.
        const auto resolved = pathPart.empty() ? page
                            : pathPart[0] == '/' ? (root / pathPart.substr (1)).lexically_normal()
                                                 : (page.parent_path() / pathPart).lexically_normal();
        // lexically_relative is empty when no relative path exists, and it begins with ".." when
        // the target climbs above root: from README.md at root, ../elsewhere/README.md stays
        // ../elsewhere/README.md.
        const auto inside = resolved.lexically_relative (root);
        // Checked before existence, so nothing outside root is looked up.
        if (inside.empty() || *inside.begin() == "..")
            return "leads outside the repository";
        if (! fs::exists (resolved))
            return "no such file";
        // Anchors are checked only for Markdown targets; a folder or picture passes once it
        // exists.
        if (! anchor.empty() && resolved.extension() == ".md" && anchorsOf (resolved).count (anchor) == 0)
            return "no heading with the anchor \"" + anchor + "\"";
        return {};
    }

    bool skippedFolder (const fs::path& folder)
    {
        const auto name = folder.filename().string();
        // The "build" prefix also skips any folder whose name merely begins with it.
        return name.starts_with (".") || name.starts_with ("build") || name == "node_modules" || name == "fuzz-seeds";
    }

    /** "page:line: target (why)" for every relative link of every Markdown
        page below root that does not resolve. Build folders, hidden folders,
        installed Node packages and fuzzing inputs are not the repository's pages. */
    std::vector<std::string> brokenLinks (const fs::path& root)
    {
        std::vector<std::string> broken;
        // The iterator never yields root itself, so root is walked whatever its name.
        for (auto it = fs::recursive_directory_iterator (root); it != fs::recursive_directory_iterator(); ++it)
        {
            if (it->is_directory() && skippedFolder (it->path()))
            {
                // Stops the descent into the skipped folder without leaving the loop.
                it.disable_recursion_pending();
                continue;
            }
            if (! it->is_regular_file() || it->path().extension() != ".md")
                continue;

            const auto lines = readLines (it->path());
            // The fence state starts afresh for each page.
            bool inFence = false;
            for (size_t n = 0; n < lines.size(); ++n)
            {
                if (isFence (lines[n]))
                    inFence = ! inFence;
                if (inFence)
                    continue;
                // Code spans are blanked first, so their text yields no targets.
                for (const auto& target : linkTargets (withoutCodeSpans (lines[n])))
                {
                    if (isExternal (target))
                        continue;
                    if (const auto why = checkLink (root, it->path(), target); ! why.empty())
                        broken.push_back (it->path().lexically_relative (root).string() + ":" + std::to_string (n + 1)
                                          + ": " + target + " (" + why + ")");
                }
            }
        }
        // Directory order is unspecified, so sorting makes the result comparable with a fixed
        // list.
        std::sort (broken.begin(), broken.end());
        return broken;
    }
}

TEST (MarkdownLinks, FindsEveryLinkThatDoesNotResolve)
{
    TempDir repo;
    // page.md supplies the headings: the code-quoted heading gives what-run-does, and the repeated
    // "Twice" gives twice and twice-1.
    writeFile (repo / "docs/page.md", "# A page\n\n## What `./run` does\n## Twice\n## Twice\n");
    writeFile (repo / "docs/picture.png", "png");
    writeFile (repo / "tools/server/README.md", "back to the [top](../../README.md#map)\n");
    // This page lies under a build folder, so its broken link is never reported.
    writeFile (repo / "build/screenshots/notes.md", "[never read](missing.md)\n");
    writeFile (repo / "README.md",
               "# Top\n## Map\n"
               "![picture](docs/picture.png) and [page](docs/page.md) and [heading](docs/page.md#what-run-does)\n"
               "[second of two](docs/page.md#twice-1) [folder](tools/server) [here](#top) [rooted](/docs/page.md)\n"
               "[web](https://example.com/x.md) [mail](mailto:someone@example.com)\n"
               "`[code](in-a-span.md)`\n"
               "```\n[code](in-a-block.md)\n```\n"
               "[gone](docs/gone.md) [no heading](docs/page.md#nowhere) [no own heading](#nowhere)\n"
               "[outside](../elsewhere/README.md) ![missing picture](docs/missing.png \"title\")\n"
               "[ref]: docs/also-gone.md\n");

    const std::vector<std::string> expected {
        "README.md:10: #nowhere (no heading with the anchor \"nowhere\")",
        "README.md:10: docs/gone.md (no such file)",
        "README.md:10: docs/page.md#nowhere (no heading with the anchor \"nowhere\")",
        "README.md:11: ../elsewhere/README.md (leads outside the repository)",
        "README.md:11: docs/missing.png (no such file)",
        "README.md:12: docs/also-gone.md (no such file)",
    };
    EXPECT_EQ (brokenLinks (repo.path()), expected);
}

TEST (MarkdownLinks, TheRepositoryPagesLinkOnlyToWhatExists)
{
    // The environment variable must name the source tree, or the test stops here.
    const char* src = std::getenv ("HALVANE_SOURCE_DIR");
    ASSERT_NE (src, nullptr);
    const fs::path root (src);
    ASSERT_TRUE (fs::exists (root / "README.md")) << "the source tree was not found at " << src;

    for (const auto& b : brokenLinks (root))
        ADD_FAILURE() << "broken link: " << b;

    // The README is the page a newcomer reads in a minute; reference belongs in docs/.
    EXPECT_LT (readLines (root / "README.md").size(), 80u);
}
