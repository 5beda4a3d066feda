#pragma once

// Helpers of the tests of file lists, verification, plug-in binaries and
// content moves: fake plug-in binaries and an elevated session that never
// starts anything.

#include "ProductsTestSupport.h"
#include "products/ProductElevation.h"
#include "modules/core/ElevatedSession.h"
#include "modules/platform/ElevationLauncher.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace halvane::test
{
    /** Fake plug-in binaries: filler bytes around a VS_FIXEDFILEINFO block
        that carries a file version, as the stand-in server's installer
        writes them. Writes a binary at file (creating folders) whose file version is
        version ("a.b.c" or "a.b.c.d"); an empty version writes no block. */
    inline bool writeFakeBinary (const juce::File& file, const juce::String& version)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < 300; ++i)
            out.writeByte ((char) (i * 7));

        if (version.isNotEmpty())
        {
            auto parts = juce::StringArray::fromTokens (version, ".", "");
            while (parts.size() < 4)
                parts.add ("0");
            const auto p = [&parts] (int i) { return (juce::uint32) parts[i].getIntValue() & 0xffff; };

            out.writeInt ((int) 0xFEEF04BD);          // signature, little-endian
            out.writeInt (0x00010000);                // structure version 1.0
            out.writeInt ((int) ((p (0) << 16) | p (1)));
            out.writeInt ((int) ((p (2) << 16) | p (3)));
            for (int i = 0; i < 9; ++i)
                out.writeInt (0);                     // the rest of the block
        }

        for (int i = 0; i < 100; ++i)
            out.writeByte ('Z');

        return file.getParentDirectory().createDirectory().wasOk()
            && file.replaceWithData (out.getData(), out.getDataSize());
    }

    /** Puts an elevated session in place for product management whose
        launcher never starts anything, so that work needing administrator
        rights fails fast instead of starting a second program. */
    class NoElevation
    {
    public:
        NoElevation()
        {
            auto l = std::make_unique<Launcher>();
            launcher = l.get();
            session = std::make_unique<ElevatedSession> (std::move (l));
            setProductsElevatedSession (session.get());
        }

        ~NoElevation()
        {
            setProductsElevatedSession (nullptr);
        }

        /** How often elevation was asked for. */
        int launches() const   { return launcher->launches; }

    private:
        struct Launcher : platform::ElevationLauncher
        {
            Outcome launch (const juce::File&, const juce::StringArray&) override   { ++launches; return {}; }
            int getElevatedUid() const override                                     { return 0; }
            int resultForEarlyExit (int) const override                             { return 3; }
            int launches = 0;
        };

        Launcher* launcher = nullptr;
        std::unique_ptr<ElevatedSession> session;
    };

    /** A manager that never elevates, with "$varnel$" naming an empty
        "Varnel library" folder on the test drive. */
    class VarnelLibraryTest : public ProductsTest
    {
    public:
        void SetUp() override
        {
            ProductsTest::SetUp();
            elevation = std::make_unique<NoElevation>();
            library = driveFolder.getChildFile ("Varnel library");
            library.createDirectory();
            useLibrary();
        }

        /** Points the current manager's "$varnel$" at the library (again, for a manager made afresh). */
        void useLibrary()
        {
            ProductManagerTestAccess::setPlaceholder (manager(), "$varnel$", library.getFullPathName());
            ProductManagerTestAccess::addFamilyName (manager(), "Varnel");
        }

        /** An installed expansion of the family, "Varnel <id>", with these files. */
        product::Instance& addInstalledProduct (int id, std::vector<product::Filesystem::File> files)
        {
            product::Instance p;
            p.id = id;
            p.family = "Varnel";
            p.category = "exp";
            p.displayName = "Varnel " + juce::String (id);
            for (const auto& f : files)
                p.totalLength += f.size;
            p.files = std::move (files);
            auto& added = manager().addProduct (std::move (p));
            added.status = product::Status::installed;
            return added;
        }

        void TearDown() override
        {
            destroyManager();
            elevation.reset();
            ProductsTest::TearDown();
        }

        juce::File library;
        std::unique_ptr<NoElevation> elevation;
    };
}
