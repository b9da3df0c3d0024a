#pragma once
// Measures the width of cell texts, given as UTF-8, in some font; the column sizing of a list
// works against this so that tests can inject exact widths.
#include <string_view>

class TextMeasurer
{
public:
    virtual ~TextMeasurer();

    virtual void setBold(bool on) = 0;
    virtual bool Bold() const = 0;
    // The width of the text as the list shows it (see CellText).
    virtual double StringWidth(std::string_view utf8) = 0;
};
