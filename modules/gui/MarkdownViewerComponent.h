#pragma once

// A scrolling viewer for a small line-based subset of Markdown: three levels
// of headings, bullet and numbered items, rules, blank lines and indentation.
// Inline markup is shown as typed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Tamsor
{
    /** One item of a laid-out document; it draws itself into a band. */
    class MarkdownItem
    {
    public:
        virtual ~MarkdownItem() = default;
        virtual void draw (juce::Graphics&, juce::Rectangle<float>& area) { juce::ignoreUnused (area); }
        virtual int getHeight() { return 0; }
        virtual int getWidth() { return 0; }
        virtual juce::String getText() { return {}; }
    };

    /** Items stacked from the top. */
    class MarkdownGroup : public MarkdownItem
    {
    public:
        explicit MarkdownGroup (int width) : width (width) {}
        void draw (juce::Graphics&, juce::Rectangle<float>& area) override;
        int getHeight() override;
        int getWidth() override { return width; }
        juce::String getText() override;

        std::vector<std::unique_ptr<MarkdownItem>> items;
        int width = 0;
    };

    class MarkdownStyle;

    /** A horizontal rule. */
    class MarkdownLine : public MarkdownItem
    {
    public:
        MarkdownLine (juce::Colour colour, int width) : colour (colour), width (width) {}
        void draw (juce::Graphics&, juce::Rectangle<float>& area) override;
        int getHeight() override { return 15; }
        int getWidth() override { return width; }
        juce::String getText() override { return "\n\n"; }

        juce::Colour colour;
        int width = 0;
    };

    /** A blank line. */
    class MarkdownVSpace : public MarkdownItem
    {
    public:
        int getHeight() override { return 15; }
        juce::String getText() override { return "\n\n"; }
    };

    /** A text line: a heading, a list item with its marker, or body text. */
    class MarkdownText : public MarkdownItem
    {
    public:
        MarkdownText (const MarkdownStyle& style, const juce::String& line, int width, MarkdownItem* predecessor);

        void draw (juce::Graphics&, juce::Rectangle<float>& area) override;
        int getHeight() override;
        int getWidth() override { return width; }
        juce::String getText() override { return plainText + "\n"; }

        juce::TextLayout markerLayout, textLayout;
        juce::String plainText, marker;
        int width = 0, spaceAbove = 0, spaceBelow = 0, markerWidth = 0, indent = 0;
    };

    /** Colours, fonts and spacing of a document. */
    class MarkdownStyle
    {
    public:
        juce::Colour textColour { 0xffffffff };
        juce::Colour h1Colour { 0xffffffff };
        juce::Colour h2Colour { 0xffffffff };
        juce::Colour h3Colour { 0xffffffff };
        juce::Colour ruleColour { 0xffffffff };
        juce::Font font { juce::FontOptions() };
        float textHeight = 14.0f;
        float h1Height = 30.0f;
        float h2Height = 18.0f;
        float h3Height = 16.0f;
        int h1SpaceAbove = 15;
        int h2SpaceAbove = 10;
        int h3SpaceAbove = 5;
        int h1SpaceBelow = 15;
        int h2SpaceBelow = 10;
        int h3SpaceBelow = 5;
        float lineSpacing = 0.0f;
        float cornerRadius = 0.0f;

        /** Appends the line as one run in the font and colour its heading prefix chooses. */
        void appendStyled (juce::AttributedString&, const juce::String& line) const;
    };

    /** The document for text laid out at width (at least 1). */
    std::unique_ptr<MarkdownGroup> parseMarkdown (const MarkdownStyle& style, juce::String text, int width);

    /** "*", "-" or "+" and a space, or a leading digit, after trimming blanks. */
    bool isMarkdownListItem (juce::String line);

    /** text without the listed characters at either end. */
    juce::String trimCharacters (juce::String text, const juce::String& characters);

    class MarkdownViewerComponent : public juce::Viewport
    {
    public:
        using Style = MarkdownStyle;

        enum ColourIds
        {
            backgroundColourId = 0x51000102
        };

        class Content : public juce::Component
        {
        public:
            void relayout (int width);
            void paint (juce::Graphics&) override;

            int margin = 20;
            Style style;
            juce::String text;
            std::unique_ptr<MarkdownGroup> document;
        };

        explicit MarkdownViewerComponent (const juce::String& markdownText);
        ~MarkdownViewerComponent() override;

        void setText (const juce::String&);
        void setStyle (const Style&);

        /** The vertical scroll proportion: 0 at the top (or when all fits), 1 at the bottom. */
        double getScrollProportion();

        Content& getContent() { return content; }

        void paint (juce::Graphics&) override;
        void resized() override;
        void visibleAreaChanged (const juce::Rectangle<int>&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        std::function<void (double)> onScroll;

    private:
        void relayout();

        Content content;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
    };
}
