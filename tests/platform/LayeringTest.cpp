// The platform layer is the only code that knows Linux, and everything else
// is built on it: none of its files may include a header of the layers above
// (core, network, imaging, toolkit, products, views, application, resources).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using halvane::test::TempDir;
using halvane::test::writeFile;

namespace
{
    const std::vector<std::string> layersAbove { "modules/core", "modules/Network", "modules/imaging", "modules/gui",
                                                 "products", "views", "app", "resources" };

    bool isSourceFile (const fs::path& p)
    {
        const auto ext = p.extension().string();
        return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c";
    }

    /** "file:line: include" for every include of a file in modules/platform
        that names a header of a layer above it, by its path from the root or
        by a name only that layer's folder has (those folders are on the
        include path of everything that links them). */
    std::vector<std::string> includesReachingUp (const fs::path& root)
    {
        std::set<std::string> headersAbove;
        for (const auto& layer : layersAbove)
        {
            if (! fs::is_directory (root / layer))
                continue;
            for (const auto& e : fs::recursive_directory_iterator (root / layer))
                if (e.is_regular_file() && isSourceFile (e.path()))
                    headersAbove.insert (e.path().filename().string());
        }

        static const std::regex include (R"(^\s*#\s*include\s*["<]([^">]+)[">])");
        std::vector<std::string> found;
        const auto platform = root / "modules/platform";
        for (const auto& e : fs::recursive_directory_iterator (platform))
        {
            if (! e.is_regular_file() || ! isSourceFile (e.path()))
                continue;
            std::ifstream in (e.path());
            std::string line;
            for (int n = 1; std::getline (in, line); ++n)
            {
                std::smatch m;
                if (! std::regex_search (line, m, include))
                    continue;
                const std::string named = m[1];
                const bool ownFile = fs::exists (e.path().parent_path() / named) || fs::exists (platform / named);
                bool above = ! ownFile && headersAbove.count (fs::path (named).filename().string()) > 0;
                for (const auto& layer : layersAbove)
                    above = above || named.starts_with (layer + "/");
                if (above)
                    found.push_back (fs::relative (e.path(), root).string() + ":" + std::to_string (n) + ": " + named);
            }
        }
        std::sort (found.begin(), found.end());
        return found;
    }
}

TEST (Layering, FindsPlatformIncludesOfTheLayersAbove)
{
    TempDir repo;
    writeFile (repo / "modules/core/JsonReader.h", "");
    writeFile (repo / "modules/gui/Drawing.h", "");
    writeFile (repo / "products/Product.h", "");
    writeFile (repo / "modules/platform/Platform.h", "#pragma once\n#include <juce_core/juce_core.h>\n");
    writeFile (repo / "modules/platform/Files.cpp",
               "#include \"Platform.h\"\n"
               "#include \"modules/platform/Platform.h\"\n"
               "#include <sys/stat.h>\n"
               "#include \"modules/core/JsonReader.h\"\n"
               "  #  include \"Drawing.h\"\n"
               "#include <products/Product.h>\n"
               "#include \"views/Anything.h\"\n");

    const std::vector<std::string> expected {
        "modules/platform/Files.cpp:4: modules/core/JsonReader.h",
        "modules/platform/Files.cpp:5: Drawing.h",
        "modules/platform/Files.cpp:6: products/Product.h",
        "modules/platform/Files.cpp:7: views/Anything.h",
    };
    EXPECT_EQ (includesReachingUp (repo.path()), expected);
}

TEST (Layering, ThePlatformIncludesNothingFromTheLayersAbove)
{
    const char* src = std::getenv ("HALVANE_SOURCE_DIR");
    ASSERT_NE (src, nullptr);
    ASSERT_TRUE (fs::is_directory (fs::path (src) / "modules/platform")) << "the source tree was not found at " << src;

    for (const auto& include : includesReachingUp (src))
        ADD_FAILURE() << "the platform layer includes a header of a layer above it: " << include;
}
