/*
 * Fetches the owned-product catalogue from the product server, parses it on a background reader,
 * and applies the result on the message thread. refreshProducts sends the request, and
 * handleCatalogueReply either reports the failure or hands the reply body to catalogueReader. On
 * the reader thread, readCatalogue and parseProduct build a Catalogue without touching any manager
 * state. The result is posted back, and a catalogueGeneration check there drops answers that a
 * later generation has made stale. applyCatalogue then registers families and products, runs
 * downloads, deletions, migrations, the status sweep, first runs or updates, and renames, and
 * finally tells listeners.
 */
#include "ProductManager.h"
#include "ProductManagerInternal.h"
#include "ProductText.h"
#include "StatusSweep.h"

#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/Network/ServerAddress.h"
#include "modules/Network/ServerLogin.h"

#include <stdexcept>

using Tamsor::LogLevel;

namespace
{
    // A void var gives an empty string, so absent members read as "".
    std::string toStd (const juce::var& v)
    {
        return v.toString().toStdString();
    }

    /** The member of an object, or void (also for a name that cannot be a member). */
    juce::var member (const juce::var& object, const juce::String& name)
    {
        // getProperty also yields void for a name the object lacks, so this cannot tell an absent
        // member from a void one; hasMember makes that distinction.
        if (auto* o = object.getDynamicObject(); o != nullptr && name.isNotEmpty())
            return o->getProperty (name);
        return {};
    }

    bool hasMember (const juce::var& object, const juce::String& name)
    {
        auto* o = object.getDynamicObject();
        return o != nullptr && name.isNotEmpty() && o->hasProperty (name);
    }

    /** A value read as text: strings, numbers and booleans; an array or an
        object is no text at all (not "[Array]"). */
    juce::String textOf (const juce::var& v)
    {
        return v.isObject() || v.isArray() ? juce::String() : v.toString();
    }

    // Anything that is not an array gives an empty list; elements keep their order and duplicates
    // are kept.
    std::vector<int> toIntList (const juce::var& v)
    {
        std::vector<int> ids;
        if (auto* array = v.getArray())
            for (const auto& element : *array)
                ids.push_back (toInt (element));
        return ids;
    }
}

void ProductManager::refreshProducts()
{
    // The callback may arrive after the manager is gone; the weak reference then turns it into a
    // no-op.
    juce::WeakReference<ProductManager> weak (this);

    serverLogin.serverGet (Tamsor::getProductServerAddress() + "/products/owned/?includeExpired=1",
                           [weak] (Tamsor::DownloadManager::DownloadResult result)
                           {
                               if (auto* manager = weak.get())
                                   manager->handleCatalogueReply (std::move (result));
                           });
}

namespace
{
    /** What the catalogue reader made of a reply. */
    struct CatalogueRead
    {
        // Left empty when error is set or an exception was thrown.
        ProductManager::Catalogue catalogue;
        // Empty means the JSON parsed into an object.
        juce::String error;        // the reply did not parse: why
        // Set when any exception escaped parsing; the message thread then only logs.
        bool threw = false;
    };
}

