#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/Metadata.h"
#include "products/ProductManager.h"

#include <array>

/** Loads the product icons of one content area: asks the metadata cache to
    keep each icon file current, reads the file on one low-priority thread,
    prepares the six variants the cards draw (normal, hover, grey, grey hover
    and a blurred glow of each) and stores them in the product on the message
    thread. SVG icons are rasterised on the message thread; raster logos
    larger than the cards need are scaled down before the variants are made. */
class GUI_IconLoader
{
public:
    /** A view that waits for product icons. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void iconLoaded (int productId)   { juce::ignoreUnused (productId); }
    };

    /** Where each variant lives in product::Instance::images. */
    enum Variant { icon = 0, iconHover, iconGrey, iconGreyHover, iconGlow, iconGreyGlow, numVariants };

    using Variants = std::array<juce::Image, numVariants>;

    /** Side of a rasterised SVG icon, and the largest side a raster logo keeps. */
    static constexpr int iconSize = 216;

    GUI_IconLoader (ProductManager& productManager, Metadata& metadata);
    ~GUI_IconLoader();

    /** Message thread: asks for the product's icon, then queues a load. */
    void loadIconAsync (int productId);

    /** Drops queued loads and stops a running one (waits at most 10 ms). */
    void cancelAll();

    void addListener (Listener* listener)      { listeners.add (listener); }
    void removeListener (Listener* listener)   { listeners.remove (listener); }

    /** The cached file of an icon address (the metadata cache's name rule);
        the empty file for an address that names no usable file. */
    static juce::File getIconFile (const juce::String& logoUrl);

    /** Any thread: the six variants of an image (all null for an invalid one).
        shouldStop is asked between the steps; a stop leaves the rest null. */
    static Variants makeVariants (const juce::Image& image, const std::function<bool()>& shouldStop = {});

    /** Any thread: a raster image scaled down so that neither side exceeds
        iconSize (proportions kept); smaller images come back as they are. */
    static juce::Image limitSize (const juce::Image& image);

    /** SVG text parsed for drawing, with every font family replaced by the
        default sans-serif face: a family this system does not have would
        leave the framework without a typeface. nullptr when it is not XML. */
    static std::unique_ptr<juce::XmlElement> parseSvg (const juce::String& svgText);

    /** Loads still queued or running (tests). */
    int getNumPendingLoads() const   { return pool != nullptr ? pool->getNumJobs() : 0; }

private:
    class LoadJob;

    void queueLoad (int productId);
    juce::ThreadPool& getPool();
    void deliver (int productId, Variants variants);
    void rasteriseAndQueueVariants (int productId, const juce::String& svgText);

    ProductManager* productManager;
    Metadata* metadata;
    std::unique_ptr<juce::ThreadPool> pool;     // message thread (or a thread holding its lock)
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_IconLoader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_IconLoader)
};
