#include "Platform.h"

#include <cstring>
#include <string.h>
#include <deque>
#include <mutex>

namespace platform
{
    const char** hideArgumentValues (int argc, char** argv, const std::vector<std::string>& secretOptions)
    {
        // The copies are the program's arguments from now on; they stay for
        // the life of the process, as the originals would have.
        static std::mutex lock;
        static std::deque<std::vector<std::string>> copies;
        static std::deque<std::vector<const char*>> pointers;

        const std::lock_guard<std::mutex> guard (lock);
        auto& strings = copies.emplace_back();
        auto& result = pointers.emplace_back();

        for (int i = 0; i < argc; ++i)
            strings.emplace_back (argv[i] != nullptr ? argv[i] : "");

        for (const auto& s : strings)
            result.push_back (s.c_str());
        result.push_back (nullptr);

        // The kernel shows the original bytes (the area argv points into) in
        // /proc/<pid>/cmdline; zeros there leave an empty argument behind.
        for (int i = 1; i + 1 < argc; ++i)
        {
            if (argv[i] == nullptr || argv[i + 1] == nullptr)
                continue;

            for (const auto& option : secretOptions)
            {
                if (option == argv[i])
                {
                    ::explicit_bzero (argv[i + 1], std::strlen (argv[i + 1]));
                    ++i;
                    break;
                }
            }
        }

        return result.data();
    }
}
