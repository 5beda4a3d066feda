/*
 * Loads product icons off the message thread and turns each into a set of image variants.
 * loadIconAsync asks Metadata for the icon file and queues a LoadJob on a one-thread pool. The job
 * reads and shrinks the image, builds plain, hover, grey, grey-hover and two glow variants, and
 * posts them to deliver, which stores them on the product and tells listeners. An SVG is first
 * posted as text to the message thread, where rasteriseAndQueueVariants draws it and queues a
 * second job carrying the image. Cross-thread callbacks hold a WeakReference, so late work finds
 * no loader.
 */
#include "GUI_IconLoader.h"

#include "modules/core/ThreadEnding.h"
#include "modules/imaging/BlendModes.h"
#include "modules/imaging/ImageEffects.h"
#include "modules/imaging/ImageFormats.h"
#include "modules/imaging/StackBlur.h"
#include "modules/imaging/SvgRasterizer.h"

namespace
{
    /** The grey variants are tinted with the views' text colour. */
    const juce::Colour greyTint { 0xff94aac2 };

    constexpr int glowMargin = 60;
    constexpr int cancelTimeoutMs = 10;

    // Walks the element tree recursively, setting every font-family attribute and every
    // font-family entry in a style attribute to the default sans-serif name. Semicolons inside
    // quotes do not split a style.
    void replaceFontFamilies (juce::XmlElement& element)
    {
        const auto sans = juce::Font::getDefaultSansSerifFontName();
        if (element.hasAttribute ("font-family"))
            element.setAttribute ("font-family", sans);

        if (element.hasAttribute ("style"))
        {
            juce::StringArray parts;
            parts.addTokens (element.getStringAttribute ("style"), ";", "\"'");
            for (auto& part : parts)
                if (part.trim().startsWithIgnoreCase ("font-family"))
                    part = "font-family:" + sans;
            element.setAttribute ("style", parts.joinIntoString (";"));
        }

        for (auto* child : element.getChildIterator())
            replaceFontFamilies (*child);
    }

    juce::Image glowOf (const juce::Image& source)
    {
        const int w = source.getWidth(), h = source.getHeight();
        // Example: a 100 x 100 image gives a 220 x 220 canvas with the image centred. The blur
        // radius equals the 60-pixel margin.
        juce::Image glow (juce::Image::ARGB, w + 2 * glowMargin, h + 2 * glowMargin, true, juce::SoftwareImageType());
        {
            juce::Graphics g (glow);
            g.drawImage (source, juce::Rectangle<float> ((float) glowMargin, (float) glowMargin, (float) w, (float) h),
                         juce::RectanglePlacement::centred);
        }
        gin::applyStackBlur (glow, (unsigned int) glowMargin);
        return glow;
    }
}

//==============================================================================
/** Reads one icon file and prepares its variants on the loader's thread. An
    SVG file goes back to the message thread to be rasterised first. */
class GUI_IconLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (GUI_IconLoader& owner, int id, juce::String logoUrl, juce::Image rasterised = {})
        : juce::ThreadPoolJob ("icon " + juce::String (id)),
          loader (&owner), productId (id), logo (std::move (logoUrl)), image (std::move (rasterised))
    {
    }

    JobStatus runJob() override
    {
        // A job queued by rasteriseAndQueueVariants already carries its image and skips the file.
        if (! image.isValid())
        {
            const auto file = getIconFile (logo);

            if (file.getFileName().endsWithIgnoreCase (".svg"))
            {
                // Drawables belong to the message thread: the SVG is drawn
                // there, and its variants are made by a later job.
                const auto text = file.loadFileAsString();
                juce::MessageManager::callAsync ([loader = loader, id = productId, text]
                {
                    if (auto* l = loader.get())
                        l->rasteriseAndQueueVariants (id, text);
                });
                // This job ends here, and the variants come from the job queued after rasterising.
                return jobHasFinished;
            }

            // A missing file leaves the image invalid. makeVariants then returns empty variants,
            // which are still delivered.
            if (file != juce::File() && file.existsAsFile())
                image = limitSize (gin::ImageFormats::loadFrom (file));
        }

        // shouldExit turns true when the job is removed from the pool. It is checked around the
        // costly variant step so that a removed job posts nothing.
        if (shouldExit())
            return jobHasFinished;

        auto variants = makeVariants (image, [this] { return shouldExit(); });
        if (shouldExit())
            return jobHasFinished;

        // The variants are moved into the posted call, and the weak reference makes the delivery
        // do nothing if the loader is gone.
        juce::MessageManager::callAsync ([loader = loader, id = productId, v = std::move (variants)]() mutable
        {
            if (auto* l = loader.get())
                l->deliver (id, std::move (v));
        });
        return jobHasFinished;
    }

private:
    juce::WeakReference<GUI_IconLoader> loader;
    const int productId;
    const juce::String logo;
    juce::Image image;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& cache)
    : productManager (&manager),
      metadata (&cache)
{
    // The shared master is made here, on the message thread, before any job
    // copies a reference to it.
    juce::WeakReference<GUI_IconLoader> self (this);
    juce::ignoreUnused (self);
}

GUI_IconLoader::~GUI_IconLoader()
{
    // A job under way reads nothing of the loader's (what it delivers finds no
    // one): it is given a moment, then left to finish on its own.
    masterReference.clear();
    Tamsor::endPoolWithin (std::move (pool), cancelTimeoutMs);
}

void GUI_IconLoader::cancelAll()
{
    // Running jobs are asked to exit and are waited on for at most 10 ms. Before the first icon
    // has started the pool, this does nothing.
    if (pool != nullptr)
        pool->removeAllJobs (true, cancelTimeoutMs);
}