void ProductManager::handleCatalogueReply (Tamsor::DownloadManager::DownloadResult result)
{
    if (! result.ok)
    {
        // Sent on failure too, before the failure message, so waiters for the load are released
        // either way.
        sendActionMessage ("data_loaded");

        // The request's own error text says most; a bare HTTP status or a cut
        // answer has none, so what happened stands in for it.
        auto reason = result.lastError.trim();
        // Worked case: failure "timeout" and lastError "connection reset" give "timeout:
        // connection reset". If lastError already contains the failure text it stays as it is, and
        // if both are empty the reason is "no answer".
        if (reason.isEmpty())
            reason = result.failure.isNotEmpty() ? result.failure : juce::String ("no answer");
        else if (result.failure.isNotEmpty() && ! reason.containsIgnoreCase (result.failure))
            reason = result.failure + ": " + reason;

        Tamsor::Logging::logMessage ("The product catalog could not be loaded: " + reason, LogLevel::err);
        sendActionMessage ("catalogue_failed:" + reason);
        return;
    }

    // Thousands of products take a good part of a second to parse: that is
    // done on the reader's thread, and only the result comes back here.
    auto body = std::make_shared<juce::MemoryBlock>();
    // Swapping moves the bytes without a copy and leaves result.data empty; the shared pointer
    // lets the job own them.
    body->swapWith (result.data);
    // Captured now and compared on return, so a generation bump in between discards this answer.
    const auto generation = catalogueGeneration;
    // Decremented only in the posted callback, and only while the manager still exists.
    ++cataloguesBeingRead;
    juce::WeakReference<ProductManager> weak (this);

    catalogueReader->addJob ([body, generation, weak]
    {
        auto read = std::make_shared<CatalogueRead>();
        try
        {
            juce::var root;
            auto parsed = Tamsor::parseJson (Tamsor::textFromUtf8 (body->getData(), body->getSize()), root);
            // A top-level array or scalar is rejected exactly like a syntax error.
            if (parsed.wasOk() && (! root.isObject() || root.isArray()))
                parsed = juce::Result::fail ("not a JSON object");

            if (parsed.failed())
                read->error = parsed.getErrorMessage();
            else
                read->catalogue = readCatalogue (root);
        }
        catch (...)
        {
            read->threw = true;
        }
        // Frees the reply on the reader thread as soon as it is parsed, rather than holding it
        // until the callback runs.
        body->reset();

        // Everything that touches the manager happens inside this posted call on the message
        // thread.
        juce::MessageManager::callAsync ([read, generation, weak]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            // Counted down before the generation check, so stale reads still leave the counter
            // balanced.
            --self->cataloguesBeingRead;

            // A reset or stopAll since the request: its answer no longer counts.
            if (generation != self->catalogueGeneration)
                return;

            self->sendActionMessage ("data_loaded");
            // An exception is only logged; unlike a parse error, no catalogue_failed message is
            // sent.
            if (read->threw)
            {
                Tamsor::Logging::logMessage ("Error parsing product data", LogLevel::err);
                return;
            }

            // An unreadable reply fails the request: nothing of the table changes.
            if (read->error.isNotEmpty())
            {
                Tamsor::Logging::logMessage ("Error parsing product data: " + read->error, LogLevel::err);
                self->sendActionMessage ("catalogue_failed:the server's answer could not be read");
                return;
            }

            try
            {
                // Any exception thrown while applying is logged and not passed on.
                self->applyCatalogue (std::move (read->catalogue));
            }
            catch (...)
            {
                Tamsor::Logging::logMessage ("Error parsing product data", LogLevel::err);
            }
        });
    });
}

