#pragma once
// Column sizing for a list box: every column gets the share of the list's width that its widest
// text (heading in bold, cells in the list's font) has in the sum over all columns; a column
// with no text at all is hidden, and the last column takes what the others leave.
class ListBox;
class TextMeasurer;

namespace tqExtendsListbox {

// Measures with the list's font unless a measurer is given.
void ResizeAlways(ListBox &list, TextMeasurer *measurer = nullptr);

} // namespace tqExtendsListbox