// With one low-priority thread, jobs run one at a time in the order they were queued.
juce::ThreadPool& GUI_IconLoader::getPool()
{
    // Started with the first icon: an area nobody looks at needs no thread.
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (juce::ThreadPoolOptions{}
                                                       .withThreadName ("Icon loader")
                                                       .withNumberOfThreads (1)
                                                       .withDesiredThreadPriority (juce::Thread::Priority::low));
    return *pool;
}

std::unique_ptr<juce::XmlElement> GUI_IconLoader::parseSvg (const juce::String& svgText)
{
    auto xml = juce::XmlDocument::parse (svgText);
    // A document that fails to parse comes back null, and the caller then rasterises the raw text.
    if (xml != nullptr)
        replaceFontFamilies (*xml);
    return xml;
}

juce::File GUI_IconLoader::getIconFile (const juce::String& logoUrl)
{
    return Metadata::getIconCacheFile (logoUrl);
}

//==============================================================================
void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::WeakReference<GUI_IconLoader> self (this);
    auto& p = productManager->getProduct (productId);

    // There are two callbacks. A fresh file clears iconRequested and loads again, while a failure
    // only clears the flag. Both check the weak reference and hasProduct first.
    metadata->requestIcon (p.logo, [self, productId]
    {
        // A metadata thread holding the message-thread lock: a fresh file.
        if (auto* loader = self.get())
        {
            if (loader->productManager->hasProduct (productId))
                loader->productManager->getProduct (productId).iconRequested = false;
            loader->queueLoad (productId);
        }
    },
    [self, productId]
    {
        // Not fetched or not written: asked for again when the card is next shown.
        if (auto* loader = self.get())
            if (loader->productManager->hasProduct (productId))
                loader->productManager->getProduct (productId).iconRequested = false;
    });

    // Only the artwork: the product's state comes from the status sweep.
    p.iconRequested = true;
    // Loads whatever is cached now, without waiting for the request; a fresh file loads a second
    // time.
    queueLoad (productId);
}

void GUI_IconLoader::queueLoad (int productId)
{
    // The job gets its own copy of the address: it never reads the table.
    const auto logo = juce::String::fromUTF8 (productManager->getProduct (productId).logo.c_str());
    // true lets the pool delete the job when it finishes.
    getPool().addJob (new LoadJob (*this, productId, logo), true);
}

void GUI_IconLoader::rasteriseAndQueueVariants (int productId, const juce::String& svgText)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager->hasProduct (productId))
        return;

    const auto xml = parseSvg (svgText);
    // If parsing failed, the unmodified text is rasterised, at iconSize by iconSize.
    auto image = gin::rasterizeSVG (xml != nullptr ? xml->toString() : svgText, iconSize, iconSize);
    getPool().addJob (new LoadJob (*this, productId, {}, std::move (image)), true);
}

void GUI_IconLoader::deliver (int productId, Variants variants)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager->hasProduct (productId))
        return;

    auto& p = productManager->getProduct (productId);
    // Each index is moved across, so an empty variant replaces what the product held at that
    // index.
    for (size_t i = 0; i < variants.size(); ++i)
        p.images[i] = std::move (variants[i]);
    p.iconsLoaded = true;

    // Listeners are told on the message thread, after the images are in place.
    listeners.call ([productId] (Listener& l) { l.iconLoaded (productId); });
}

//==============================================================================
juce::Image GUI_IconLoader::limitSize (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const int w = image.getWidth(), h = image.getHeight();
    // Images within iconSize on both sides are returned unscaled.
    if (w <= iconSize && h <= iconSize)
        return image;

    const double scale = (double) iconSize / (double) juce::jmax (w, h);
    // The longer side becomes iconSize and the ratio is kept, so a 2:1 image ends iconSize wide
    // and half as tall. jmax keeps very thin images at least one pixel across.
    const int nw = juce::jmax (1, juce::roundToInt (w * scale));
    const int nh = juce::jmax (1, juce::roundToInt (h * scale));

    juce::Image scaled (image.hasAlphaChannel() ? juce::Image::ARGB : juce::Image::RGB, nw, nh, true, juce::SoftwareImageType());
    juce::Graphics g (scaled);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, juce::Rectangle<float> (0.0f, 0.0f, (float) nw, (float) nh), juce::RectanglePlacement::stretchToFit);
    return scaled;
}

GUI_IconLoader::Variants GUI_IconLoader::makeVariants (const juce::Image& image, const std::function<bool()>& shouldStop)
{
    Variants v;
    if (! image.isValid())
        return v;

    // An empty shouldStop means never stop.
    const auto stop = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    // The plain icon is a software-image copy, and every other variant derives from it.
    v[icon] = juce::SoftwareImageType().convert (image).createCopy();

    v[iconHover] = v[icon].createCopy();
    gin::applyContrast (v[iconHover], 20.0f);
    // Stopping early returns the variants made so far, and the later ones stay empty.
    if (stop()) return v;

    v[iconGrey] = v[icon].createCopy();
    gin::applyGreyScale (v[iconGrey]);
    // The grey variant is greyscaled, multiplied by greyTint and, where it has alpha, made 66%
    // opaque.
    gin::applyBlend (v[iconGrey], gin::Multiply, greyTint);
    if (v[iconGrey].hasAlphaChannel())
        v[iconGrey].multiplyAllAlphas (0.66f);
    if (stop()) return v;

    v[iconGreyHover] = v[iconGrey].createCopy();
    gin::applyBrightnessContrast (v[iconGreyHover], 10.0f, 20.0f);
    if (stop()) return v;

    // The glows come last, made from the finished plain and grey images.
    v[iconGlow] = glowOf (v[icon]);
    if (stop()) return v;

    v[iconGreyGlow] = glowOf (v[iconGrey]);
    return v;
}