// Members that are absent leave the Instance's own defaults, except VERSION, which falls back to
// "0.0.0", and the colour, which falls back to grey.
product::Instance ProductManager::parseProduct (const juce::var& object)
{
    product::Instance p;
    auto* members = object.getDynamicObject();
    const auto has = [members] (const char* name) { return members != nullptr && members->hasProperty (name); };

    p.id = leadingInteger (object["PRODUCT_ID"].toString());
    p.family = toStd (object["FAMILY"]);
    p.category = toStd (object["CATEGORY"]);
    // An exact, case-sensitive comparison; any other status counts as released.
    p.inDevelopment = object["STATUS"].toString() == "IN DEVELOPMENT";
    // Each underscore becomes a non-breaking space (U+00A0), so "My_Synth" displays as one
    // unbreakable "My Synth".
    p.displayName = object["DISPLAY_NAME"].toString().replace ("_", juce::String::charToString ((juce::juce_wchar) 0x00a0));

    if (has ("DISPLAY_NAME_SHORT"))  p.displayNameShort = object["DISPLAY_NAME_SHORT"].toString();
    p.version = has ("VERSION") ? toStd (object["VERSION"]) : std::string ("0.0.0");

    if (has ("HAS_VST2"))  p.hasVst2 = (bool) object["HAS_VST2"];
    if (has ("HAS_VST3"))  p.hasVst3 = (bool) object["HAS_VST3"];
    if (has ("HAS_AU"))    p.hasAu   = (bool) object["HAS_AU"];
    if (has ("HAS_AAX"))   p.hasAax  = (bool) object["HAS_AAX"];
    if (has ("HAS_CLAP"))  p.hasClap = (bool) object["HAS_CLAP"];
    if (has ("FREE"))      p.free    = (bool) object["FREE"];
    if (has ("LOGO"))      p.logo    = toStd (object["LOGO"]);

    // The text is read as hex; "FF3366" gives 0x00FF3366, and withAlpha makes it opaque. An absent
    // value, "0" or "000000" all give 0 and fall back to the grey 80, 82, 84.
    const auto argb = has ("PRIMARY_COLOR") ? (juce::uint32) object["PRIMARY_COLOR"].toString().getHexValue32() : 0u;
    p.primaryColour = argb == 0 ? juce::Colour ((juce::uint8) 80, (juce::uint8) 82, (juce::uint8) 84)
                                : juce::Colour (argb).withAlpha ((juce::uint8) 255);

    if (has ("MIN_WIN"))               p.minWin = toStd (object["MIN_WIN"]);
    if (has ("HALVANE_REQUIREMENTS"))  p.requirements = toIntList (object["HALVANE_REQUIREMENTS"]);
    if (has ("HALVANE_PARENTS"))       p.parents = toIntList (object["HALVANE_PARENTS"]);
    if (has ("HALVANE_LOGO"))          p.halvaneLogo = toStd (object["HALVANE_LOGO"]);
    if (has ("HALVANE_SCREENSHOT"))    p.halvaneScreenshot = toStd (object["HALVANE_SCREENSHOT"]);
    if (has ("HALVANE_DESCRIPTION"))   p.halvaneDescription = toStd (object["HALVANE_DESCRIPTION"]);
    p.lastModification = toStd (object["LAST_MODIFICATION"]);
    if (has ("RELEASEDATE"))           p.releaseDate = toStd (object["RELEASEDATE"]);
    if (has ("PAYMENT_DATE"))          p.paymentDate = toStd (object["PAYMENT_DATE"]);

    // An empty payment date, or one starting with the zero year "0000-", takes the release date
    // instead.
    if (p.paymentDate.empty() || p.paymentDate.rfind ("0000-", 0) == 0)
        p.paymentDate = p.releaseDate;

    return p;
}

// Families follow the order of "families". Each one's products come from data[id][category] for
// each category listed under categories[id], in that order.
ProductManager::Catalogue ProductManager::readCatalogue (const juce::var& root)
{
    Catalogue catalogue;

    if (auto* familyIds = root["families"].getArray())
    {
        const auto& names = root["familyNames"];
        juce::StringArray seen;
        for (const auto& element : *familyIds)
        {
            // Numeric ids become their text, so 3 and "3" are the same family.
            const auto id = textOf (element);

            // A family listed twice is still one family.
            if (seen.contains (id))
                continue;
            seen.add (id);

            // A family needs a non-empty textual name in familyNames; otherwise it is reported in
            // problems and left out entirely.
            const auto name = hasMember (names, id) ? textOf (member (names, id)) : juce::String();
            if (name.isEmpty())
            {
                catalogue.problems.add (id + " is missing a family name");
                continue;
            }

            Catalogue::Family family;
            family.name = name;

            // A family with no categories or no data is still added, with no products.
            const auto familyData = member (root["data"], id);
            if (auto* categories = member (root["categories"], id).getArray())
            {
                for (const auto& category : *categories)
                {
                    const auto list = member (familyData, category.toString());
                    if (auto* entries = list.getArray())
                    {
                        for (const auto& entry : *entries)
                        {
                            auto record = parseProduct (entry);
                            record.familyName = name.toStdString();
                            family.products.push_back (std::move (record));
                        }
                    }
                }
            }
            catalogue.families.push_back (std::move (family));
        }
    }

    if (auto* downloads = root["auto-downloads"].getArray())
        for (const auto& element : *downloads)
            catalogue.autoDownloads.emplace_back (element["NAME"].toString(), element["URL"].toString());

    if (auto* list = root["delete-list"].getArray())
        for (const auto& element : *list)
            catalogue.deleteList.add (element.toString());

    if (auto* renames = root["rename-list"].getArray())
    {
        for (const auto& element : *renames)
        {
            const auto text = element.toString();
            // Entries take the form "old > new" and are split at the first " > ": "$a$/x > $a$/y"
            // gives "$a$/x" and "$a$/y". Entries without the separator are dropped.
            const auto separator = text.indexOf (" > ");
            if (separator >= 0)
                catalogue.renames.emplace_back (text.substring (0, separator), text.substring (separator + 3));
        }
    }

    return catalogue;
}

