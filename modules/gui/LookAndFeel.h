#pragma once

#include "LookAndFeelBase.h"
#include "Modal.h"

#include <array>
#include <functional>
#include <unordered_map>

namespace Tamsor
{
    /** The toolkit's look and feel: a dark colour scheme, the embedded Inter
        typefaces chosen by weight and flat rounded controls. The program's own
        look and feel derives from it; the logging window uses a plain one.
        Message thread only. */
    class LookAndFeel : public LookAndFeelBase,
                        public Modal::LookAndFeelMethods
    {
    public:
        /** Colours of the switch-style toggle that the framework has no ids for
            (its "on" track is juce::ToggleButton::tickColourId). */
        enum ColourIds
        {
            switchTrackOffColourId        = 0x2000300,
            switchThumbOutlineOffColourId = 0x2000301,
            switchThumbOutlineOnColourId  = 0x2000302
        };

        struct FontSettings
        {
            float heightFactor = 1.0f;
            float horizontalScale = 1.0f;
            float extraKerning = 0.0f;
        };

        LookAndFeel();
        ~LookAndFeel() override;

        //==============================================================================
        // Fonts by weight
        using LookAndFeelBase::getFont;
        /** getFontForWeight (500, height). */
        juce::Font getFont (float height) override;
        /** The weight's font scaled by its settings: height x heightFactor,
            horizontal scale and extra kerning. */
        juce::Font getFontForWeight (int weight, float height) override;

        /** Fonts naming the default sans-serif or regular placeholders resolve
            to the embedded Inter Regular (Bold when bold). */
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

        /** The embedded typeface of that weight, else the one of weight 400, else null. */
        juce::Typeface::Ptr getTypefaceForWeight (int weight) const;

        /** Whether toolkit components take keyboard focus: keyboardFocusQuery's
            answer, false when it is empty. */
        virtual bool isKeyboardFocusEnabled();

        //==============================================================================
        // Control drawing
        void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                            bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                            bool isMouseOver, bool isMouseDown) override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

        void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                         const juce::Rectangle<float>& body) override;

        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                                bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                const juce::String& text, const juce::String& shortcutKeyText,
                                const juce::Drawable* icon, const juce::Colour* textColour) override;
        void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                         const juce::String& sectionName) override;
        juce::Font getPopupMenuFont() override;
        int getMenuWindowFlags() override;
        void preparePopupMenuWindow (juce::Component&) override;
        bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
        int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
        void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&, const juce::Rectangle<int>& bounds,
                                                      const juce::PopupMenu::Options&) override;
        int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        void drawLabel (juce::Graphics&, juce::Label&) override;

        juce::Label* createSliderTextBox (juce::Slider&) override;
        juce::Font getSliderPopupFont (juce::Slider&) override;
        int getSliderPopupPlacement (juce::Slider&) override;

        void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

        void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                    int columnId, int width, int height, bool isMouseOver,
                                    bool isMouseDown, int columnFlags) override;

        //==============================================================================
        // Modal panels and their buttons
        void drawModalBackground (juce::Graphics&, Modal&, float cornerSize) override;
        void drawModalButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                              const juce::String& iconName) override;

        //==============================================================================
        /** The tooltip's text layout: one line per text line, a leading "#"
            dims its line, the first "#" of every line is dropped; at most 600 wide. */
        juce::TextLayout layoutTooltipText (const juce::String& text) const;

        /** The colour rebuilt from its hue with saturation 0 and 0.375 of its
            brightness, alpha kept (what disabled controls are drawn in). */
        static juce::Colour dimmed (juce::Colour);
        /** dimmed (c) while the component or a parent is disabled, else c. */
        static juce::Colour dimmedWhenDisabled (juce::Colour, const juce::Component&);

        /** Counts how often a tooltip shadow has been built (for tests of the cache). */
        int getTooltipShadowBuilds() const noexcept { return tooltipShadowBuilds; }

        //==============================================================================
        std::function<bool()> keyboardFocusQuery;
        std::unordered_map<int, FontSettings> fontSettings;
        std::unordered_map<int, juce::Typeface::Ptr> typefaces;
        /** [0] text of modal buttons, [1] tooltips and slider pop-ups, [2] free. */
        std::array<juce::Font, 3> fonts;
        /** Opacity of toolkit components while disabled. */
        float disabledAlpha = 0.5f;

    protected:
        /** Loads the five embedded Inter weights and their settings. */
        void loadFonts();
        void addTypeface (int weight, const void* data, size_t size);

    private:
        void setColours();

        // The tooltip shadow, kept for the last size it was built for.
        struct TooltipShadow
        {
            int width = -1, height = -1, radius = -1;
            juce::Image image;
        };
        TooltipShadow tooltipShadow;
        int tooltipShadowBuilds = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
    };

    /** The toolkit look and feel of the component, or nullptr when it has another. */
    LookAndFeel* getToolkitLookAndFeel (const juce::Component&);

    /** Sets the component's alpha to 1 while it and its parents are enabled, else
        to the toolkit look and feel's disabledAlpha (0.5 under any other). */
    void updateDisabledAlpha (juce::Component&);
}
