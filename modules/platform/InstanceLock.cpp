#include "InstanceLock.h"
#include "Platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{
    InstanceLock::InstanceLock (const juce::String& lockName) : name (lockName) {}

    InstanceLock::~InstanceLock()
    {
        exit();
    }

    juce::File InstanceLock::getFile() const
    {
        return runtimeFolder().getChildFile (name + ".lock");
    }

    bool InstanceLock::tryEnter()
    {
        if (fd >= 0)
            return true;

        // Close-on-exec: installers and the setup we start must not inherit
        // the lock and keep the next start of the program out.
        const int f = ::open (getFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (f < 0)
            return false;

        // flock belongs to the open file description, so a second holder in
        // the same process is refused as well.
        if (::flock (f, LOCK_EX | LOCK_NB) != 0)
        {
            ::close (f);
            return false;
        }

        fd = f;
        return true;
    }

    void InstanceLock::exit()
    {
        if (fd < 0)
            return;
        ::flock (fd, LOCK_UN);
        ::close (fd);
        fd = -1;
    }
}