void ProductManager::applyCatalogue (Catalogue catalogue)
{
    catalogueLoaded = true;
    // Cleared on each applied catalogue.
    failedFamilies.clear();

    for (const auto& problem : catalogue.problems)
        Tamsor::Logging::logMessage (problem, LogLevel::err);

    // A product's "FAMILY" names its plug-in binaries and its folders: it must
    // be one of the families that can have folders.
    juce::StringArray usable;
    // Built before any family is added, so a product may name a family that appears later in the
    // list.
    for (const auto& family : catalogue.families)
        if (isUsableFamilyName (family.name))
            usable.addIfNotAlreadyThere (family.name);

    // Families and their products; two ids with one name are one family.
    juce::StringArray added, failed;
    for (auto& family : catalogue.families)
    {
        // addFamily runs once per distinct name, even when two ids share that name.
        if (! added.contains (family.name) && ! failed.contains (family.name))
        {
            if (addFamily (family.name))
                added.add (family.name);
            else
                failed.add (family.name);
        }
        for (auto& record : family.products)
        {
            const auto name = juce::String::fromUTF8 (record.family.c_str());
            // The family match ignores case.
            if (! isUsableFamilyName (name) || ! usable.contains (name, true))
            {
                Tamsor::Logging::logMessage ("Product " + juce::String (record.id) + " left out: its family \""
                                                 + product::printableName (name) + "\" is not a family of the catalogue",
                                             LogLevel::err);
                continue;
            }
            // The name goes into the names of its plug-in binaries and folders.
            if (product::holdsUnfitCharacter (record.displayName))
            {
                Tamsor::Logging::logMessage ("Product " + juce::String (record.id) + " left out: its name \""
                                                 + product::printableName (record.displayName)
                                                 + "\" holds a character no file name may hold", LogLevel::err);
                continue;
            }
            // A product is dropped only when its family's folder failed and no family of that name
            // was added.
            if (failed.contains (name, true) && ! added.contains (name, true))
            {
                Tamsor::Logging::logMessage ("Product " + juce::String (record.id) + " left out: the folder for its family \""
                                                 + name + "\" cannot be created", LogLevel::err);
                continue;
            }
            addProduct (std::move (record));
        }
    }

    for (const auto& [destination, address] : catalogue.autoDownloads)
        addAutoDownload (destination, address);

    createContentFoldersInBackground();

    if (! catalogue.deleteList.isEmpty())
        deleteFiles (catalogue.deleteList);

    // These run on each applied catalogue, after deletions are started and before the status
    // sweep, with the ids passed as they stand.
    moveUserContent (230447);
    mergeContent (230447);
    mergeContent (227757);
    convertFxPresets (251439);
    convertTranceGatePresets (251439);

    // Every product's state is found out in the background, whether or not
    // a view ever shows it; first runs and automatic updates wait for it.
    if (statusSweep != nullptr)
        statusSweep->start();

    // Started after the sweep, which the first runs and updates wait on.
    triggerFirstRunOrAutoUpdates();

    // Renames come last, after the sweep and the first runs or updates are started.
    for (const auto& [oldPath, newPath] : catalogue.renames)
        renameContent (oldPath, newPath);

    // True only when no family survived reading; families without products still count.
    noProducts = catalogue.families.empty();
    // Listeners hear about the change only after all of the steps above.
    listeners.call ([] (Listener& l) { l.productsChanged(); });
}
